# Fit figures for rwcccd() on overlapping Gaussian classes. A benchmark that
# prints figures, not a test.
#
#   Rscript bench/rwcccd.R          # 1433 vs 51 in 8 dimensions, 2 x 2000
#   Rscript bench/rwcccd.R large    # 2 x 5000, with peak memory (run alone)
#   Rscript bench/rwcccd.R ten      # 10,000 points 10 : 1 against pcccd() (run alone)
#   Rscript bench/rwcccd.R --before=LIBRARY   # also the build in LIBRARY

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
args <- grep("^--", commandArgs(trailingOnly = TRUE), value = TRUE, invert = TRUE)
report <- function(label, data, goal) {
  t <- bench_time(label, fit <- rwcccd(data$x, data$y, scale = FALSE), runs = 3)
  cat(sprintf("%s: fit %.2f s, %s centres (goal: %s)\n", label, t,
              paste(lengths(fit$index), collapse = " + "), goal))
}

set.seed(1)
if (length(args) > 0 && args[1] == "ten") {
  # The scale where a user would compare it with pcccd() on the same data.
  data <- two_classes(c(9091, 909), 10, 1)
  t_p <- bench_time("pcccd, 10,000 points", pcccd(data$x, data$y, scale = FALSE))
  t_rw <- bench_time("rwcccd, 10,000 points", fit <- rwcccd(data$x, data$y, scale = FALSE))
  cat(sprintf("10,000 points, d = 10, 10 : 1: pcccd %.2f s, rwcccd %.2f s (%s centres): %.1fx (goal: at most 10x)\n",
              t_p, t_rw, paste(lengths(fit$index), collapse = " + "), t_rw / t_p))
  if (!is.null(before_times)) {
    cat(sprintf("  before: %.1fx\n", before_times[["rwcccd, 10,000 points"]] /
                  before_times[["pcccd, 10,000 points"]]))
  }
  cat(sprintf("peak resident memory %.2f GB (goal < 8)\n", peak_gb()))
} else if (length(args) > 0 && args[1] == "large") {
  report("2 x 5000 points, d = 5", two_classes(c(5000, 5000), 5, 1), "at most 10 s")
  cat(sprintf("peak resident memory %.2f GB (goal < 2)\n", peak_gb()))
} else {
  report("1484 points, 8 features, 1433 vs 51", two_classes(c(1433, 51), 8, 0.7), "at most 1 s")
  report("2 x 2000 points, d = 5", two_classes(c(2000, 2000), 5, 1), "at most 15 s")
}
