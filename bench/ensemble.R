# Large-data figures for ensemble_cccd(): d = 10, a majority N(0, I) of
# 1,000,000 points and a minority N(0, 0.25 I) of 2,000. A benchmark that
# prints figures, not a test.
#
#   Rscript bench/ensemble.R            # one core
#   Rscript bench/ensemble.R workers    # also plan(multisession, workers = 4)
#
# Goals: fit of 50 members within 60 s on one core with peak memory within
# 2 GB; with 4 workers at least 3x faster (median of 3); predict 10,000
# points within 10 s and within 1.5x of its floor, one blocked product of
# the points with all the members' centres.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
args <- commandArgs(trailingOnly = TRUE)

set.seed(1)
d <- 10
x <- rbind(matrix(rnorm(1e6 * d), ncol = d), matrix(rnorm(2000 * d, sd = 0.5), ncol = d))
y <- factor(rep(c("major", "minor"), c(1e6, 2000)))
gc()

t_fit <- elapsed(fit <- ensemble_cccd(x, y, members = 50))
cat(sprintf("fit of 50 members on 1,002,000 points: %.1f s (goal <= 60), peak memory %.2f GB (goal <= 2)\n",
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
cat(sprintf("predict 10,000 points: %.1f s (goal <= 10), floor %.1f s (%d centres), ratio %.2f (goal <= 1.5)\n",
            t_pred, t_floor, n_centres, t_pred / t_floor))
cat(sprintf("  balanced accuracy %.3f\n", mean(tapply(pred == truth, truth, mean))))

if ("workers" %in% args && requireNamespace("future.apply", quietly = TRUE)) {
  seq_times <- replicate(3, elapsed(ensemble_cccd(x, y, members = 50)))
  oplan <- future::plan(future::multisession, workers = 4)
  par_times <- replicate(3, elapsed(ensemble_cccd(x, y, members = 50)))
  future::plan(oplan)
  cat(sprintf("with 4 workers: %.1f s against %.1f s, %.2fx faster (goal >= 3, medians of 3; %d cores here)\n",
              stats::median(par_times), stats::median(seq_times),
              stats::median(seq_times) / stats::median(par_times), parallel::detectCores()))
}
