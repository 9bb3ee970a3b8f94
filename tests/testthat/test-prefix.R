# predict(proportion = ) cuts a fit's covers where a smaller proportion
# would have stopped them: it must equal the refit.

test_that("predicting with a smaller proportion equals refitting with it", {
  set.seed(61)
  x <- rbind(matrix(sample(0:6, 300, replace = TRUE), ncol = 2),
             matrix(sample(2:8, 120, replace = TRUE), ncol = 2))
  y <- factor(rep(c("a", "b"), c(150, 60)))
  z <- matrix(runif(80, 0, 8), ncol = 2)
  fitters <- list(
    pcccd = function(...) pcccd(x, y, tau = 0.5, ...),
    rwcccd = function(...) rwcccd(x, y, e = 0.5, ...),
    ensemble = function(...) {
      set.seed(3)
      ensemble_cccd(x, y, members = 3, features = 0.5, ...)
    }
  )
  for (name in names(fitters)) {
    full <- fitters[[name]]()
    for (q in c(0.3, 0.75, 0.9)) {
      refit <- fitters[[name]](proportion = q)
      for (type in c("score", "prob", "class")) {
        expect_identical(predict(full, z, type = type, proportion = q),
                         predict(refit, z, type = type), info = paste(name, q, type))
      }
    }
    expect_error(predict(fitters[[name]](proportion = 0.5), z, proportion = 0.8),
                 "`proportion` must be at most the fit's, 0.5")
    # The fit's own proportion, however it was computed.
    own <- fitters[[name]](proportion = 0.3)
    expect_identical(predict(own, z, type = "prob", proportion = 0.1 + 0.2),
                     predict(own, z, type = "prob"), info = name)
  }
  fit <- pcccd(x, y)
  expect_identical(fit$cover_proportion, vapply(fit$covered, max, 0) / c(150, 60))
  set.seed(4)
  cv <- cv_cccd(x, y, grid = list(tau = 1, proportion = c(0.8, 1)), folds = 3)
  expect_identical(predict(cv, z, proportion = 0.5), predict(cv$fit, z, proportion = 0.5))
})

test_that("P-CCCD's prefixes scored in one pass equal each cut's scores", {
  set.seed(62)
  grid_x <- rbind(matrix(sample(0:6, 300, replace = TRUE), ncol = 2),
                  matrix(sample(2:8, 120, replace = TRUE), ncol = 2))
  grid_y <- factor(rep(c("a", "b"), c(150, 60)))
  wide_x <- matrix(rnorm(900), ncol = 3)
  wide_y <- factor(sample(c("a", "b", "c"), 300, TRUE, c(0.6, 0.3, 0.1)))
  five_y <- factor(sample(letters[1:5], 300, TRUE))
  cases <- list(
    list(x = grid_x, y = grid_y, args = list(tau = 0.5), info = "ties, balls of radius 0"),
    list(x = grid_x, y = grid_y, args = list(metric = "manhattan"), info = "manhattan"),
    list(x = wide_x, y = wide_y, args = list(tau = 0.8), info = "three classes"),
    # Blocks long enough that each group takes a product of its own.
    list(x = wide_x, y = wide_y, args = list(tau = 0.8), info = "three classes, long blocks",
         z = wide_x[rep(1:300, 8), ] + rnorm(7200, sd = 0.3)),
    # Over 16 groups of a class and a cut: one product for all of them.
    list(x = wide_x, y = five_y, args = list(), info = "five classes",
         values = c(0.2, 0.4, 0.6, 0.8, 1)),
    list(x = grid_x, y = factor(rep(letters[1:5], 42)), args = list(), info = "five on a grid",
         values = c(0.2, 0.4, 0.6, 0.8, 1))
  )
  prefix_scores <- quorvel:::cccd_method("pcccd")$prefix_scores
  for (case in cases) {
    fit <- do.call(pcccd, c(list(case$x, case$y), case$args))
    z <- if (is.null(case$z)) rbind(case$x[1:30, ], case$x[1:30, ] + 0.5) else case$z
    values <- if (is.null(case$values)) c(0.3, 0.8, 0.95, 1) else case$values
    staged <- prefix_scores(fit, z, values)
    for (j in seq_along(values)) {
      expect_identical(staged[[j]], predict(fit, z, type = "score", proportion = values[j]),
                       info = paste(case$info, values[j]))
      # The centres each cut keeps, as the cut fit has them.
      expect_equal(attr(staged, "centres")[j],
                   sum(lengths(quorvel:::fit_prefix(fit, values[j])$index)),
                   info = paste(case$info, values[j]))
    }
  }
})
