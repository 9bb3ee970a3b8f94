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
