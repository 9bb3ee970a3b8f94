# Beyond one machine: a cluster of R processes started as parallelly starts
# them on other hosts (here on this one), each loading quorvel from the
# library path it is given. Fits, cross-validations and predictions there
# are those of a sequential run, the caller's random stream included.

test_that("the ensemble, cv_cccd() and predict() on a PSOCK cluster equal a sequential run", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  skip_if_not_installed("parallelly")
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  set.seed(91)
  x <- rbind(matrix(rnorm(600), ncol = 3), matrix(rnorm(90, 1), ncol = 3))
  colnames(x) <- c("a", "b", "c")
  y <- factor(rep(c("common", "rare"), c(200, 30)))
  z <- matrix(rnorm(3000), ncol = 3, dimnames = list(NULL, colnames(x)))
  run <- function() {
    set.seed(92)
    fit <- ensemble_cccd(x, y, members = 6)
    cv <- cv_cccd(x, y, method = "ensemble_cccd", folds = 3,
                  grid = list(members = c(3, 6), combine = c("vote", "mean")))
    single <- cv_cccd(x, y, folds = 3, grid = list(tau = c(0.5, 1)))
    fit$call <- cv$call <- single$call <- cv$fit$call <- single$fit$call <- NULL
    list(fit = fit, prob = predict(fit, z, type = "prob"), cv = cv, single = single,
         after = stats::runif(1))
  }
  sequential <- run()
  cluster <- parallelly::makeClusterPSOCK(c("localhost", "localhost"),
                                          rscript_libs = .libPaths(), autoStop = TRUE)
  oplan <- future::plan(future::cluster, workers = cluster)
  withr::defer(future::plan(oplan))
  on_workers <- future::value(future::future(Sys.getpid()))
  expect_false(on_workers == Sys.getpid())
  expect_identical(run(), sequential)
})

test_that("a fold's job carries its own rows, not all the data", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  set.seed(93)
  x <- rbind(matrix(rnorm(4000), ncol = 4), matrix(rnorm(2000, 1), ncol = 4))
  y <- factor(rep(c("a", "b"), c(1000, 500)))
  set.seed(94)
  sequential <- cv_cccd(x, y, folds = 4, grid = list(tau = c(0.5, 1)))
  oplan <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(oplan))
  # Each job is sent its fold's rows (all of them, held out last) once, with
  # the method: under twice the data, where a closure over the caller's
  # frame sent 14 times it.
  withr::local_options(future.globals.maxSize = 2 * as.numeric(object.size(x)))
  set.seed(94)
  parallel <- cv_cccd(x, y, folds = 4, grid = list(tau = c(0.5, 1)))
  sequential$call <- parallel$call <- sequential$fit$call <- parallel$fit$call <- NULL
  expect_identical(parallel, sequential)
})

test_that("a class's job and the nearest-point search carry their share of the points", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  # Three classes, so that the search has two sweeps that start at
  # different columns; large enough for it to take workers.
  set.seed(95)
  x <- matrix(rnorm(6000 * 3), ncol = 3)
  y <- factor(rep(c("a", "b", "c"), each = 2000))
  x[y == "b", ] <- x[y == "b", ] + 1
  fit <- function() {
    f <- pcccd(x, y, tau = 0.6)
    f$call <- NULL
    f
  }
  whole <- fit()
  # The classes with their shares, in this process and then on workers.
  testthat::local_mocked_bindings(parallel_classes = function(...) TRUE, .package = "quorvel")
  expect_identical(fit(), whole)
  oplan <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(oplan))
  withr::local_options(future.globals.maxSize = 2 * as.numeric(object.size(x)))
  expect_identical(fit(), whole)
})

test_that("the number of jobs follows the workers, within the user's bounds", {
  testthat::local_mocked_bindings(plan_workers = function() 100L, .package = "quorvel")
  job_count <- quorvel:::job_count
  chunk_size <- quorvel:::chunk_size
  expect_identical(job_count(1000), 100L)
  expect_identical(job_count(7), 7L)
  expect_identical(chunk_size(1000), 10)
  withr::local_options(quorvel.jobs = 8)
  expect_identical(job_count(1000), 8L)
  expect_identical(chunk_size(1000), 125)
  withr::local_options(future.chunk.size = 7)
  expect_identical(chunk_size(1000), 7)
  withr::local_options(quorvel.jobs = 0)
  expect_error(job_count(10), "`quorvel.jobs` must be a number of at least 1")
})
