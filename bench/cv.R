# Cross-validation figures for cv_cccd(), sequential, against plain pcccd()
# fits on the same folds, and the cost of tuning the class weights. A
# benchmark that prints figures, not a test.
#
#   Rscript bench/cv.R
#   Rscript bench/cv.R workers   # also on min(8, cores) workers
#   Rscript bench/cv.R tabular   # the ensemble's default grid on real tabular sets

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

# The ensemble's default grid against one untuned fit on four of the real
# tabular sets (bench/tabular-sets.R, 2000 rows each, through the formula),
# with the share of the grid's time spent collecting garbage: on data with
# many ties the candidates the scoring measures, and so what it allocates,
# grow. Needs the packages of `Rscript tools/install-deps.R --bench`.
if ("tabular" %in% commandArgs(trailingOnly = TRUE)) {
  source(file.path(dirname(script), "tabular-sets.R"))
  sets <- tabular_sets()
  for (name in c("spam (kernlab)", "car insurance claims (insuranceData)",
                 "arrests, not released (carData)", "diabetes (NHANES)")) {
    data <- data.frame(sets[[name]]$x, .y = sets[[name]]$y)
    set.seed(1)
    t_fit <- stats::median(replicate(3, elapsed(ensemble_cccd(.y ~ ., data = data))))
    set.seed(2)
    folds <- cv_cccd(.y ~ ., data = data, method = "ensemble_cccd")$folds[, 1]
    gc_before <- gc.time()[[1]]
    t_grid <- elapsed(cv_cccd(.y ~ ., data = data, method = "ensemble_cccd", folds = folds))
    cat(sprintf("%s: one fit %.2f s; default grid %.2f s, %.1fx one fit (goal <= 8), %.0f%% of it collecting garbage\n",
                name, t_fit, t_grid, t_grid / t_fit, 100 * (gc.time()[[1]] - gc_before) / t_grid))
  }
  quit(save = "no")
}

# The default tau x proportion grid, without gamma (40 rows).
fit_grid <- list(tau = (1:10) / 10, proportion = c(0.8, 0.9, 0.95, 1))

# 5-fold CV over the 40-point tau x proportion grid, and 5 plain fits with
# the default parameters on the same training folds: medians of 5 (one run
# of a case this small is mostly noise).
against_plain <- function(x, y, label, goal) {
  set.seed(1)
  cv <- cv_cccd(x, y, grid = fit_grid)
  folds <- cv$folds[, 1]
  t_cv <- stats::median(replicate(5, elapsed(cv_cccd(x, y, grid = fit_grid, folds = folds))))
  t_plain <- stats::median(replicate(5, elapsed(for (k in 1:5) pcccd(x[folds != k, ],
                                                                      y[folds != k]))))
  cat(sprintf("%s: cv_cccd %.2f s, 5 plain fits %.2f s, ratio %.2f (goal: %s)\n",
              label, t_cv, t_plain, t_cv / t_plain, goal))
  cat(sprintf("  best %s, balanced accuracy %.3f\n",
              paste(names(cv$best), cv$best, sep = " = ", collapse = ", "),
              max(cv$results$balanced_accuracy)))
  invisible(folds)
}

# The default grid, with gamma in 0, 0.05, ..., 1 (840 rows), against the
# same tau x proportion grid without it, on the same folds: medians of 3.
with_gamma <- function(x, y, folds, goal) {
  t_without <- stats::median(replicate(3, elapsed(cv_cccd(x, y, grid = fit_grid, folds = folds))))
  t_with <- stats::median(replicate(3, elapsed(cv <- cv_cccd(x, y, folds = folds))))
  cat(sprintf("  with gamma (840 rows) %.2f s, without (40 rows) %.2f s, ratio %.2f (goal: %s)\n",
              t_with, t_without, t_with / t_without, goal))
}

set.seed(2)
data <- two_classes(c(a = 2000, b = 2000), 5)
folds <- against_plain(data$x, data$y, "2 x 2000 points, d = 5", "ratio <= 3")
with_gamma(data$x, data$y, folds, "ratio <= 1.3")

# Features with two decimals, as in the yeast data sets: own points often at
# exactly the distance of the nearest other point, so that some tau < 1
# catch differently and their classes get covers of their own.
set.seed(3)
data <- two_classes(c(a = 1433, b = 51), 8, 0.7)
data$x <- round(data$x, 2)
invisible(against_plain(data$x, data$y, "1433 : 51 points, 8 features with 2 decimals",
                        "ratio <= 3"))

# 208 points with 60 features, as in the sonar data.
data <- two_classes(c(M = 111, R = 97), 60, 0.3)
invisible(against_plain(data$x, data$y, "208 points, 60 features", "at most 1 s"))

