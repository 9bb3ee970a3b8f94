# The ensemble: its samples, its members and its averaging, against a
# plain-R model of each.

set.seed(51)
en_x <- rbind(matrix(rnorm(240), ncol = 4), matrix(rnorm(48, 0.8), ncol = 4),
              matrix(rnorm(40, -0.5), ncol = 4))
colnames(en_x) <- c("a", "b", "c", "d")
en_y <- factor(rep(c("big", "mid", "small"), c(60, 12, 10)))
en_z <- matrix(rnorm(80), ncol = 4, dimnames = list(NULL, colnames(en_x)))

# The samples as the help page describes them: member by member, the rows
# (in class order, `size` points of each larger class drawn without
# replacement and the smaller classes whole, or, when two or more are
# whole, each of those drawn with replacement to its size), sorted, then
# the columns.
model_draws <- function(y, d, members, features, size = ceiling(0.632 * min(table(y)))) {
  whole <- sum(table(y) <= size)
  lapply(seq_len(members), function(m) {
    rows <- unlist(lapply(levels(y), function(k) {
      i <- which(y == k)
      if (length(i) > size) return(i[sample.int(length(i), size)])
      if (whole > 1) i[sample.int(length(i), length(i), replace = TRUE)] else i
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
                                         method = case$method, scale = FALSE, combine = "mean",
                                         feature_weights = "none", discriminant = 0),
                                    case$args))
    set.seed(7)
    draws <- model_draws(en_y, 4, 4, case$features)
    expect_identical(fit$rows, lapply(draws, `[[`, "rows"), info = case$method)
    expect_identical(fit$columns, lapply(draws, `[[`, "columns"), info = case$method)
    fitter <- if (case$method == "pcccd") pcccd else rwcccd
    # P-CCCD members take tau = 0.9 unless given one.
    own <- case$args
    if (case$method == "pcccd" && is.null(own$tau)) {
      expect_identical(fit$member_args$tau, 0.9)
      own$tau <- 0.9
    }
    by_hand <- lapply(draws, function(d) {
      do.call(fitter, c(list(en_x[d$rows, d$columns, drop = FALSE], en_y[d$rows]), own))
    })
    for (m in 1:4) {
      expect_identical(fit$members[[m]]$index, by_hand[[m]]$index)
      expect_identical(fit$members[[m]]$radii, by_hand[[m]]$radii)
    }
    member_z <- lapply(draws, function(d) en_z[, d$columns, drop = FALSE])
    # Each member's probabilities go as its scores to the power -3.
    expect_identical(fit$sharpness, 3)
    probs <- lapply(1:4, function(m) model_member_prob(by_hand[[m]], member_z[[m]], 3))
    mean_prob <- Reduce(`+`, probs) / 4
    expect_equal(predict(fit, en_z, type = "prob"), mean_prob, info = case$method)
    expect_identical(as.integer(predict(fit, en_z)), max.col(mean_prob, ties.method = "first"))
    scores <- lapply(1:4, function(m) predict(by_hand[[m]], member_z[[m]], type = "score"))
    expect_equal(predict(fit, en_z, type = "score"), Reduce(`+`, scores) / 4)
    expect_true(all(lengths(fit$rows) == 3 * 7))
    expect_identical(fit$features, colnames(en_x))
    # A vote: the members' decisions and their mean probability, as shares
    # of members + 1.
    set.seed(7)
    vote <- do.call(ensemble_cccd, c(list(en_x, en_y, members = 4, features = case$features,
                                          method = case$method, scale = FALSE, combine = "vote",
                                          feature_weights = "none", discriminant = 0),
                                     case$args))
    votes <- Reduce(`+`, lapply(probs, function(p) diag(3)[max.col(p, ties.method = "first"), ]))
    expect_equal(unname(predict(vote, en_z, type = "prob")), unname((votes + mean_prob) / 5),
                 info = case$method)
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
  expect_output(print(fit), paste("Ensemble of 3 P-CCCD members: 3 classes, 150 points, 3 of 6",
                                  "features and discriminant coordinates per member"))
  expect_output(print(fit), "features weighted by relevance, 2 discriminant coordinates")
  expect_s3_class(summary(fit), "summary.ensemble_cccd")
  expect_identical(nobs(fit), 150L)
  expect_length(update(fit, members = 2)$members, 2)
  local_pdf()
  expect_identical(plot(fit, iris), fit)
  expect_identical(plot(fit, centres = TRUE), fit)
  expect_lt(length(serialize(fit, NULL)), 4 * length(serialize(pcccd(Species ~ ., iris), NULL)))
})

test_that("the members and the predictions do not depend on the future plan", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  set.seed(10)
  seq_fit <- ensemble_cccd(en_x, en_y, members = 4, features = 0.75)
  many <- matrix(rnorm(4 * 3000), ncol = 4, dimnames = list(NULL, colnames(en_x)))
  seq_pred <- lapply(c("prob", "score", "class"), function(t) predict(seq_fit, many, type = t))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  set.seed(10)
  par_fit <- ensemble_cccd(en_x, en_y, members = 4, features = 0.75)
  par_fit$call <- seq_fit$call
  expect_identical(par_fit, seq_fit)
  # Predicted in blocks of rows on the workers, the same bit for bit.
  par_pred <- lapply(c("prob", "score", "class"), function(t) predict(seq_fit, many, type = t))
  expect_identical(par_pred, seq_pred)
})

