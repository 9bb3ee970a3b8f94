# Progress on long work: progressr's steps where it is installed (classes,
# folds, members), messages otherwise, and only for steps of a second or
# more; the quorvel.progress option turns it all off.

# The steps of progressr's progress conditions that `code` signals.
progress_steps <- function(code) {
  steps <- 0
  progressr::with_progress(withCallingHandlers(code, progression = function(p) {
    if (identical(p$type, "update")) steps <<- steps + p$amount
  }), handlers = progressr::handler_void())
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

# What a real progressr handler receives while `code` runs (and a
# "warning" row for each warning): one row per event, its type, the step it
# reached and the step count of the work run so far (`done()` counts it),
# in order.
handled_progress <- function(code, done) {
  seen <- new.env()
  seen$events <- data.frame(type = character(), step = numeric(), work = numeric())
  record <- function(type) {
    function(config, state, progression, ...) {
      seen$events[nrow(seen$events) + 1, ] <- list(type, state$step, done())
    }
  }
  handler <- progressr::make_progression_handler(
    "recorder", enable = TRUE, interval = 0,
    reporter = list(initiate = record("initiate"), update = record("update"),
                    finish = record("finish"))
  )
  # progressr warns of updates that reach a finished progressor.
  withCallingHandlers(progressr::with_progress(code, handlers = handler), warning = function(w) {
    seen$events[nrow(seen$events) + 1, ] <- list("warning", NA, NA)
  })
  seen$events
}

test_that("a real handler's bar fills as the work runs, and finishes after the last step", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE, quorvel.progress = TRUE)
  x <- as.matrix(iris[, 1:4])
  # Each step is counted as it runs, through the mocked fitter of one class
  # or member and the fold's method.
  runs <- 0
  done <- function() runs
  counting <- function(f) {
    force(f)
    function(...) {
      runs <<- runs + 1
      f(...)
    }
  }
  cases <- list(
    list(code = quote(rwcccd(x, iris$Species)), steps = 3),
    list(code = quote(cv_cccd(x, iris$Species, grid = list(tau = 1), folds = 4)), steps = 4),
    list(code = quote(ensemble_cccd(x, iris$Species, members = 5)), steps = 5),
    list(code = quote(ensemble_cccd(x, iris$Species, members = 3, sampling = "cascade")),
         steps = 3)
  )
  local_mocked_bindings(fit_member = counting(quorvel:::fit_member),
                        cv_fold = counting(quorvel:::cv_fold))
  for (case in cases) {
    runs <- 0
    events <- handled_progress(eval(case$code), done)
    updates <- events[events$type == "update", ]
    expect_identical(events$type[1], "initiate")
    expect_identical(utils::tail(events$type, 1), "finish")
    expect_false("warning" %in% events$type)
    expect_identical(max(updates$step), case$steps)
    # Each step reaches the handler as soon as it is done, not all at the end.
    expect_identical(diff(updates$step[updates$step > 0]) > 0, rep(TRUE, case$steps - 1))
    if (max(updates$work) > 0) {
      expect_true(all(diff(updates$work) >= 0) && min(updates$work) < max(updates$work),
                  label = deparse(case$code))
    }
  }
})

test_that("progress shows from future's workers too", {
  skip_if_not_installed("progressr")
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  withr::local_options(progressr.enable = TRUE, quorvel.progress = TRUE)
  future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(future::sequential))
  x <- as.matrix(iris[, 1:4])
  for (code in list(quote(cv_cccd(x, iris$Species, grid = list(tau = 1), folds = 3)),
                    quote(ensemble_cccd(x, iris$Species, members = 3)))) {
    events <- handled_progress(eval(code), function() 0)
    expect_identical(utils::tail(events$type, 1), "finish")
    expect_false("warning" %in% events$type)
    expect_identical(max(events$step), 3)
  }
})

test_that("`progress` is checked as a flag, from its argument or its option", {
  x <- as.matrix(iris[, 1:4])
  for (bad in list("yes", NA, c(TRUE, TRUE), 1)) {
    expect_error(pcccd(x, iris$Species, progress = bad), "`progress` must be TRUE or FALSE",
                 class = "quorvel_error_argument")
    expect_error(cv_cccd(x, iris$Species, progress = bad), "`progress` must be TRUE or FALSE")
    expect_error(ensemble_cccd(x, iris$Species, progress = bad), "`progress` must be TRUE")
  }
  withr::local_options(quorvel.progress = "yes")
  expect_error(rwcccd(x, iris$Species), "quorvel.progress")
})

test_that("with no progressr handler listening, progress falls back to messages", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE, quorvel.progress = TRUE)
  expect_false(quorvel:::progress_listened())
  expect_null(quorvel:::progress_ticker(3, TRUE))
  expect_true(progressr::with_progress(quorvel:::progress_listened(),
                                       handlers = progressr::handler_void()))
  nearest <- quorvel:::nearest_other
  local_mocked_bindings(nearest_other = function(...) {
    Sys.sleep(1.05)
    nearest(...)
  })
  shown <- capture_messages(pcccd(as.matrix(iris[, 1:4]), iris$Species))
  expect_match(shown, "^nearest points of other classes: 150 points", all = FALSE)
})

test_that("without progressr, a step of a second or more is a message, a quick one nothing", {
  expect_silent(quorvel:::timed(1 + 1, TRUE, "quick step %d", 1))
  expect_message(quorvel:::timed(Sys.sleep(1.1), TRUE, "slow step %d of %d", 2, 5),
                 "^slow step 2 of 5 \\([0-9.]+ s\\)")
  expect_silent(quorvel:::timed(Sys.sleep(1.1), FALSE, "off"))
  local_mocked_bindings(progress_ticker = function(steps, progress, envir) NULL)
  withr::local_options(quorvel.progress = TRUE)
  expect_silent(pcccd(cbind(h = rnorm(40), w = rnorm(40)), rep(c("u", "v"), 20)))
  expect_silent(cv_cccd(cbind(h = rnorm(40), w = rnorm(40)), rep(c("u", "v"), 20),
                        grid = list(tau = 1), folds = 2))
})
