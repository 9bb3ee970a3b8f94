test_that("with proportion 1 every iris point is predicted as its own class", {
  fit <- pcccd(Species ~ ., data = iris)
  expect_identical(predict(fit, iris), iris$Species)
  expect_equal(unname(fit$cover_proportion), c(1, 1, 1))
  expect_named(fit$centres, levels(iris$Species))
})

test_that("every point's farthest closer own point (l) is found, for large and small balls", {
  # Far classes give large balls, many sure catches per column; overlapping
  # ones give small balls, a few.
  set.seed(21)
  cases <- list(far = list(x = rbind(matrix(rnorm(240), 120), matrix(rnorm(20, 8), 10)),
                           y = rep(1:2, c(120, 10))),
                overlapping = list(x = matrix(rnorm(260), 130), y = rep(1:2, c(100, 30))))
  for (name in names(cases)) {
    x <- cases[[name]]$x
    y <- cases[[name]]$y
    d <- as.matrix(stats::dist(x))
    frame <- quorvel:::distance_frame(x, "euclidean")
    u_all <- quorvel:::nearest_other(frame, y, "euclidean", 2)
    for (cls in 1:2) {
      own <- which(y == cls)
      got <- quorvel:::class_cover_input(frame, own, u_all[own], "euclidean", 2, tau = 0.5)$l
      want <- vapply(own, function(j) max(c(0, d[j, own][d[j, own] < u_all[j]])), 0)
      expect_equal(got, want, info = paste(name, cls))
    }
  }
})

test_that("radii mix the farthest closer own point (l) with the nearest other one (u)", {
  set.seed(3)
  normal <- list(x = matrix(rnorm(90 * 3), 90), y = rep(c("a", "b", "c"), c(50, 30, 10)))
  set.seed(4)
  uniform <- list(x = matrix(runif(60 * 2), 60), y = rep(1:2, each = 30))
  every_metric <- expand.grid(data = "normal", tau = 1, stringsAsFactors = FALSE,
                              metric = c("euclidean", "manhattan", "maximum", "minkowski"))
  mixed <- expand.grid(data = "uniform", tau = 0.3, metric = c("euclidean", "manhattan"),
                       stringsAsFactors = FALSE)
  cases <- rbind(every_metric, mixed)
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    data <- list(normal = normal, uniform = uniform)[[case$data]]
    x <- data$x
    y <- data$y
    d <- as.matrix(stats::dist(x, method = case$metric, p = 3))
    fit <- pcccd(x, y, metric = case$metric, p = 3, tau = case$tau)
    for (cls in fit$classes) {
      i <- fit$index[[cls]]
      u <- vapply(i, function(j) min(d[j, y != y[j]]), 0)
      l <- vapply(seq_along(i), function(j) {
        same <- d[i[j], y == y[i[j]]]
        max(c(0, same[same < u[j]]))
      }, 0)
      want <- if (case$tau == 1) u else (1 - case$tau) * l + case$tau * u
      info <- paste(case$data, case$metric, case$tau)
      expect_equal(fit$radii[[cls]], want, info = info)
      expect_true(all(as.character(y[i]) == cls), info = info)
      expect_equal(fit$centres[[cls]], x[i, , drop = FALSE], info = info)
    }
  }
})

test_that("a class of a single point is covered by its own ball", {
  x <- rbind(as.matrix(iris[1:20, 1:4]), c(7, 3, 6, 2))
  y <- c(rep("many", 20), "one")
  fit <- pcccd(x, y)
  expect_identical(fit$index$one, 21L)
  expect_identical(unname(fit$cover_proportion[["one"]]), 1)
  expect_identical(as.character(predict(fit, x[21, , drop = FALSE])), "one")
})

