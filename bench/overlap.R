# Real data sets with overlapping and imbalanced classes, shipped with R's
# recommended packages: 5 x 2 cross-validation (five repeats of a stratified
# 2-fold split) of the balanced accuracy of P-CCCD, RW-CCCD, P-CCCD with its
# class weights' gamma tuned by cv_cccd() on the training half, ensembles of
# 50 P-CCCDs (all features, and half of them per member), kNN (class::knn,
# k chosen among 1, 3, 5, 7, 9, 15, 25 by leave-one-out on the training
# half) and a random forest (ranger, 500 trees) whose probability threshold
# is the training half's minority share (skipped without ranger). Features
# are standardised with the training half's means and standard deviations.
# A benchmark that prints figures, not a test.
#
#   Rscript bench/overlap.R      (writes bench/overlap.csv)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

data_sets <- list(
  "Pima (MASS, 355 : 177)" = local({
    d <- rbind(MASS::Pima.tr, MASS::Pima.te)
    list(x = as.matrix(d[setdiff(names(d), "type")]), y = d$type)
  }),
  "kyphosis (rpart, 64 : 17)" = local({
    d <- rpart::kyphosis
    list(x = as.matrix(d[c("Age", "Number", "Start")]), y = d$Kyphosis)
  }),
  "birthwt (MASS, 130 : 59)" = local({
    d <- MASS::birthwt
    list(x = as.matrix(d[c("age", "lwt", "race", "smoke", "ptl", "ht", "ui", "ftv")]),
         y = factor(d$low, labels = c("normal", "low")))
  }),
  "glass, vehicle windows vs rest (MASS::fgl, 197 : 17)" = local({
    d <- MASS::fgl
    list(x = as.matrix(d[setdiff(names(d), "type")]),
         y = factor(ifelse(d$type == "Veh", "Veh", "rest"), levels = c("rest", "Veh")))
  }),
  "biopsy (MASS, 444 : 239)" = local({
    d <- stats::na.omit(MASS::biopsy)
    list(x = as.matrix(d[paste0("V", 1:9)]), y = d$class)
  })
)

# A random forest whose threshold on the minority's probability is the
# minority's share of the training points.
forest_balanced <- function(tr_x, tr_y, te_x, te_y) {
  if (!requireNamespace("ranger", quietly = TRUE)) return(NA_real_)
  minority <- names(which.min(table(tr_y)))
  forest <- ranger::ranger(x = tr_x, y = tr_y, probability = TRUE, num.trees = 500)
  prob <- predict(forest, te_x)$predictions[, minority]
  majority <- setdiff(levels(tr_y), minority)
  pred <- factor(ifelse(prob > mean(tr_y == minority), minority, majority), levels(tr_y))
  balanced(pred, te_y)
}

set.seed(2026)
rows <- list()
cat("5 x 2 cross-validation, mean balanced accuracy (sd over the 10 halves)\n\n")
for (name in names(data_sets)) {
  x <- data_sets[[name]]$x
  y <- droplevels(data_sets[[name]]$y)
  scores <- NULL
  for (r in 1:5) {
    half <- integer(length(y))
    for (cls in levels(y)) {
      i <- which(y == cls)
      half[i] <- sample(rep_len(1:2, length(i)))
    }
    for (h in 1:2) {
      tr <- half != h
      centre <- colMeans(x[tr, , drop = FALSE])
      spread <- apply(x[tr, , drop = FALSE], 2, stats::sd)
      spread[spread == 0] <- 1
      tr_x <- scale(x[tr, , drop = FALSE], centre, spread)
      te_x <- scale(x[!tr, , drop = FALSE], centre, spread)
      tuned <- cv_cccd(tr_x, y[tr], grid = list(gamma = (0:20) / 20), folds = 5)
      scores <- rbind(scores, c(
        pcccd = balanced(predict(pcccd(tr_x, y[tr]), te_x), y[!tr]),
        rwcccd = balanced(predict(rwcccd(tr_x, y[tr]), te_x), y[!tr]),
        pcccd_tuned = balanced(predict(tuned$fit, te_x), y[!tr]),
        ensemble = balanced(predict(ensemble_cccd(tr_x, y[tr]), te_x), y[!tr]),
        ensemble_half = balanced(predict(ensemble_cccd(tr_x, y[tr], features = 0.5), te_x), y[!tr]),
        knn = balanced(knn_best(tr_x, y[tr], te_x, levels(y)[2])$class, y[!tr]),
        forest = forest_balanced(tr_x, y[tr], te_x, y[!tr])))
    }
  }
  cells <- sprintf("%.3f (%.3f)", colMeans(scores), apply(scores, 2, stats::sd))
  cat(name, "\n", paste(sprintf("  %-14s %s", colnames(scores), cells), collapse = "\n"), "\n")
  rows[[name]] <- data.frame(data = name, t(colMeans(scores)),
                             t(stats::setNames(apply(scores, 2, stats::sd),
                                               paste0(colnames(scores), "_sd"))))
}
dir <- if (dir.exists("bench")) "bench" else "."
utils::write.csv(do.call(rbind, rows), file.path(dir, "overlap.csv"), row.names = FALSE)
