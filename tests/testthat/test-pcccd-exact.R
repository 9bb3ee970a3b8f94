# Fits and predictions decide on directly computed distances: exact ties,
# duplicates, outliers and offsets must not change a decision.

grid_case <- function(seed, n = 14, d = 2, range = 0:3) {
  set.seed(seed)
  list(x = matrix(sample(range, n * d, replace = TRUE), n),
       y = sample(c("a", "b"), n, replace = TRUE, prob = c(0.6, 0.4)))
}

far_outlier <- local({
  set.seed(5)
  list(x = rbind(matrix(runif(40), ncol = 2), c(1e8, 1e8)),
       y = c(rep(c("a", "b"), 10), "a"),
       z = matrix(runif(40), ncol = 2))
})

cases <- list(
  list(kind = "own point exactly at distance r",
       x = rbind(c(1, 2), c(2, 0), c(0, 0)), y = c("a", "a", "b")),
  list(kind = "tie between an own and the nearest other point",
       x = rbind(c(1, 0), c(0, 5), c(0, 3), c(2, 5)), y = c("a", "b", "b", "a")),
  list(kind = "own point exactly at d(x, u(x)) with tau < 1",
       x = rbind(c(2, 3), c(3, 1), c(1, 3), c(0, 0)), y = c("b", "b", "a", "b"), tau = 0.5),
  list(kind = "duplicates within and across classes",
       x = rbind(c(0, 0), c(0, 0), c(1, 1), c(1, 1), c(2, 2), c(3, 1), c(0, 0)),
       y = c("a", "a", "a", "b", "b", "b", "b")),
  list(kind = "far outlier", x = far_outlier$x, y = far_outlier$y, z = far_outlier$z),
  list(kind = "integer grid far from the origin",
       x = grid_case(1)$x + 1e7, y = grid_case(1)$y),
  list(kind = "0/1 features", x = grid_case(2, n = 40, d = 6, range = 0:1)$x,
       y = grid_case(2, n = 40, d = 6, range = 0:1)$y),
  list(kind = "half-integer grid with tau < 1", x = grid_case(3)$x / 2, y = grid_case(3)$y,
       tau = 0.3),
  list(kind = "25 small classes on a grid, duplicates across them",
       x = grid_case(4, n = 60, range = 0:4)$x,
       y = local({
         set.seed(4)
         sample(sprintf("c%02d", 1:25), 60, replace = TRUE)
       }))
)

test_that("fits and predictions agree with direct distances on the table of cases", {
  for (case in cases) {
    z <- if (is.null(case$z)) case$x else rbind(case$x, case$z)
    tau <- if (is.null(case$tau)) 1 else case$tau
    for (metric in c("euclidean", "manhattan", "maximum", "minkowski")) {
      expect_as_model(case$x, case$y, z, metric = metric, p = 3, tau = tau,
                      info = paste(case$kind, metric))
    }
  }
})

test_that("own points at r, ties with the nearest other point, tau < 1 at u(x) are exact", {
  fit <- pcccd(rbind(c(1, 2), c(2, 0), c(0, 0)), c("a", "a", "b"))
  expect_identical(lengths(fit$index)[["a"]], 2L)
  x <- rbind(c(1, 0), c(0, 5), c(0, 3), c(2, 5))
  expect_identical(as.character(predict(pcccd(x, c("a", "b", "b", "a")), x)),
                   c("a", "b", "b", "a"))
  x <- rbind(c(2, 3), c(3, 1), c(1, 3), c(0, 0))
  expect_equal(pcccd(x, c("b", "b", "a", "b"), tau = 0.5)$radii$b,
               c((sqrt(5) + sqrt(8)) / 2, sqrt(10) / 2))
})

test_that("random integer-valued data agree with the model for every metric", {
  set.seed(20261220)
  for (trial in 1:40) {
    case <- grid_case(trial, n = sample(6:20, 1), d = sample(1:4, 1), range = 0:sample(2:5, 1))
    if (length(unique(case$y)) < 2) next
    metric <- c("euclidean", "manhattan", "maximum", "minkowski")[trial %% 4 + 1]
    tau <- sample(c(1, 0.5, 0.2), 1)
    proportion <- sample(c(1, 0.7), 1)
    expect_as_model(case$x, case$y, metric = metric, p = 3, tau = tau, proportion = proportion,
                    info = paste("trial", trial, metric))
  }
})

test_that("Minkowski distances neither underflow nor overflow", {
  set.seed(4)
  x <- matrix(runif(40), ncol = 2)
  y <- rep(c("a", "b"), 10)
  for (p in c(300, 700, 1e6)) {
    fit <- expect_as_model(x, y, metric = "minkowski", p = p, info = paste("p =", p))
    expect_true(all(unlist(fit$radii) > 0))
  }
  expect_as_model(x * 1e160, y, metric = "minkowski", p = 3, info = "values near 1e160")
  expect_as_model(x * 1e-160, y, metric = "minkowski", p = 3, info = "values near 1e-160")
})
