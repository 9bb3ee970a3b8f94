# Progress on long work: progressr's steps where it is installed (classes,
# folds, members), messages otherwise, and only for steps of a second or
# more; the quorvel.progress option turns it all off.

# The steps of progressr's progress conditions that `code` signals.
progress_steps <- function(code) {
  steps <- 0
  withCallingHandlers(code, progression = function(p) {
    if (identical(p$type, "update")) steps <<- steps + p$amount
  })
  steps
}

test_that("fits, folds and members report their steps through progressr", {
  skip_if_not_installed("progressr")
  # progressr reports only where enabled, which by default is interactively.
  withr::local_options(progressr.enable = TRUE, quorvel.progress = TRUE)
  x <- as.matrix(iris[, 1:4])
  expect_identical(progress_steps(pcccd(x, iris$Species)), 3)
  expect_identical(progress_steps(rwcccd(x, iris$Species)), 3)
  expect_identical(progress_steps(cv_cccd(x, iris$Species, grid = list(tau = 1), folds = 3)), 3)
  expect_identical(progress_steps(ensemble_cccd(x, iris$Species, members = 4)), 4)
  # Quick steps print nothing through progressr either.
  expect_silent(pcccd(x, iris$Species))
  withr::local_options(quorvel.progress = FALSE)
  expect_identical(progress_steps(pcccd(x, iris$Species)), 0)
  expect_identical(progress_steps(ensemble_cccd(x, iris$Species, members = 2)), 0)
})

test_that("without progressr, a step of a second or more is a message, a quick one nothing", {
  expect_silent(quorvel:::timed(1 + 1, TRUE, "quick step %d", 1))
  expect_message(quorvel:::timed(Sys.sleep(1.1), TRUE, "slow step %d of %d", 2, 5),
                 "^slow step 2 of 5 \\([0-9.]+ s\\)")
  expect_silent(quorvel:::timed(Sys.sleep(1.1), FALSE, "off"))
  local_mocked_bindings(progress_ticker = function(steps, progress) NULL)
  withr::local_options(quorvel.progress = TRUE)
  expect_silent(pcccd(cbind(h = rnorm(40), w = rnorm(40)), rep(c("u", "v"), 20)))
  expect_silent(cv_cccd(cbind(h = rnorm(40), w = rnorm(40)), rep(c("u", "v"), 20),
                        grid = list(tau = 1), folds = 2))
})
