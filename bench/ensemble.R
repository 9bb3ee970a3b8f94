# Large-data figures for ensemble_cccd(), d = 10, 50 members. A benchmark
# that prints figures, not a test.
#
#   Rscript bench/ensemble.R            # one core
#   Rscript bench/ensemble.R workers    # also plan(multisession, workers = 4)
#
# * A majority N(0, I) of 1,000,000 points and a minority N(0, 0.25 I) of
#   2,000, with 0.3's settings (every feature, unscaled, every member all of
#   the minority: sample_size = 2000) and with the defaults (scaled, half of
#   the features), both passed explicitly. Goals: fit within 60 s on one
#   core with peak memory within 2 GB; with 4 workers at least 3x faster
#   (medians of 3), fit and prediction; predict 10,000 points within 10 s
#   and within 1.3x of its floor, each member's blocked product of the
#   points with its centres.
# * Two classes of 1,000,000 points each, N(0, I) and N(0.5, I), with the
#   default sample size. Goals: fit within 60 s and 2 GB, predict 10,000
#   points within 10 s, on one core.
# Peak memory is the process's high-water mark, so it covers both cases.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
args_given <- commandArgs(trailingOnly = TRUE)

d <- 10
balanced_accuracy <- function(pred, truth) mean(tapply(pred == truth, truth, mean))

set.seed(1)
x <- rbind(matrix(rnorm(1e6 * d), ncol = d), matrix(rnorm(2000 * d, sd = 0.5), ncol = d))
y <- factor(rep(c("major", "minor"), c(1e6, 2000)))
invisible(gc())

# The floor of a prediction: each member's product of the new points (on its
# features) with its centres, in blocks of rows as predict() must run it.
predict_floor <- function(fit, new) {
  elapsed(for (m in seq_along(fit$members)) {
    centres <- t(do.call(rbind, fit$members[[m]]$centres))
    part <- new[, fit$columns[[m]], drop = FALSE]
    for (rows in split(seq_len(nrow(part)), ceiling(seq_len(nrow(part)) / 256))) {
      invisible(part[rows, , drop = FALSE] %*% centres)
    }
  })
}

new <- rbind(matrix(rnorm(5000 * d), ncol = d), matrix(rnorm(5000 * d, sd = 0.5), ncol = d))
truth <- factor(rep(c("major", "minor"), each = 5000))
settings <- list(
  "0.3's settings" = list(features = 1, scale = FALSE, combine = "mean", sample_size = 2000),
  "the defaults" = list(features = 0.5, scale = TRUE, combine = "mean")
)
for (name in names(settings)) {
  args <- c(list(x, y, members = 50), settings[[name]])
  t_fit <- elapsed(fit <- do.call(ensemble_cccd, args))
  cat(sprintf("1,000,000 + 2,000 points, %s: fit of 50 members %.1f s (goal <= 60), peak memory %.2f GB (goal <= 2)\n",
              name, t_fit, peak_gb()))
  n_centres <- sum(vapply(fit$members, function(m) sum(lengths(m$index)), 0))
  t_pred <- stats::median(replicate(3, elapsed(predict(fit, new))))
  pred <- predict(fit, new)
  t_floor <- predict_floor(fit, new)
  cat(sprintf("  predict 10,000 points: %.1f s (goal <= 10), floor %.1f s (%d centres), ratio %.2f (goal <= 1.3)\n",
              t_pred, t_floor, n_centres, t_pred / t_floor))
  cat(sprintf("  balanced accuracy %.3f\n", balanced_accuracy(pred, truth)))
  if ("workers" %in% args_given && requireNamespace("future.apply", quietly = TRUE)) {
    seq_times <- replicate(3, elapsed(do.call(ensemble_cccd, args)))
    oplan <- future::plan(future::multisession, workers = 4)
    invisible(predict(fit, new[1:1000, ]))  # the workers started
    par_times <- replicate(3, elapsed(do.call(ensemble_cccd, args)))
    par_pred <- replicate(3, elapsed(predict(fit, new)))
    par <- predict(fit, new)
    future::plan(oplan)
    cat(sprintf("  fit with 4 workers: %.1f s against %.1f s, %.2fx faster (goal >= 3, medians of 3; %d cores here)\n",
                stats::median(par_times), stats::median(seq_times),
                stats::median(seq_times) / stats::median(par_times), parallel::detectCores()))
    cat(sprintf("  predict with 4 workers: %.1f s against %.1f s, %.2fx faster (goal >= 3), same: %s\n",
                stats::median(par_pred), t_pred, t_pred / stats::median(par_pred),
                identical(par, pred)))
  }
}
rm(x, y, fit)
invisible(gc())

set.seed(2)
x <- rbind(matrix(rnorm(1e6 * d), ncol = d), matrix(rnorm(1e6 * d, 0.5), ncol = d))
y <- factor(rep(c("a", "b"), each = 1e6))
t_fit <- elapsed(fit <- ensemble_cccd(x, y, members = 50))
cat(sprintf(paste("2 x 1,000,000 points: fit of 50 members %.1f s (goal <= 60), peak memory %.2f GB",
                  "(goal <= 2), sample size %d per class\n"), t_fit, peak_gb(), fit$sample_size))
new <- rbind(matrix(rnorm(5000 * d), ncol = d), matrix(rnorm(5000 * d, 0.5), ncol = d))
truth <- factor(rep(c("a", "b"), each = 5000))
t_pred <- elapsed(pred <- predict(fit, new))
cat(sprintf("  predict 10,000 points: %.1f s (goal <= 10); balanced accuracy %.3f\n", t_pred,
            balanced_accuracy(pred, truth)))
