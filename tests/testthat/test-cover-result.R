test_that("the worked example picks 1 then 3, and repeats 1 past n", {
  res <- cover(3, example_d, c(2, 2, 2))
  expect_identical(res, list(i_dominant = c(1L, 3L), cover_proportion = 1))
  expect_identical(cover(10, example_d, c(2, 2, 2))$i_dominant, c(1L, 3L, 1L))
})

test_that("the target is a count and bounds the number of picks", {
  d <- as.matrix(dist(c(0, 1, 2, 10, 11, 20)))
  r <- rep(1.5, 6)
  cases <- list(
    list(target = 0, dominant = integer(), proportion = 0),
    list(target = -1, dominant = integer(), proportion = 0),
    list(target = NaN, dominant = integer(), proportion = 0),
    list(target = NA, dominant = integer(), proportion = 0),
    list(target = 0.5, dominant = 2L, proportion = 3 / 6),
    list(target = 1, dominant = 2L, proportion = 3 / 6),
    list(target = 3, dominant = 2L, proportion = 3 / 6),
    list(target = 4, dominant = c(2L, 4L), proportion = 5 / 6),
    list(target = 6, dominant = c(2L, 4L, 6L), proportion = 1),
    list(target = Inf, dominant = c(2L, 4L, 6L, 1L, 1L, 1L), proportion = 1)
  )
  for (case in cases) {
    res <- cover(case$target, d, r)
    expect_identical(res$i_dominant, case$dominant, info = format(case$target))
    expect_equal(res$cover_proportion, case$proportion, info = format(case$target))
  }
})

test_that("counts are never recomputed: a centre is chosen by all it catches", {
  # After point 3, point 6 still counts 4 catches though it adds only itself;
  # point 7 counts 2 and would add 2, yet comes after it.
  d <- as.matrix(dist(c(0, 1, 2, 3, 4, 5, 20, 21)))
  r <- c(0.5, 0.5, 2.5, 0.5, 0.5, 3.5, 1.5, 0.5)
  expect_identical(cover(8, d, r)$i_dominant, c(3L, 6L, 7L))
})

test_that("equal counts go in index order among the uncovered points", {
  d <- as.matrix(dist(1:7))
  expect_identical(cover(7, d, rep(0.5, 7))$i_dominant, 1:7)
  expect_identical(cover(7, d, rep(1.5, 7))$i_dominant, c(2L, 4L, 6L))
})

test_that("empty and degenerate inputs", {
  expect_identical(cover(1, matrix(numeric(), 0, 0), numeric()),
                   list(i_dominant = integer(), cover_proportion = NaN))
  one <- cover(1, matrix(0, 1, 1), 0)
  expect_identical(one, list(i_dominant = 1L, cover_proportion = 1))
})

test_that("NaN and non-positive radii catch nothing, yet a centre covers itself", {
  d <- example_d
  d[2, 1] <- NaN
  expect_identical(cover(3, d, c(2, 2, 2))$i_dominant, c(2L, 3L))
  for (r in list(c(NaN, NaN, NaN), c(0, 0, 0), c(-1, -1, -1))) {
    expect_identical(cover(3, example_d, r), list(i_dominant = 1:3, cover_proportion = 1))
  }
})

test_that("point i's ball reads column i only", {
  d <- matrix(c(0, 9, 9,
                1, 0, 1,
                9, 9, 0), 3)
  expect_identical(cover(3, d, c(2, 2, 2))$i_dominant, 2L)
  expect_identical(cover(3, t(d), c(2, 2, 2))$i_dominant, c(1L, 3L))
})

test_that("extra columns and radii beyond n are never read", {
  wide <- cbind(example_d, NaN, NaN)
  res <- cover_warnings(3, wide, c(2, 2, 2, NaN, -5))
  expect_identical(res$result, cover(3, example_d, c(2, 2, 2)))
  expect_length(res$warnings, 0)
})

test_that("the inputs and the random-number state are left as they were", {
  d <- example_d + 0
  r <- c(2, 2, 2) + 0
  set.seed(42)
  seed <- .Random.seed
  cover(10, d, r)
  expect_identical(d, example_d)
  expect_identical(r, c(2, 2, 2))
  expect_identical(.Random.seed, seed)
})

test_that("the routine agrees with a plain-R model on random small inputs", {
  set.seed(20261220)
  for (trial in 1:400) {
    n <- sample(0:7, 1)
    ncol <- if (runif(1) < 0.2) sample(0:(n + 2), 1) else n
    d <- matrix(round(runif(n * ncol, 0, 3), 1), n, ncol)
    d[sample(length(d), rbinom(1, length(d), 0.1))] <- NaN
    m <- if (runif(1) < 0.2) sample(0:(n + 2), 1) else n
    r <- round(runif(m, -0.5, 3), 1)
    r[sample(m, rbinom(1, m, 0.1))] <- NaN
    target <- sample(list(-1, 0, NaN, NA_real_, 0.5, 1, runif(1, 0, n + 3),
                          n, n + 4, Inf), 1)[[1]]
    got <- cover_warnings(target, d, r)
    want <- model_cover(target, d, r)
    info <- paste("trial", trial)
    expect_identical(got$result, want$result, info = info)
    expect_identical(got$warnings, want$warnings, info = info)
  }
})

test_that("a larger random class agrees with the model", {
  set.seed(7)
  x <- matrix(rnorm(600 * 3), 600)
  d <- as.matrix(dist(x))
  d[1:300, ] <- d[1:300, ] * 1.1  # asymmetric
  r <- runif(600, 0.2, 1.2)
  for (target in c(100, 600, 1e4)) {
    expect_identical(cover(target, d, r), model_cover(target, d, r)$result)
  }
})

test_that("sparse catches spread over many rows agree with the model", {
  # Each column catches a few rows anywhere, so a column's catches can sit
  # at both ends of it, alone in a stretch of rows, or nowhere.
  set.seed(11)
  n <- 700
  d <- matrix(runif(n * n, 1, 2), n)
  for (i in seq_len(n)) d[sample(n, sample(0:3, 1)), i] <- 0.1
  d[cbind(1:n, 1:n)] <- sample(c(0, 5), n, replace = TRUE)
  d[n, 1] <- 0.1
  d[1, n] <- 0.1
  r <- rep(0.5, n)
  r[sample(n, 100)] <- 0
  for (target in c(200, n, 2 * n)) {
    expect_identical(cover(target, d, r), model_cover(target, d, r)$result)
  }
})
