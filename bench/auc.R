# Accuracy measures shared by the comparison scripts, for a two-class
# problem with `positive` the class of interest.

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
