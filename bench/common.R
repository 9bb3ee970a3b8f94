# Helpers shared by the benchmark scripts: timing and memory, simulated
# data, and the accuracy measures of the comparison scripts. Each script
# sources this file from beside itself:
#
#   script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
#   source(file.path(dirname(script), "common.R"))

suppressPackageStartupMessages(library(quorvel))
options(quorvel.progress = FALSE)

elapsed <- function(expr) system.time(expr)[["elapsed"]]
median_ms <- function(f, runs) 1e3 * stats::median(replicate(runs, elapsed(f())))

# The resident high-water mark of this process, in GB.
peak_gb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024^2
}

# Two Gaussian classes of `sizes` points in d dimensions, the second shifted
# by `shift` in every coordinate.
two_classes <- function(sizes, d, shift = 1, labels = names(sizes)) {
  if (is.null(labels)) labels <- c("major", "minor")
  x <- rbind(matrix(rnorm(sizes[1] * d), ncol = d),
             matrix(rnorm(sizes[2] * d, mean = shift), ncol = d))
  list(x = x, y = factor(rep(labels, sizes), levels = labels))
}

# The mean of the classes' recalls.
balanced <- function(pred, truth) mean(tapply(pred == truth, truth, mean))

# (true positive rate + true negative rate) / 2 of hard labels.
hard_auc <- function(pred, truth, positive) {
  pos <- truth == positive
  (mean(pred[pos] == positive) + mean(pred[!pos] != positive)) / 2
}

# The area under the ROC curve of a score for the positive class (the
# Mann-Whitney statistic, ties counted half).
roc_auc <- function(score, truth, positive) {
  pos <- truth == positive
  r <- rank(score)
  (sum(r[pos]) - sum(pos) * (sum(pos) + 1) / 2) / (sum(pos) * sum(!pos))
}

# kNN at its best k by leave-one-out hard-label AUC on the training data:
# the predicted labels and the vote share of the positive class.
knn_best <- function(train_x, train_y, test_x, positive, ks = c(1, 3, 5, 7, 9, 15, 25)) {
  cv <- vapply(ks, function(k) {
    hard_auc(class::knn.cv(train_x, train_y, k = k), train_y, positive)
  }, 0)
  k <- ks[which.max(cv)]
  pred <- class::knn(train_x, test_x, train_y, k = k, prob = TRUE)
  votes <- attr(pred, "prob")
  list(k = k, class = pred, prob = ifelse(pred == positive, votes, 1 - votes))
}
