# Large-data figures for ensemble_cccd(), d = 10, 50 members. A benchmark
# that prints figures, not a test.
#
#   Rscript bench/ensemble.R            # one core
#   Rscript bench/ensemble.R workers    # also plan(multisession, workers = 4)
#
# * A majority N(0, I) of 1,000,000 points and a minority N(0, 0.25 I) of
#   2,000, with 0.3's settings (every member all of the minority:
#   sample_size = 2000). Goals: fit within 60 s on one core with peak memory
#   within 2 GB; with 4 workers at least 3x faster (median of 3); predict
#   10,000 points within 10 s and within 1.5x of its floor, one blocked
#   product of the points with all the members' centres.
# * Two classes of 1,000,000 points each, N(0, I) and N(0.5, I), with the
#   default sample size. Goals: fit within 60 s and 2 GB, predict 10,000
#   points within 10 s, on one core.
# Peak memory is the process's high-water mark, so it covers both cases.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
args <- commandArgs(trailingOnly = TRUE)

d <- 10
balanced_accuracy <- function(pred, truth) mean(tapply(pred == truth, truth, mean))

set.seed(1)
x <- rbind(matrix(rnorm(1e6 * d), ncol = d), matrix(rnorm(2000 * d, sd = 0.5), ncol = d))
y <- factor(rep(c("major", "minor"), c(1e6, 2000)))
invisible(gc())

t_fit <- elapsed(fit <- ensemble_cccd(x, y, members = 50, sample_size = 2000))
cat(sprintf("1,000,000 + 2,000 points: fit of 50 members %.1f s (goal <= 60), peak memory %.2f GB (goal <= 2)\n",
            t_fit, peak_gb()))
n_centres <- sum(vapply(fit$members, function(m) sum(lengths(m$index)), 0))

new <- rbind(matrix(rnorm(5000 * d), ncol = d), matrix(rnorm(5000 * d, sd = 0.5), ncol = d))
truth <- factor(rep(c("major", "minor"), each = 5000))
t_pred <- elapsed(pred <- predict(fit, new))
# The floor: the product of the points with all the members' centres, in
# blocks as predict() must run it.
centres <- t(do.call(rbind, lapply(fit$members, function(m) do.call(rbind, m$centres))))
t_floor <- elapsed(for (rows in split(seq_len(nrow(new)), ceiling(seq_len(nrow(new)) / 256))) {
  invisible(new[rows, , drop = FALSE] %*% centres)
})
cat(sprintf("  predict 10,000 points: %.1f s (goal <= 10), floor %.1f s (%d centres), ratio %.2f (goal <= 1.5)\n",
            t_pred, t_floor, n_centres, t_pred / t_floor))
cat(sprintf("  balanced accuracy %.3f\n", balanced_accuracy(pred, truth)))

if ("workers" %in% args && requireNamespace("future.apply", quietly = TRUE)) {
  seq_times <- replicate(3, elapsed(ensemble_cccd(x, y, members = 50, sample_size = 2000)))
  oplan <- future::plan(future::multisession, workers = 4)
  par_times <- replicate(3, elapsed(ensemble_cccd(x, y, members = 50, sample_size = 2000)))
  future::plan(oplan)
  cat(sprintf("  with 4 workers: %.1f s against %.1f s, %.2fx faster (goal >= 3, medians of 3; %d cores here)\n",
              stats::median(par_times), stats::median(seq_times),
              stats::median(seq_times) / stats::median(par_times), parallel::detectCores()))
}
rm(x, y, fit, centres)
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