test_that("folds cut into runs of members give the folds of the whole, on any plan", {
  grid <- list(features = c(0.5, 1), combine = c("vote", "mean"), members = c(2, 5))
  run <- function() {
    set.seed(14)
    cv_cccd(en_x, en_y, method = "ensemble_cccd", grid = grid, folds = 3,
            save_predictions = TRUE)
  }
  whole <- run()
  local_mocked_bindings(fold_parts = function(...) 3L)
  expect_identical(run()[c("results", "predictions")], whole[c("results", "predictions")])
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  expect_identical(run()[c("results", "predictions")], whole[c("results", "predictions")])
})

test_that("folds are cut only where whole folds would leave workers idle", {
  y <- factor(rep(c("a", "b"), c(40, 20)))
  cuts <- function(held) list(fold_cuts = function(...) held)
  cases <- list(
    list(folds = 5, workers = 8, held = 0, parts = 3L),  # 15 runs: two rounds of a third
    list(folds = 2, workers = 8, held = 0, parts = 4L),
    list(folds = 5, workers = 4, held = 0, parts = 1L),
    list(folds = 8, workers = 8, held = 0, parts = 1L),
    list(folds = 5, workers = 8, held = Inf, parts = 1L),  # a cascade
    list(folds = 5, workers = 8, held = 2^30, parts = 1L)   # shares past the budget
  )
  for (case in cases) {
    folds <- make_folds(y, case$folds, 1)
    expect_identical(fold_parts(cuts(case$held), vector("list", case$folds), folds, case$workers,
                                NULL, 2),
                     case$parts, info = paste(case$folds, case$workers, case$held))
  }
  expect_identical(fold_parts(list(), list(), make_folds(y, 2, 1), 8, NULL, 2), 1L)
})

