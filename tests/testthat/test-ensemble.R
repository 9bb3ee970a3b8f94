# The ensemble: its samples, its members and its averaging, against a
# plain-R model of each.

set.seed(51)
en_x <- rbind(matrix(rnorm(240), ncol = 4), matrix(rnorm(48, 0.8), ncol = 4),
              matrix(rnorm(40, -0.5), ncol = 4))
colnames(en_x) <- c("a", "b", "c", "d")
en_y <- factor(rep(c("big", "mid", "small"), c(60, 12, 10)))
en_z <- matrix(rnorm(80), ncol = 4, dimnames = list(NULL, colnames(en_x)))

# The samples as the help page describes them: member by member, the rows
# (every point of the smallest class, as many of each other class drawn
# without replacement, in class order), sorted, then the columns.
model_draws <- function(y, d, members, features) {
  lapply(seq_len(members), function(m) {
    rows <- unlist(lapply(levels(y), function(k) {
      i <- which(y == k)
      if (length(i) == min(table(y))) i else i[sample.int(length(i), min(table(y)))]
    }))
    columns <- if (features < 1) sort(sample.int(d, ceiling(features * d))) else seq_len(d)
    list(rows = sort(rows), columns = columns)
  })
}

test_that("members are the fits on their recorded samples; predictions their average", {
  cases <- list(list(method = "pcccd", features = 1, args = list(tau = 0.5)),
                list(method = "pcccd", features = 0.5, args = list(metric = "manhattan")),
                list(method = "rwcccd", features = 0.75, args = list(e = 0.5, proportion = 0.9)))
  for (case in cases) {
    set.seed(7)
    fit <- do.call(ensemble_cccd, c(list(en_x, en_y, members = 4, features = case$features,
                                         method = case$method), case$args))
    set.seed(7)
    draws <- model_draws(en_y, 4, 4, case$features)
    expect_identical(fit$rows, lapply(draws, `[[`, "rows"), info = case$method)
    expect_identical(fit$columns, lapply(draws, `[[`, "columns"), info = case$method)
    fitter <- if (case$method == "pcccd") pcccd else rwcccd
    by_hand <- lapply(draws, function(d) {
      do.call(fitter, c(list(en_x[d$rows, d$columns, drop = FALSE], en_y[d$rows]), case$args))
    })
    for (m in 1:4) {
      expect_identical(fit$members[[m]]$index, by_hand[[m]]$index)
      expect_identical(fit$members[[m]]$radii, by_hand[[m]]$radii)
    }
    member_z <- lapply(draws, function(d) en_z[, d$columns, drop = FALSE])
    probs <- lapply(1:4, function(m) predict(by_hand[[m]], member_z[[m]], type = "prob"))
    mean_prob <- Reduce(`+`, probs) / 4
    expect_equal(predict(fit, en_z, type = "prob"), mean_prob, info = case$method)
    expect_identical(as.integer(predict(fit, en_z)), max.col(mean_prob, ties.method = "first"))
    scores <- lapply(1:4, function(m) predict(by_hand[[m]], member_z[[m]], type = "score"))
    expect_equal(predict(fit, en_z, type = "score"), Reduce(`+`, scores) / 4)
    expect_true(all(lengths(fit$rows) == 30))
    expect_identical(fit$features, colnames(en_x))
  }
})

test_that("class weights multiply the mean probabilities, on the full class sizes", {
  set.seed(8)
  fit <- ensemble_cccd(en_x, en_y, members = 3, class_weights = 1)
  expect_equal(fit$class_weights, c(big = 1, mid = 5, small = 6))
  plain <- predict(fit, en_z, type = "prob", class_weights = 0)
  weighted <- plain * rep(fit$class_weights, each = nrow(plain))
  expect_equal(predict(fit, en_z, type = "prob"), weighted / rowSums(weighted))
  expect_identical(as.integer(predict(fit, en_z)), max.col(weighted, ties.method = "first"))
})

test_that("bad arguments are errors before any fit", {
  in_unit <- "must be a single number in \\(0, 1\\]"
  cases <- list(
    list(quote(ensemble_cccd(en_x, en_y, members = 0)),
         "`members` must be a whole number of at least 1"),
    list(quote(ensemble_cccd(en_x, en_y, members = 2.5)), "`members` must be a whole number"),
    list(quote(ensemble_cccd(en_x, en_y, features = 0)), paste("`features`", in_unit)),
    list(quote(ensemble_cccd(en_x, en_y, features = 1.5)), paste("`features`", in_unit)),
    list(quote(ensemble_cccd(en_x, en_y, e = 0.5)),
         "P-CCCD members take proportion, metric, p, tau, not e"),
    list(quote(ensemble_cccd(en_x, en_y, method = "rwcccd", tau = 0.5)),
         "RW-CCCD members take .*not tau"),
    list(quote(ensemble_cccd(en_x, en_y, tau = 2)), paste("`tau`", in_unit)),
    list(quote(ensemble_cccd(en_x, en_y, method = "knn")),
         "`method` must be one of \"pcccd\", \"rwcccd\"")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], class = "quorvel_error_argument",
                                   info = deparse(case[[1]]))
})

test_that("the methods of a fit work on an ensemble", {
  set.seed(9)
  fit <- ensemble_cccd(Species ~ ., data = iris, members = 3, features = 0.5)
  expect_output(print(fit), "Ensemble of 3 P-CCCD members: 3 classes, 150 points, 2 of 4")
  expect_s3_class(summary(fit), "summary.ensemble_cccd")
  expect_identical(nobs(fit), 150L)
  expect_length(update(fit, members = 2)$members, 2)
  local_pdf()
  expect_identical(plot(fit, iris), fit)
  expect_identical(plot(fit, centres = TRUE), fit)
  expect_lt(length(serialize(fit, NULL)), 4 * length(serialize(pcccd(Species ~ ., iris), NULL)))
})

test_that("the members do not depend on the future plan", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  set.seed(10)
  seq_fit <- ensemble_cccd(en_x, en_y, members = 4, features = 0.75)
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  set.seed(10)
  par_fit <- ensemble_cccd(en_x, en_y, members = 4, features = 0.75)
  par_fit$call <- seq_fit$call
  expect_identical(par_fit, seq_fit)
})

test_that("cross-validating an ensemble of full samples equals refitting it on the folds", {
  # Balanced classes and every feature: every member holds all the data, so
  # the ensemble is deterministic.
  set.seed(11)
  x <- rbind(matrix(rnorm(60), ncol = 2), matrix(rnorm(60, 1), ncol = 2))
  y <- factor(rep(c("u", "v"), each = 30))
  cv <- cv_cccd(x, y, method = "ensemble_cccd", members = 2, folds = 3,
                grid = list(features = 1, proportion = c(0.8, 1)))
  for (g in 1:2) {
    per_fold <- vapply(1:3, function(k) {
      test <- cv$folds[, 1] == k
      fit <- ensemble_cccd(x[!test, ], y[!test], members = 2, proportion = cv$results$proportion[g])
      mean(tapply(predict(fit, x[test, ]) == y[test], y[test], mean))
    }, 0)
    expect_equal(cv$results$balanced_accuracy[g], mean(per_fold), tolerance = 1e-14)
  }
  expect_s3_class(cv$fit, "ensemble_cccd")
  expect_length(cv$fit$members, 2)
})
