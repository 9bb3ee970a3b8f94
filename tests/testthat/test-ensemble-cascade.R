# The cascade's pools and the out-of-bag predictions, against plain-R
# models that read only what the help page says and what predict() gives.

set.seed(61)
ca_x <- rbind(matrix(rnorm(240), ncol = 3), matrix(rnorm(45, 1), ncol = 3),
              matrix(rnorm(36, -1), ncol = 3))
ca_y <- factor(rep(c("big", "mid", "small"), c(80, 15, 12)))

# The first m members of a fit, as an ensemble of their own.
first_members <- function(fit, m) {
  fit$members <- fit$members[seq_len(m)]
  fit$rows <- fit$rows[seq_len(m)]
  fit$columns <- fit$columns[seq_len(m)]
  fit
}

# The pools as the help page describes them: after member m, the points of
# each class of more than `size` points that the first m members predict
# correctly, most confidently first (the lower index among equals), leave,
# down to ceiling(N f^m) points but never fewer than `size`.
model_pools <- function(fit, x, y) {
  size <- fit$sample_size
  counts <- table(y)
  members <- length(fit$members)
  keep <- (size / counts)^(1 / (members - 1))
  pools <- split(seq_along(y), y)
  history <- list(pools)
  for (m in seq_len(members - 1)) {
    prob <- predict(first_members(fit, m), x, type = "prob")
    decided <- max.col(prob, ties.method = "first")
    for (k in which(counts > size)) {
      pool <- pools[[k]]
      target <- max(size, ceiling(counts[[k]] * keep[[k]]^m))
      correct <- pool[decided[pool] == k]
      leave <- min(length(pool) - target, length(correct))
      if (leave > 0) {
        gone <- correct[order(-prob[correct, k], correct)][seq_len(leave)]
        pools[[k]] <- setdiff(pool, gone)
      }
    }
    history[[m + 1]] <- pools
  }
  history
}

test_that("each cascade member draws from the pool its predecessors left", {
  cases <- list(list(combine = "mean", class_weights = 0, sample_size = NULL),
                list(combine = "vote", class_weights = 1, sample_size = NULL),
                list(combine = "mean", class_weights = 0, sample_size = 9))
  for (case in cases) {
    set.seed(62)
    fit <- do.call(ensemble_cccd, c(list(ca_x, ca_y, members = 6, sampling = "cascade"), case))
    info <- paste(case$combine, case$class_weights, format(case$sample_size))
    expect_identical(fit$sampling, "cascade")
    pools <- model_pools(fit, ca_x, ca_y)
    size <- fit$sample_size
    for (m in seq_along(fit$members)) {
      rows <- fit$rows[[m]]
      for (k in levels(ca_y)) {
        drawn <- rows[ca_y[rows] == k]
        pool <- pools[[m]][[k]]
        expect_true(all(drawn %in% pool), info = info)
        expect_identical(length(drawn), min(size, length(pool)), info = info)
        expect_false(anyDuplicated(drawn) > 0, info = info)
      }
    }
    # The pools shrink towards the sample size, and the members are fits
    # on their recorded samples, predicted as any ensemble.
    big <- vapply(pools, function(p) length(p$big), 0)
    expect_true(all(diff(big) <= 0) && big[length(big)] < 80, info = info)
    expect_true(all(big >= size), info = info)
    scaled <- model_mapped(ca_x, fit)
    last <- length(fit$members)
    refit <- pcccd(scaled[fit$rows[[last]], fit$columns[[last]], drop = FALSE],
                   ca_y[fit$rows[[last]]], tau = fit$member_args$tau)
    expect_identical(refit$radii, fit$members[[last]]$radii)
  }
})