test_that("cross-validating an ensemble equals refitting its draws on the folds", {
  # Equal classes: each member draws 0.632 of each.
  set.seed(11)
  x <- rbind(matrix(rnorm(60), ncol = 2), matrix(rnorm(60, 1), ncol = 2))
  y <- factor(rep(c("u", "v"), each = 30))
  ids <- rep(1:3, 20)
  # The members' tau and the number of members are in the grid too: the
  # first 2 of the 3 members drawn serve the rows with 2.
  grid <- expand.grid(features = 1, proportion = c(0.8, 1), combine = c("vote", "mean"),
                      members = c(2, 3), tau = c(0.5, 1), stringsAsFactors = FALSE)
  set.seed(12)
  cv <- cv_cccd(x, y, method = "ensemble_cccd", folds = ids, grid = grid, scale = FALSE,
                feature_weights = "none", discriminant = 0)
  set.seed(12)
  draws <- lapply(1:3, function(k) model_draws(y[ids != k], 2, 3, 1))
  for (g in seq_len(nrow(grid))) {
    per_fold <- vapply(1:3, function(k) {
      train_x <- x[ids != k, ]
      train_y <- y[ids != k]
      row <- cv$results[g, ]
      probs <- lapply(draws[[k]][seq_len(row$members)], function(d) {
        member <- pcccd(train_x[d$rows, ], train_y[d$rows], proportion = row$proportion,
                        tau = row$tau)
        model_member_prob(member, x[ids == k, ], 3)
      })
      mean_prob <- Reduce(`+`, probs) / row$members
      votes <- Reduce(`+`, lapply(probs, function(p) diag(2)[max.col(p, "first"), ]))
      prob <- if (row$combine == "mean") mean_prob else (votes + mean_prob) / (row$members + 1)
      mean(tapply(max.col(prob, ties.method = "first") == as.integer(y[ids == k]),
                  y[ids == k], mean))
    }, 0)
    expect_equal(cv$results$balanced_accuracy[g], mean(per_fold), tolerance = 1e-14,
                 info = paste(g))
  }
  # With a single row of the members' own grid, each member is fitted and
  # predicted instead of sharing a fold: the same results, from the same draws.
  key <- function(r) paste(r$combine, r$members, r$tau, r$proportion)
  for (tau in c(0.5, 1)) {
    set.seed(12)
    one <- cv_cccd(x, y, method = "ensemble_cccd", folds = ids, scale = FALSE,
                   feature_weights = "none", discriminant = 0,
                   grid = grid[grid$tau == tau & grid$proportion == 1, ])
    shared <- cv$results[match(key(one$results), key(cv$results)), ]
    expect_identical(one$results$balanced_accuracy, shared$balanced_accuracy)
    expect_identical(one$results$centres, shared$centres)
  }
  # ... without scoring every held-out point against every centre, up to
  # three values of the members' own parameters; beyond, the members' shared
  # fold, with the same results.
  covers <- 0
  tau_cover <- quorvel:::tau_cover
  local_mocked_bindings(tau_cover = function(...) {
    covers <<- covers + 1
    tau_cover(...)
  })
  cv_cccd(x, y, method = "ensemble_cccd", folds = ids, scale = FALSE, grid = grid)
  expect_identical(covers, 0)
  four <- expand.grid(features = 1, proportion = c(0.8, 1), combine = "mean", members = 3,
                      tau = c(0.25, 0.5, 0.75, 1), stringsAsFactors = FALSE)
  set.seed(12)
  shared_cv <- cv_cccd(x, y, method = "ensemble_cccd", folds = ids, scale = FALSE, grid = four,
                       feature_weights = "none", discriminant = 0)
  expect_gt(covers, 0)
  set.seed(12)
  apart <- cv_cccd(x, y, method = "ensemble_cccd", folds = ids, scale = FALSE,
                   grid = four[four$tau %in% c(0.5, 1), ], feature_weights = "none",
                   discriminant = 0)
  key4 <- function(r) paste(r$tau, r$proportion)
  matched <- shared_cv$results[match(key4(apart$results), key4(shared_cv$results)), ]
  expect_identical(apart$results$balanced_accuracy, matched$balanced_accuracy)
  expect_identical(apart$results$roc_auc, matched$roc_auc)
  expect_s3_class(cv$fit, "ensemble_cccd")
  expect_length(cv$fit$members, cv$best$members)
  expect_identical(cv$fit$member_args$tau, cv$best$tau)
  expect_error(cv_cccd(x, y, method = "ensemble_cccd", grid = list(e = 0.5)),
               "not parameters of the method: e \\(they are features, combine, members, tau")
  walk <- cv_cccd(x, y, method = "ensemble_cccd", member_method = "rwcccd", folds = ids,
                  grid = list(e = c(0, 0.5), members = 2, features = 1))
  expect_identical(sort(walk$results$e), c(0, 0.5))
  expect_identical(walk$fit$member_method, "rwcccd")
})

test_that("sample_size caps the points per class; equal classes are bootstrapped", {
  cases <- list(list(y = en_y, size = 8), list(y = en_y, size = 100),
                list(y = factor(rep(c("p", "q", "r"), c(20, 20, 35))), size = NULL))
  for (case in cases) {
    x <- en_x[seq_along(case$y), ]
    set.seed(13)
    fit <- ensemble_cccd(x, case$y, members = 3, features = 1, sample_size = case$size)
    size <- if (is.null(case$size)) ceiling(0.632 * min(table(case$y))) else case$size
    set.seed(13)
    draws <- model_draws(case$y, 4, 3, 1, size)
    expect_identical(fit$rows, lapply(draws, `[[`, "rows"), info = paste(size))
    expect_identical(fit$sample_size, as.integer(size))
    expect_identical(summary(fit)$table$sample, pmin(as.vector(table(case$y)), as.integer(size)))
  }
  expect_error(ensemble_cccd(en_x, en_y, sample_size = 0), "`sample_size` must be a whole number")
  # By default 0.632 of the smallest class, rounded up, up to 1000 points.
  expect_identical(ensemble_cccd(en_x, en_y, members = 1)$sample_size, 7L)
  big_y <- factor(rep(c("a", "b"), c(1700, 2000)))
  big <- ensemble_cccd(matrix(rnorm(2 * 3700), ncol = 2), big_y, members = 1)
  expect_identical(big$sample_size, 1000L)
  expect_identical(as.vector(table(big_y[big$rows[[1]]])), c(1000L, 1000L))
})

