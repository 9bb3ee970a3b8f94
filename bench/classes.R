# Fit and predict figures for many classes against few, at the same number
# of points. A benchmark that prints figures, not a test.
#
#   Rscript bench/classes.R
#   Rscript bench/classes.R --before=LIBRARY   # also the build in LIBRARY

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

# k Gaussian classes of `size` points in d dimensions, centred at random.
many_classes <- function(k, size, d) {
  centres <- matrix(rnorm(k * d, sd = 3), k)
  x <- centres[rep(seq_len(k), each = size), , drop = FALSE] + rnorm(k * size * d)
  list(x = x, y = factor(rep(sprintf("c%03d", seq_len(k)), each = size)))
}

# Medians of 3 fit times.
compare <- function(what, many, few, goal, fitter = pcccd) {
  set.seed(1)
  t_many <- bench_time(paste(what, "many"), fitter(many$x, many$y), runs = 3)
  t_few <- bench_time(paste(what, "few"), fitter(few$x, few$y), runs = 3)
  cat(sprintf("%s: %.3f s against %.3f s, ratio %.2f (goal: %s)\n", what, t_many, t_few,
              t_many / t_few, goal))
}

set.seed(1)
compare("pcccd, 600 classes of 10 against 6 of 1000 (d = 10)",
        many_classes(600, 10, 10), many_classes(6, 1000, 10), "ratio <= 3")
compare("pcccd, 400 classes of 2 against 2 of 400 (d = 5)",
        many_classes(400, 2, 5), many_classes(2, 400, 5), "ratio <= 10")
compare("rwcccd, 400 classes of 2 against 2 of 400 (d = 5)",
        many_classes(400, 2, 5), many_classes(2, 400, 5), "report", rwcccd)

# Prediction at about the same number of centres: 400 classes of 20 points
# against 2 overlapping classes of 4000.
set.seed(2)
many <- many_classes(400, 20, 5)
few <- two_classes(c(4000, 4000), 5, 0.3)
z <- matrix(rnorm(20000 * 5, sd = 3), ncol = 5)
fit_many <- pcccd(many$x, many$y)
fit_few <- pcccd(few$x, few$y)
t_many <- bench_time("predict many", predict(fit_many, z), runs = 3)
t_few <- bench_time("predict few", predict(fit_few, z), runs = 3)
cat(sprintf(paste("predict 20000 points, 400 classes (%d centres) against 2 (%d centres):",
                  "%.2f s against %.2f s, ratio %.2f (goal: ratio <= 3)\n"),
            sum(lengths(fit_many$index)), sum(lengths(fit_few$index)), t_many, t_few,
            t_many / t_few))