test_that("a smaller proportion gives fewer centres and still reaches its target", {
  set.seed(5)
  x <- rbind(matrix(rnorm(400), ncol = 2), matrix(rnorm(200, 1), ncol = 2))
  y <- rep(c("a", "b"), c(200, 100))
  sizes <- sapply(c(1, 0.9, 0.6, 0.3), function(prop) {
    fit <- pcccd(x, y, proportion = prop)
    expect_true(all(fit$cover_proportion >= prop))
    sum(lengths(fit$index))
  })
  expect_true(all(diff(sizes) <= 0))
  expect_lt(sizes[4], sizes[1])
})

test_that("formula, matrix and data frame fits agree", {
  f1 <- pcccd(Species ~ ., data = iris)
  f2 <- pcccd(as.matrix(iris[, 1:4]), iris$Species)
  f3 <- pcccd(iris[, 1:4], as.character(iris$Species))
  for (f in list(f2, f3)) {
    expect_identical(f$index, f1$index)
    expect_equal(f$radii, f1$radii)
    expect_identical(predict(f, iris[, 4:1], type = "score"),
                     predict(f1, iris[, -5], type = "score"))
  }
})

test_that("labels may be logical or integer; unused levels are dropped", {
  x <- as.matrix(iris[1:100, 1:2])
  expect_identical(pcccd(x, iris$Species[1:100])$classes, c("setosa", "versicolor"))
  expect_identical(pcccd(x, rep(c(TRUE, FALSE), 50))$classes, c("FALSE", "TRUE"))
  expect_identical(pcccd(x, rep(1:2, 50))$classes, c("1", "2"))
})

test_that("duplicate points across classes fit and predict without NaN", {
  x <- rbind(c(0, 0), c(0, 0), c(1, 1), c(2, 2), c(3, 3), c(0, 0))
  y <- c("a", "b", "a", "b", "b", "a")
  fit <- pcccd(x, y)
  expect_true(all(vapply(fit$radii, function(r) all(is.finite(r)), TRUE)))
  for (type in c("score", "prob")) {
    out <- predict(fit, rbind(x, c(10, 10)), type = type)
    expect_false(anyNA(out), info = type)
  }
  expect_false(anyNA(predict(fit, x)))
})

test_that("the fit keeps no training data", {
  set.seed(8)
  x <- rbind(matrix(rnorm(6000, 0), ncol = 2), matrix(rnorm(6000, 10), ncol = 2))
  y <- rep(c("a", "b"), each = 3000)
  fit <- pcccd(x, y)
  expect_null(fit[["x"]])
  expect_lt(as.numeric(utils::object.size(fit)), as.numeric(utils::object.size(x)) / 10)
})

test_that("classes fitted in parallel under a plan with workers give the same fits", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  set.seed(12)
  # Large enough classes for the parallel path: 2 x 3000 for P-CCCD, 2 x 850
  # for RW-CCCD.
  x <- rbind(matrix(rnorm(6000), ncol = 2), matrix(rnorm(6000, 1), ncol = 2))
  y <- factor(rep(c("u", "v"), each = 3000))
  walk <- c(1:850, 3001:3850)
  # Three classes: the nearest-other pass runs its blocks of two sweeps on
  # the workers too.
  three <- factor(rep(c("a", "b", "c"), each = 2000))
  seq_fits <- list(pcccd(x, y), rwcccd(x[walk, ], y[walk]), pcccd(x, three))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  expect_true(quorvel:::parallel_classes(quorvel:::cccd_method("pcccd"), c(3000, 3000), 6000))
  expect_false(quorvel:::parallel_classes(quorvel:::cccd_method("pcccd"), c(2000, 2000), 4000))
  expect_true(quorvel:::parallel_classes(quorvel:::cccd_method("rwcccd"), c(850, 850), 1700))
  par_fits <- list(pcccd(x, y), rwcccd(x[walk, ], y[walk]), pcccd(x, three))
  for (k in 1:3) par_fits[[k]]$call <- seq_fits[[k]]$call
  expect_identical(par_fits, seq_fits)
})
