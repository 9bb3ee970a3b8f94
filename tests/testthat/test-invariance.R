# Decisions must not depend on how the data are given: the order of the
# columns, or a binary scale that changes no value's digits.

# Points on a coarse grid, so that ties are common and every scaled copy is
# exact; their spread (up to 2^13) takes squares out of the double range at
# the largest scales.
set.seed(41)
inv_x <- matrix(sample(0:12, 150, replace = TRUE) * 2^9, ncol = 3)
inv_y <- factor(sample(c("a", "b"), 50, replace = TRUE, prob = c(0.7, 0.3)))
inv_z <- matrix(sample(0:12, 60, replace = TRUE) * 2^9 + 2^8, ncol = 3)

fitters <- list(
  pcccd = function(x, y, metric) pcccd(x, y, metric = metric, p = 3, tau = 0.5),
  rwcccd = function(x, y, metric) rwcccd(x, y, metric = metric, p = 3, e = 0.5)
)

test_that("a fit at any binary scale 2^k equals the fit at scale 1", {
  for (method in names(fitters)) {
    for (metric in c("euclidean", "manhattan", "minkowski")) {
      base <- fitters[[method]](inv_x, inv_y, metric)
      # Up to 2^1008, where the largest values are near the largest double.
      for (k in c(-1000, -500, -300, 300, 500, 1008)) {
        info <- paste(method, metric, k)
        fit <- fitters[[method]](inv_x * 2^k, inv_y, metric)
        expect_identical(fit$index, base$index, info = info)
        expect_identical(lapply(fit$radii, `*`, 2^-k), base$radii, info = info)
        expect_identical(predict(fit, inv_z * 2^k, type = "score"),
                         predict(base, inv_z, type = "score"), info = info)
      }
    }
  }
})

test_that("cross-validation at a binary scale equals it at scale 1", {
  grid <- list(tau = c(0.5, 1), proportion = c(0.8, 1))
  set.seed(2)
  base <- cv_cccd(inv_x, inv_y, grid = grid, folds = 3)
  scaled <- cv_cccd(inv_x * 2^500, inv_y, grid = grid, folds = base$folds)
  expect_identical(scaled$results, base$results)
  walk_grid <- list(e = c(0, 0.5), proportion = c(0.8, 1))
  base <- cv_cccd(inv_x, inv_y, method = "rwcccd", grid = walk_grid, folds = base$folds)
  scaled <- cv_cccd(inv_x * 2^1008, inv_y, method = "rwcccd", grid = walk_grid,
                    folds = base$folds)
  expect_identical(scaled$results, base$results)
})

test_that("RW-CCCD refuses data no binary unit keeps exact, naming the fix", {
  wide <- inv_x * 2^1008
  wide[1, 1] <- 2^-1000
  expect_error(rwcccd(wide, inv_y), "too far apart in magnitude.*`scale = TRUE`",
               class = "quorvel_error_argument")
  expect_s3_class(rwcccd(wide, inv_y, scale = TRUE), "rwcccd")
})

test_that("reordering the columns changes no decision, for every metric", {
  set.seed(3)
  # Decimals: sums of their terms round differently in different orders.
  x <- matrix(round(runif(240, 0, 3), 1), ncol = 6)
  y <- factor(sample(c("a", "b", "c"), 40, replace = TRUE))
  z <- matrix(round(runif(60, 0, 3), 1), ncol = 6)
  for (method in names(fitters)) {
    for (metric in c("euclidean", "manhattan", "maximum", "minkowski")) {
      base <- fitters[[method]](x, y, metric)
      for (trial in 1:3) {
        perm <- sample(6)
        fit <- fitters[[method]](x[, perm], y, metric)
        info <- paste(method, metric, trial)
        expect_identical(fit$index, base$index, info = info)
        expect_identical(fit$radii, base$radii, info = info)
        expect_identical(predict(fit, z[, perm], type = "score"),
                         predict(base, z, type = "score"), info = info)
      }
      canonical <- x[, quorvel:::canonical_columns(x)]
      expect_equal(quorvel:::direct_distances(canonical, canonical, metric, 3),
                   unname(as.matrix(stats::dist(x, method = metric, p = 3))),
                   tolerance = 1e-14, info = metric)
    }
  }
})

test_that("radii and scores stay finite and positive at extreme scales", {
  set.seed(4)
  x <- rbind(matrix(rnorm(40), ncol = 2), matrix(rnorm(40, 1), ncol = 2))
  y <- rep(c("a", "b"), each = 20)
  z <- matrix(rnorm(20, 0.5), ncol = 2)
  pair <- rbind(x, c(0, 0), c(1e-158, 0))
  cases <- list(
    list(kind = "data near 1e160", x = x * 1e160, y = y, z = z * 1e160),
    list(kind = "data near 1e-160", x = x * 1e-160, y = y, z = z * 1e-160),
    list(kind = "two classes 1e-158 apart", x = pair, y = c(y, "a", "b"), z = z),
    list(kind = "tau = 1e-200", x = x, y = y, z = z, tau = 1e-200),
    list(kind = "a test point at 1e155", x = x, y = y, z = rbind(z, c(1e155, 0)))
  )
  for (case in cases) {
    tau <- if (is.null(case$tau)) 1 else case$tau
    for (method in c("pcccd", "rwcccd")) {
      fit <- if (method == "pcccd") pcccd(case$x, case$y, tau = tau) else rwcccd(case$x, case$y)
      info <- paste(case$kind, method)
      radii <- unlist(fit$radii)
      expect_true(all(is.finite(radii)), info = info)
      expect_true(all(radii > 0 | method == "rwcccd"), info = info)
      scores <- predict(fit, case$z, type = "score")
      expect_true(all(is.finite(scores) & scores > 0), info = info)
      if (method == "pcccd") {
        expect_equal(unname(scores), unname(model_scores(fit, case$z)), tolerance = 1e-13,
                     info = info)
      }
    }
  }
})

test_that("a feature that reaches the largest double fits and predicts", {
  # log2() of the largest double rounds to 1024, whose power of 2 is Inf;
  # the discriminant's spreads and a skewness's cubes overflowed there too.
  top <- .Machine$double.xmax
  expect_identical(quorvel:::binary_unit(c(top, 2 - 2^-52, 2, 0)), c(2^1023, 1, 2, 1))
  set.seed(5)
  x <- cbind(normal = rnorm(50), skewed = rexp(50)^3, big = c(top, -top, rep(0, 48)))
  y <- factor(rep(c("a", "b"), c(38, 12)))
  fits <- list(pcccd = pcccd(x, y),
               scaled = pcccd(x, y, scale = TRUE, feature_weights = "relevance"),
               rwcccd = rwcccd(x, y), ensemble = ensemble_cccd(x, y, members = 3),
               unscaled = ensemble_cccd(x, y, members = 3, scale = FALSE))
  for (name in names(fits)) {
    p <- predict(fits[[name]], x[c(1:3, 49:50), ], type = "prob")
    expect_true(all(is.finite(p)) && all(abs(rowSums(p) - 1) < 1e-12), info = name)
  }
  expect_true(all(is.finite(fits$unscaled$directions)))
})
