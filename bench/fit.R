# Fit and predict figures for pcccd() on two Gaussian classes in 10
# dimensions, against their floors.
#
#   Rscript bench/fit.R          # 2 x 10000 points: fit, memory, predict
#   Rscript bench/fit.R large    # one class of 30000 points
#
# The fit's floor, per class: one tcrossprod() of its points and one call of
# the cover routine on its n x n distance matrix. Peak memory is the resident
# high-water mark of this process, read right after the fit (it runs first).

suppressPackageStartupMessages(library(quorvel))

args <- commandArgs(trailingOnly = TRUE)
large <- length(args) > 0 && args[1] == "large"

peak_gb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024^2
}
elapsed <- function(expr) system.time(expr)[["elapsed"]]

set.seed(1)
sizes <- if (large) c(a = 30000, b = 3000) else c(a = 10000, b = 10000)
d <- 10
x <- rbind(matrix(rnorm(sizes[1] * d), ncol = d),
           matrix(rnorm(sizes[2] * d, mean = 1), ncol = d))
y <- factor(rep(names(sizes), sizes))

t_fit <- elapsed(fit <- pcccd(x, y, progress = TRUE))
peak <- peak_gb()
cat(sprintf("classes of %s points in %d dimensions\n",
            paste(sizes, collapse = " and "), d))
cat(sprintf("fit: %.1f s, %d centres, peak resident memory %.2f GB (one class matrix %.2f GB)\n",
            t_fit, sum(lengths(fit$index)), peak, max(sizes)^2 * 8 / 1024^3))
print(fit)

if (!large) {
  t_floor <- 0
  for (cls in levels(y)) {
    a <- x[y == cls, ]
    t_floor <- t_floor + elapsed(g <- tcrossprod(a))
    rm(g)
    dm <- as.matrix(dist(a))
    radii <- unlist(fit$radii)[1] + numeric(nrow(a))  # any radii: time only
    t_floor <- t_floor + elapsed(quorvel:::cover_pcccd_cpp(nrow(a), dm, radii))
    rm(dm)
    invisible(gc())
  }
  cat(sprintf("floor: %.1f s; fit / floor = %.2f (goal <= 3)\n", t_floor, t_fit / t_floor))

  new_x <- rbind(matrix(rnorm(50000 * d), ncol = d), matrix(rnorm(50000 * d, mean = 1), ncol = d))
  new_y <- rep(levels(y), each = 50000)
  t_pred <- elapsed(pred <- predict(fit, new_x))
  t_knn <- elapsed(pred_knn <- class::knn(x, new_x, y, k = 1))
  cat(sprintf("predict 100000 points: %.1f s (accuracy %.3f); class::knn k = 1: %.1f s (accuracy %.3f)\n",
              t_pred, mean(pred == new_y), t_knn, mean(pred_knn == new_y)))
}
