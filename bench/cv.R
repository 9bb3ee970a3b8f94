# Cross-validation figures for cv_cccd(), sequential, against plain pcccd()
# fits on the same folds. A benchmark that prints figures, not a test.
#
#   Rscript bench/cv.R

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

# 5-fold CV over the default 40-point grid, and 5 plain fits with the
# default parameters on the same training folds.
against_plain <- function(x, y, label, goal) {
  set.seed(1)
  t_cv <- elapsed(cv <- cv_cccd(x, y, progress = FALSE))
  t_plain <- elapsed(for (k in 1:5) pcccd(x[cv$folds != k, ], y[cv$folds != k]))
  cat(sprintf("%s: cv_cccd %.2f s, 5 plain fits %.2f s, ratio %.2f (goal: %s)\n",
              label, t_cv, t_plain, t_cv / t_plain, goal))
  cat(sprintf("  best %s, balanced accuracy %.3f\n",
              paste(names(cv$best), cv$best, sep = " = ", collapse = ", "),
              max(cv$results$balanced_accuracy)))
  invisible(t_cv)
}

set.seed(2)
d <- 5
x <- rbind(matrix(rnorm(2000 * d), ncol = d), matrix(rnorm(2000 * d, mean = 1), ncol = d))
y <- factor(rep(c("a", "b"), each = 2000))
invisible(against_plain(x, y, "2 x 2000 points, d = 5", "ratio <= 3"))

# 208 points with 60 features, as in the sonar data.
x <- rbind(matrix(rnorm(111 * 60), ncol = 60), matrix(rnorm(97 * 60, mean = 0.3), ncol = 60))
y <- factor(rep(c("M", "R"), c(111, 97)))
invisible(against_plain(x, y, "208 points, 60 features", "at most 1 s"))