test_that("a fold whose training rows lack a class: probabilities as pcccd's", {
  set.seed(1)
  x <- matrix(rnorm(60), 30)
  y <- factor(rep(c("a", "b", "c"), c(12, 12, 6)))
  ids <- rep(1:3, 10)
  ids[y == "c"] <- 1
  for (method in c("ensemble_cccd", "pcccd")) {
    args <- if (method == "pcccd") list() else list(members = 2, grid = list(features = 1))
    cv <- suppressMessages(do.call(cv_cccd, c(list(x, y, method = method, folds = ids,
                                                   save_predictions = TRUE), args)))
    pred <- cv$predictions
    prob <- as.matrix(pred[paste0(".pred_", levels(y))])
    expect_equal(unname(rowSums(prob)), rep(1, nrow(prob)), info = method)
    expect_true(all(prob[pred$.fold == 1, ".pred_c"] == 0), info = method)
  }
})

test_that("any grid of features is matched by value, whatever its printed form", {
  set.seed(14)
  fractions <- c(seq(0.1, 1, by = 0.1), 1 / 3)
  x <- cbind(en_x, e = en_x[, 1] + rnorm(82), f = rnorm(82), g = rnorm(82))
  cv <- cv_cccd(x, en_y, method = "ensemble_cccd", members = 2, folds = 3,
                grid = list(features = fractions, proportion = 1))
  expect_identical(sort(cv$results$features), sort(fractions))
  expect_false(anyNA(cv$results$balanced_accuracy))
})

test_that("an ensemble that cannot fit in memory is refused before anything is drawn", {
  x <- en_x[1:40, ]
  y <- en_y[c(1:30, 61:70)]
  err <- expect_error(ensemble_cccd(x, y, members = 1e9), class = "quorvel_error_memory")
  expect_match(conditionMessage(err), "An ensemble of 1000000000 members needs about")
  expect_error(ensemble_cccd(x, y, members = 1e10), "`members` must be at most 2147483647")
  withr::local_options(quorvel.memory = 1e5)
  expect_error(ensemble_cccd(x, y, members = 20), class = "quorvel_error_memory")
  expect_error(cv_cccd(x, y, method = "ensemble_cccd", members = 20, folds = 2),
               class = "quorvel_error_memory")
})

test_that("the features' checks and scaling are counted before any copy of them is made", {
  copies <- 0
  as_matrix <- quorvel:::as_feature_matrix
  local_mocked_bindings(as_feature_matrix = function(...) {
    copies <<- copies + 1
    as_matrix(...)
  })
  wide <- as.data.frame(matrix(rnorm(4e4), ncol = 40))
  labels <- rep(c("u", "v"), c(900, 100))
  # Scaled, a data frame of 320 KB takes about 5.9 copies; the members little.
  budget <- 8 * 1e3 * 40 * 5
  withr::local_options(quorvel.memory = budget)
  err <- expect_error(ensemble_cccd(wide, labels, members = 2, sample_size = 5),
                      class = "quorvel_error_memory")
  expect_identical(copies, 0)
  expect_gt(err$needed, budget)
  withr::local_options(quorvel.memory = 2^26)
  expect_s3_class(ensemble_cccd(wide, labels, members = 2, sample_size = 5), "ensemble_cccd")
  # One of the data, one of each member's sample.
  expect_identical(copies, 3)
  for (fitter in list(pcccd, rwcccd)) {
    withr::local_options(quorvel.memory = 1e5)
    expect_error(fitter(wide, labels), class = "quorvel_error_memory")
  }
  expect_identical(copies, 3)
})