test_that("a cascade is reproducible, and cross-validates it from seeds of its own", {
  set.seed(63)
  a <- ensemble_cccd(ca_x, ca_y, members = 4, sampling = "cascade")
  set.seed(63)
  b <- ensemble_cccd(ca_x, ca_y, members = 4, sampling = "cascade")
  expect_identical(a$rows, b$rows)
  expect_identical(predict(a, ca_x, type = "prob"), predict(b, ca_x, type = "prob"))
  cv_of <- function() {
    set.seed(64)
    cv <- cv_cccd(ca_x, ca_y, method = "ensemble_cccd", members = 3, sampling = "cascade",
                  folds = 3, grid = list(features = c(0.5, 1), members = c(2, 3)))
    list(cv = cv, after = stats::runif(1))
  }
  first <- cv_of()
  second <- cv_of()
  expect_identical(first$cv$results, second$cv$results)
  expect_identical(first$after, second$after)
  expect_identical(nrow(first$cv$results), 4L)
  expect_identical(first$cv$fit$sampling, "cascade")
  expect_error(ensemble_cccd(ca_x, ca_y, sampling = "easy"),
               "`sampling` must be one of \"balanced\", \"cascade\"",
               class = "quorvel_error_argument")
})

test_that("a cascade and its cross-validation do not depend on the future plan", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  run <- function() {
    set.seed(67)
    fit <- ensemble_cccd(ca_x, ca_y, members = 4, sampling = "cascade", sample_size = 10,
                         oob = TRUE)
    cv <- cv_cccd(ca_x, ca_y, method = "ensemble_cccd", members = 3, sampling = "cascade",
                  folds = 3, grid = list(features = c(0.5, 1)))
    fit$call <- cv$call <- cv$fit$call <- NULL
    list(fit = fit, cv = cv)
  }
  sequential <- run()
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  expect_identical(run(), sequential)
})

test_that("out-of-bag predictions come from the members that left each point out", {
  y2 <- droplevels(ca_y[ca_y != "mid"])
  x2 <- ca_x[ca_y != "mid", ]
  cases <- list(list(sample_size = 8, class_weights = 0, sampling = "balanced"),
                list(sample_size = 8, class_weights = 1, sampling = "balanced"),
                list(sample_size = 10, class_weights = 0, sampling = "cascade"))
  for (case in cases) {
    set.seed(65)
    fit <- do.call(ensemble_cccd, c(list(x2, y2, members = 8, oob = TRUE, combine = "mean"),
                                    case))
    info <- paste(case$sampling, case$class_weights)
    model <- model_oob(fit, x2, y2)
    expect_equal(unname(fit$oob$prob), model$prob, info = info)
    expect_identical(fit$oob$members, as.integer(model$members), info = info)
    expect_equal(fit$oob$measures[["balanced_accuracy"]], model$ba, info = info)
    expect_equal(fit$oob$measures[["roc_auc"]], model$auc, info = info)
    expect_identical(levels(fit$oob$class), levels(y2))
    expect_match(capture.output(print(fit)), "^out of bag: balanced accuracy", all = FALSE)
  }
})

test_that("out-of-bag estimates need every class left out of some members", {
  expect_error(ensemble_cccd(ca_x, ca_y, members = 3, oob = TRUE, sample_size = 12),
               paste("class \"small\" \\(12 points\\) enters every member whole:",
                     "give a `sample_size` below 12"),
               class = "quorvel_error_argument")
  expect_error(ensemble_cccd(ca_x, ca_y, oob = NA), "`oob` must be TRUE or FALSE")
  # One-point classes: every member draws every point.
  expect_error(ensemble_cccd(cbind(a = 1:2, b = 2:1), c("u", "v"), members = 3, oob = TRUE),
               "every class has a single point", class = "quorvel_error_argument")
  expect_s3_class(ensemble_cccd(cbind(a = 1:4, b = c(2, 1, 4, 3)), c("u", "v", "u", "v"),
                                members = 3, oob = TRUE, sample_size = 2), "ensemble_cccd")
  # Two classes of at most the sample size are bootstrapped: each point is
  # left out of some members, and a point in every member has no estimate.
  set.seed(66)
  fit <- ensemble_cccd(ca_x, ca_y, members = 5, sample_size = 15, oob = TRUE)
  small <- ca_y != "big"
  expect_true(all(fit$oob$members[small] < 5))
  in_all <- fit$oob$members == 0
  expect_true(all(is.na(fit$oob$prob[in_all, ])) && all(is.na(fit$oob$class[in_all])))
  expect_false(anyNA(fit$oob$prob[!in_all, ]))
  expect_true(fit$oob$measures[["roc_auc"]] > 0.5)
  expect_null(ensemble_cccd(ca_x, ca_y, members = 2)$oob)
})