# Many classes: mlbench's Glass with its 6 classes against the same points as
# 2 (building windows, types 1 and 2, against the rest), the default grid:
# the measures that take every pair of classes only when asked for.
if (requireNamespace("mlbench", quietly = TRUE)) {
  glass <- get(utils::data("Glass", package = "mlbench", envir = environment()))
  glass_x <- as.matrix(glass[1:9])
  two <- factor(ifelse(glass$Type %in% c("1", "2"), "building", "rest"))
  t_six <- bench_time("Glass, 6 classes", {
    set.seed(1)
    cv_cccd(glass_x, glass$Type, scale = TRUE)
  }, runs = 3)
  t_two <- bench_time("Glass, 2 classes", {
    set.seed(1)
    cv_cccd(glass_x, two, scale = TRUE)
  }, runs = 3)
  cat(sprintf("Glass, default grid: 6 classes %.2f s, 2 classes %.2f s, ratio %.2f (goal <= 2)\n",
              t_six, t_two, t_six / t_two))
}

# The ensemble: cv_cccd() with its default grid (combine x proportion x
# gamma, 168 rows) and with one row, against one untuned fit on all the rows
# and against its 5 folds fitted and predicted by hand: 2000 : 200 points,
# d = 10; medians of 3.
set.seed(6)
data <- two_classes(c(a = 2000, b = 200), 10)
t_fit <- stats::median(replicate(3, elapsed(ensemble_cccd(data$x, data$y))))
set.seed(7)
cv <- cv_cccd(data$x, data$y, method = "ensemble_cccd")
t_grid <- stats::median(replicate(3, elapsed(cv_cccd(data$x, data$y, method = "ensemble_cccd",
                                                     folds = cv$folds[, 1]))))
one_row <- list(features = 0.5, combine = "mean", tau = 1, proportion = 1, gamma = 0)
t_row <- stats::median(replicate(3, elapsed(cv_cccd(data$x, data$y, method = "ensemble_cccd",
                                                    grid = one_row, folds = cv$folds[, 1]))))
t_hand <- stats::median(replicate(3, elapsed(for (k in 1:5) {
  train <- cv$folds[, 1] != k
  predict(ensemble_cccd(data$x[train, ], data$y[train]), data$x[!train, ], type = "prob")
})))
cat(sprintf(paste("ensemble, 2000 : 200 points, d = 10: one fit %.2f s; default grid (%d rows)",
                  "%.2f s, %.1fx one fit (goal <= 8); one row %.2f s, %.2fx its folds by hand",
                  "(%.2f s; goal <= 1.5)\n"), t_fit, nrow(cv$results), t_grid, t_grid / t_fit,
            t_row, t_row / t_hand, t_hand))

# On min(8, cores) workers: cv_cccd() of P-CCCD on 2 x 2000 points (5 folds
# x 2 repeats, the default grid) and of the ensemble on 2000 : 200 points
# (5 folds, its default grid), against sequential runs on the same folds;
# medians of 3, the workers started before the clock does.
if ("workers" %in% commandArgs(trailingOnly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
  workers <- min(8L, parallel::detectCores())
  set.seed(4)
  cases <- list(
    list(label = "P-CCCD, 2 x 3000 points, d = 5, 5 folds",
         data = two_classes(c(a = 3000, b = 3000), 5), args = list(folds = 5)),
    list(label = "P-CCCD, 2 x 2000 points, d = 5, 5 x 2 folds",
         data = two_classes(c(a = 2000, b = 2000), 5), args = list(folds = 5, repeats = 2)),
    list(label = "ensemble, 2000 : 200 points, d = 10, 5 folds",
         data = two_classes(c(a = 2000, b = 200), 10),
         args = list(method = "ensemble_cccd", folds = 5,
                     grid = list(features = c(0.5, 1), combine = "mean"))))
  for (case in cases) {
    run <- function() {
      set.seed(5)
      do.call(cv_cccd, c(list(case$data$x, case$data$y), case$args))
    }
    t_seq <- stats::median(replicate(3, elapsed(seq_cv <<- run())))
    oplan <- future::plan(future::multisession, workers = workers)
    invisible(future::value(future::future(NULL)))
    t_par <- stats::median(replicate(3, elapsed(par_cv <<- run())))
    # What each job carries: the least future.globals.maxSize, in copies of
    # the features, under which the run goes through.
    fits_under <- function(times) {
      old <- options(future.globals.maxSize = times * as.numeric(object.size(case$data$x)))
      on.exit(options(old))
      tryCatch({
        run()
        TRUE
      }, error = function(e) FALSE)
    }
    carried <- Filter(fits_under, c(1.25, 1.5, 2, 3, 4, 8, 16, 32))[1]
    future::plan(oplan)
    cat(sprintf(paste("%s: %.2f s sequential, %.2f s on %d workers, %.2fx (goal >= 2.5),",
                      "same results: %s; jobs carry at most %s x the features (goal <= 2);",
                      "%d cores here\n"), case$label, t_seq, t_par, workers,
                t_seq / t_par, identical(seq_cv$results, par_cv$results),
                if (is.null(carried)) "> 32" else format(carried), parallel::detectCores()))
  }
}