test_that("print() shows counts whole and p only for the Minkowski distance", {
  set.seed(15)
  y <- factor(rep(c("big", "small"), c(1062, 12)))
  x <- matrix(rnorm(2 * 1074), ncol = 2)
  fit <- ensemble_cccd(x, y, members = 2)
  out <- capture.output(print(fit))
  expect_match(out[1], "1074 points")
  expect_true(any(grepl("^big +1062 +8 ", out)))
  mapped <- ", features weighted by relevance, 1 discriminant coordinate"
  expect_identical(out[2], paste0("metric euclidean, proportion 1, tau 0.9, combined by mean",
                                  mapped))
  mink <- ensemble_cccd(x, y, members = 2, metric = "minkowski", p = 3, discriminant = 0)
  expect_identical(capture.output(print(mink))[2],
                   paste0("metric minkowski (p = 3), proportion 1, tau 0.9, combined by mean",
                          ", features weighted by relevance"))
})

test_that("points outnumbered at their place by another class leave a member's sample", {
  # Places: p1 holds a, a, b (b leaves); p2 holds a, b (equals: both stay);
  # p3 holds b alone; p4 holds a, b, b (a leaves).
  x <- rbind(c(0, 0), c(0, 0), c(0, 0), c(1, 0), c(1, 0), c(2, 0), c(3, 1), c(3, 1), c(3, 1))
  y <- factor(c("a", "a", "b", "a", "b", "b", "a", "b", "b"))
  rows <- seq_len(9)
  keep <- quorvel:::member_sample(x, y, rows, 1:2, "majority")
  expect_identical(keep$y, y[-c(3, 7)])
  expect_identical(keep$x, x[-c(3, 7), ])
  # Places are judged in the member's own columns: in the second alone,
  # p1, p2 and p3 are one place of three a and three b, who all stay.
  expect_identical(quorvel:::member_sample(x, y, rows, 2, "majority")$y, y[-7])
  expect_identical(quorvel:::member_sample(x, y, rows, 1:2, "keep")$y, y)
  # A class that would leave whole keeps the sample as drawn.
  lone <- quorvel:::member_sample(x, y, c(1, 2, 3), 1:2, "majority")
  expect_identical(lone$y, y[1:3])
  # The ensemble's members are fitted on those samples; data without a
  # repeated place fit as with "keep", and fits made before predict as they
  # did (sharpness 1).
  set.seed(21)
  grid_x <- cbind(round(rnorm(120)), round(rnorm(120)))
  grid_y <- factor(rep(c("p", "q"), c(80, 40)))
  grid_x[81:120, 1] <- grid_x[81:120, 1] + 1
  set.seed(22)
  fit <- ensemble_cccd(grid_x, grid_y, members = 3, scale = FALSE, feature_weights = "none",
                       discriminant = 0)
  expect_identical(fit$duplicates, "majority")
  for (m in 1:3) {
    sample <- quorvel:::member_sample(grid_x, grid_y, fit$rows[[m]], fit$columns[[m]],
                                      "majority")
    expect_lt(length(sample$y), length(fit$rows[[m]]))
    expect_identical(fit$members[[m]]$radii,
                     pcccd(sample$x, sample$y, tau = 0.9)$radii)
  }
  set.seed(23)
  plain_x <- matrix(rnorm(240), ncol = 2)
  set.seed(24)
  a <- ensemble_cccd(plain_x, grid_y, members = 3)
  set.seed(24)
  b <- ensemble_cccd(plain_x, grid_y, members = 3, duplicates = "keep")
  expect_identical(lapply(a$members, `[[`, "radii"), lapply(b$members, `[[`, "radii"))
  old <- a
  old$sharpness <- old$duplicates <- NULL
  set.seed(24)
  flat <- ensemble_cccd(plain_x, grid_y, members = 3, sharpness = 1)
  expect_identical(predict(old, plain_x, type = "prob"), predict(flat, plain_x, type = "prob"))
  expect_false(isTRUE(all.equal(predict(a, plain_x, type = "prob"),
                                predict(flat, plain_x, type = "prob"))))
  for (bad in list(list(sharpness = 0), list(sharpness = -1), list(sharpness = "3"),
                   list(sharpness = 101), list(duplicates = "drop"))) {
    expect_error(do.call(ensemble_cccd, c(list(plain_x, grid_y, members = 2), bad)),
                 names(bad), class = "quorvel_error_argument")
  }
})
