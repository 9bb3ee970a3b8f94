# Prediction at scale against a random forest, on one core: a default
# ensemble_cccd() fitted on 2 x 200,000 points (d = 10; N(0, I) against
# N(0.5, I)) predicts 200,000 new points, against ranger with 100 trees
# grown on the same points (one thread). Goal: no slower than ranger. Also
# where the ensemble's time goes (Rprof), and the floors that its members'
# products alone set and (with RANN) a k-d tree's search. A benchmark that
# prints figures, not a test; needs ranger. About 8 minutes, most of it
# growing the forest and predicting.
#
#   Rscript bench/predict.R
#   Rscript bench/predict.R knobs   # what fewer centres buy, 2 x 50,000 points

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

# A prediction costs the points times the members' centres: what the
# arguments that lower the centres trade in time and accuracy, on 2 x 50,000
# points of the same two classes (20,000 new ones), one core.
if ("knobs" %in% commandArgs(trailingOnly = TRUE)) {
  set.seed(5)
  d <- 10
  n <- 5e4
  train <- two_classes(c(a = n, b = n), d, 0.5)
  x <- train$x
  y <- train$y
  test <- two_classes(c(a = 1e4, b = 1e4), d, 0.5)
  new <- test$x
  truth <- test$y
  variants <- list("defaults" = list(), "members = 50" = list(members = 50),
                   "sample_size = 500" = list(sample_size = 500),
                   "sample_size = 250" = list(sample_size = 250))
  for (name in names(variants)) {
    set.seed(1)
    t_fit <- elapsed(fit <- do.call(ensemble_cccd, c(list(x, y), variants[[name]])))
    for (prop in if (name == "defaults") c(1, 0.9) else 1) {
      t_pred <- elapsed(prob <- predict(fit, new, type = "prob", proportion = prop))
      cls <- factor(colnames(prob)[max.col(prob, "first")], levels = levels(y))
      cut <- if (prop < 1) quorvel:::fit_prefix(fit, prop) else fit
      centres <- mean(vapply(cut$members, function(m) sum(lengths(m$index)), 0))
      cat(sprintf("%-38s fit %4.1f s, predict %4.1f s, %4.0f centres a member, BA %.4f, AUC %.4f\n",
                  paste0(name, if (prop < 1) ", predicted at proportion 0.9"), t_fit, t_pred,
                  centres, balanced(cls, truth), roc_auc(prob[, "b"], truth, "b")))
    }
  }
  quit(save = "no")
}

if (!requireNamespace("ranger", quietly = TRUE)) stop("bench/predict.R needs ranger", call. = FALSE)

set.seed(5)
d <- 10
n <- 2e5
train <- two_classes(c(a = n, b = n), d, 0.5)
x <- train$x
y <- train$y
new <- two_classes(c(a = n / 2, b = n / 2), d, 0.5)$x

t_fit <- elapsed(fit <- ensemble_cccd(x, y))
centres <- vapply(fit$members, function(m) sum(lengths(m$index)), 0)
profile <- tempfile()
Rprof(profile, interval = 0.02)
t_pred <- elapsed(prob <- predict(fit, new, type = "prob"))
Rprof(NULL)
shares <- summaryRprof(profile)$by.self
shares <- shares[order(-shares$self.pct), ][1:4, ]
cat(sprintf(paste("ensemble: fit %.1f s (%d members, %.0f centres each on average, %d features",
                  "each); predict 200,000 points %.1f s\n"),
            t_fit, length(fit$members), mean(centres), length(fit$columns[[1]]), t_pred))
cat("  where the time goes:",
    paste(sprintf("%s %.0f%%", rownames(shares), shares$self.pct), collapse = ", "), "\n")

# The floor of the product: each member's new points (with their squared
# norms and a 1) times its centres, in blocks as predict() runs them.
t_floor <- elapsed(for (m in seq_along(fit$members)) {
  k <- length(fit$columns[[m]]) + 2
  right <- matrix(runif(k * centres[m]), k)
  for (rows in split(seq_len(nrow(new)), ceiling(seq_len(nrow(new)) / 1250))) {
    invisible(matrix(runif(1), length(rows), k) %*% right)
  }
})
cat(sprintf("  the members' products alone: %.1f s\n", t_floor))

# The floor of a tree search instead (with RANN, where installed): each
# member's plain nearest centre of each class for 200,000 points of its
# kind (its centres, jittered by their spread), by a k-d tree. The least
# scaled distance needs at least that search, and more neighbours.
if (requireNamespace("RANN", quietly = TRUE)) {
  t_tree <- elapsed(for (m in seq_along(fit$members)) {
    for (own in fit$members[[m]]$centres) {
      spread <- matrixStats::colSds(own)
      z <- own[sample.int(nrow(own), nrow(new), replace = TRUE), , drop = FALSE] +
        matrix(stats::rnorm(nrow(new) * ncol(own)), ncol = ncol(own)) * rep(spread, each = nrow(new))
      invisible(RANN::nn2(own, z, k = 1))
    }
  })
  cat(sprintf("  a k-d tree's nearest centre alone (RANN): %.1f s\n", t_tree))
}

frame <- as.data.frame(x)
t_forest <- elapsed(forest <- ranger::ranger(x = frame, y = y, num.trees = 100,
                                             probability = TRUE, num.threads = 1))
t_forest_pred <- elapsed(predict(forest, as.data.frame(new), num.threads = 1))
cat(sprintf(paste("ranger, 100 trees: grown in %.1f s; predict 200,000 points %.1f s;",
                  "the ensemble takes %.1fx its time (goal <= 1)\n"),
            t_forest, t_forest_pred, t_pred / t_forest_pred))
