# Public data sets with imbalanced classes that R users can load (mlbench,
# MASS, rpart; one-vs-rest splits of multiclass sets, the large ones
# subsampled to 2000 stratified points): 5 x 2 cross-validation with
# stratified halves, the same halves for every method, of
# * ensemble_cccd() with its defaults, and with 0.3's (every feature,
#   unscaled, members averaged, all of the smallest class in each member);
# * a random forest (ranger, 500 trees) whose threshold on the minority's
#   probability is the training minority share, and one grown on balanced
#   bootstrap samples (sample.fraction equal per class at the minority's
#   size, threshold 0.5).
# Balanced accuracy (BA) and ROC AUC (the minority positive) per set and
# their means, over all sets and over the six most imbalanced, the wins per
# set, and the time per method. A benchmark that prints figures, not a test;
# needs mlbench and ranger. About 10 minutes on 2 cores.
#
#   Rscript bench/benchmarks.R            (writes bench/benchmarks.csv)
#   Rscript bench/benchmarks.R quick      (one repeat of the 2 halves)
#   Rscript bench/benchmarks.R levers     (also the cascade and smaller
#                                          samples; writes benchmarks-levers.csv)
#   Rscript bench/benchmarks.R features   (also the feature levers one at a
#                                          time; writes benchmarks-features.csv)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
source(file.path(dirname(script), "compare.R"))
source(file.path(dirname(script), "data-sets.R"))
args <- commandArgs(trailingOnly = TRUE)
for (pkg in c("mlbench", "ranger")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("bench/benchmarks.R needs ", pkg, call. = FALSE)
}

methods <- c(list(
  "ensemble, defaults" = ensemble_method_with(),
  "ensemble, 0.3's defaults" = function(tr_x, tr_y, te_x) {
    ensemble_method_with(features = 1, scale = FALSE, combine = "mean", skewed = "none",
                         duplicates = "keep", sharpness = 1,
                         sample_size = min(table(tr_y)))(tr_x, tr_y, te_x)
  }
), forest_methods())

# The levers tried beyond the defaults: the cascade, and the smaller
# samples that out-of-bag estimates need (every class left out of some
# members).
if ("levers" %in% args) {
  sample_share <- function(share) {
    function(tr_x, tr_y, te_x) {
      ensemble_method_with(sample_size = ceiling(share * min(table(tr_y))))(tr_x, tr_y, te_x)
    }
  }
  methods <- c(methods, list(
    "ensemble, cascade" = ensemble_method_with(sampling = "cascade"),
    "ensemble, cascade, vote" = ensemble_method_with(sampling = "cascade", combine = "vote"),
    "ensemble, 0.8 of the smallest" = sample_share(0.8),
    "ensemble, 0.632 of the smallest" = sample_share(0.632)
  ))
}
# The feature levers, one at a time (see bench/compare.R).
if ("features" %in% args) {
  methods <- c(methods, feature_levers())
}

repeats <- if ("quick" %in% args) 1 else 5
results <- compare_methods(data_sets(), methods, repeats)
if (!("quick" %in% args)) {
  csv <- if ("levers" %in% args) "benchmarks-levers.csv" else
    if ("features" %in% args) "benchmarks-features.csv" else "benchmarks.csv"
  utils::write.csv(results, file.path(dirname(script), csv), row.names = FALSE)
}
