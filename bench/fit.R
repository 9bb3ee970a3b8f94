# Fit and predict figures for pcccd() on two Gaussian classes, against
# their floors. A benchmark that prints figures, not a test.
#
#   Rscript bench/fit.R          # all the figures below
#   Rscript bench/fit.R small    # only the small and medium fits
#   Rscript bench/fit.R large    # one class of 30000 points
#
# The fit's floor: the products it cannot avoid, as %*% on the augmented
# matrices (per class, its points against themselves; per pair of classes,
# one against the other), and one call of the cover routine per class on
# its n x n distance matrix. Peak memory is the resident high-water mark of
# this process, read right after the large fit (it runs first).

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args) > 0) args[1] else "all"

floor_time <- function(x, y, radius) {
  total <- 0
  aug <- function(a) cbind(a, rowSums(a^2), 1)
  right <- function(a) rbind(-2 * t(a), 1, rowSums(a^2))
  classes <- levels(y)
  for (k in seq_along(classes)) {
    a <- x[y == classes[k], , drop = FALSE]
    total <- total + elapsed(g <- aug(a) %*% right(a))
    rm(g)
    for (other in classes[-seq_len(k)]) {
      b <- x[y == other, , drop = FALSE]
      total <- total + elapsed(g <- aug(a) %*% right(b))
      rm(g)
    }
    dm <- as.matrix(stats::dist(a))
    total <- total + elapsed(quorvel:::cover_pcccd_cpp(nrow(a), dm, radius + numeric(nrow(a))))
    rm(dm)
  }
  total
}

set.seed(1)
if (mode == "large") {
  data <- two_classes(c(a = 30000, b = 3000), 10)
  t_fit <- elapsed(fit <- pcccd(data$x, data$y, progress = TRUE))
  cat(sprintf("classes of 30000 and 3000 points in 10 dimensions: fit %.1f s, peak %.2f GB\n",
              t_fit, peak_gb()))
  quit(save = "no")
}

if (mode == "all") {
  data <- two_classes(c(a = 10000, b = 10000), 10)
  t_fit <- elapsed(fit <- pcccd(data$x, data$y, progress = TRUE))
  peak <- peak_gb()
  cat(sprintf("2 x 10000 points, d = 10: fit %.1f s, %d centres, peak resident memory %.2f GB (goal <= 1.6)\n",
              t_fit, sum(lengths(fit$index)), peak))
  t_floor <- floor_time(data$x, data$y, fit$radii[[1]][1])
  cat(sprintf("  floor %.1f s; fit / floor = %.2f (goal <= 2)\n", t_floor, t_fit / t_floor))
  int_x <- round(10 * data$x)
  t_int <- elapsed(fit_int <- pcccd(int_x, data$y))
  cat(sprintf("  the same on integer-valued data, round(10 * x): fit %.1f s, %d centres\n",
              t_int, sum(lengths(fit_int$index))))
  if (requireNamespace("future.apply", quietly = TRUE)) {
    for (workers in c(2, 4)) {
      oplan <- future::plan(future::multisession, workers = workers)
      # The workers started before the clock does, as a plan set once would.
      invisible(future::value(future::future(NULL)))
      t_par <- elapsed(fit_par <- pcccd(data$x, data$y))
      future::plan(oplan)
      cat(sprintf(paste("  nearest-other pass and classes on %d workers: fit %.1f s, %.2fx as",
                        "fast (goal with 4: >= 2), same fit: %s\n"), workers, t_par,
                  t_fit / t_par, identical(fit_par$radii, fit$radii)))
    }
  }

  new <- two_classes(c(a = 50000, b = 50000), 10)
  t_pred <- elapsed(pred <- predict(fit, new$x))
  t_knn <- elapsed(pred_knn <- class::knn(data$x, new$x, data$y, k = 1))
  cat(sprintf("  predict 100000 points: %.1f s (accuracy %.3f); class::knn k = 1: %.1f s (accuracy %.3f)\n",
              t_pred, mean(pred == new$y), t_knn, mean(pred_knn == new$y)))
  # The prediction's floor: the product of the new points with all centres
  # (augmented by the norms' two columns), in blocks of the size predict()
  # takes.
  centres <- do.call(rbind, fit$centres)
  right <- rbind(t(centres), 1, 1)
  size <- quorvel:::block_rows(nrow(centres), "score")
  t_pred_floor <- elapsed(for (rows in quorvel:::blocks(nrow(new$x), size)) {
    cbind(new$x[rows, , drop = FALSE], 1, 1) %*% right
  })
  cat(sprintf("  predict / floor (%d centres, blocks of %d) = %.2f (goal <= 1.5); knn / predict = %.2f (goal >= 1.15)\n",
              nrow(centres), size, t_pred / t_pred_floor, t_knn / t_pred))
  rm(fit, fit_int, data, new, int_x)
  invisible(gc())
}

small <- two_classes(c(a = 100, b = 100), 5)
for (i in 1:5) pcccd(small$x, small$y)
cat(sprintf("2 x 100 points, d = 5: %.1f ms per fit, median of 50 (goal <= 5)\n",
            median_ms(function() pcccd(small$x, small$y), 50)))

medium <- two_classes(c(a = 2000, b = 2000), 5)
ratios <- replicate(20, {
  t_fit <- elapsed(fit <- pcccd(medium$x, medium$y))
  t_fit / floor_time(medium$x, medium$y, fit$radii[[1]][1])
})
t_medium <- median_ms(function() pcccd(medium$x, medium$y), 20)
cat(sprintf("2 x 2000 points, d = 5: %.0f ms per fit; fit / floor = %.2f, median of 20 (goal <= 3)\n",
            t_medium, stats::median(ratios)))
