# The measures cross-validation reports, from held-out classes and
# probabilities.

measure_label <- function(measure) {
  c(balanced_accuracy = "balanced accuracy", roc_auc = "ROC AUC")[[measure]]
}

# The mean over the classes present in `truth` of the fraction of the class
# predicted as itself (`predicted` holds level numbers).
balanced_accuracy <- function(predicted, truth) {
  present <- which(tabulate(truth, nlevels(truth)) > 0)
  mean(vapply(present, function(k) mean(predicted[truth == levels(truth)[k]] == k), 0))
}

# Mann-Whitney form of the AUC of `score` for telling `pos` from the rest
# (ties count half), in doubles: the counts' products exceed the integers'
# range from about 46,000 points of each kind.
pairwise_auc <- function(score, pos) {
  r <- rank(score)
  n1 <- as.double(sum(pos))
  n0 <- length(pos) - n1
  (sum(r[pos]) - n1 * (n1 + 1) / 2) / (n1 * n0)
}

# The ROC AUC: for two classes of the second class's probability; for more,
# Hand and Till's mean over class pairs of (A(i | j) + A(j | i)) / 2, with
# A(i | j) the AUC of the probability of i among the points of i and j.
multiclass_auc <- function(prob, truth) {
  present <- which(tabulate(truth, nlevels(truth)) > 0)
  if (length(present) < 2) return(NA_real_)
  if (nlevels(truth) == 2) return(pairwise_auc(prob[, 2], as.integer(truth) == 2))
  pairs <- utils::combn(present, 2)
  mean(apply(pairs, 2, function(ij) {
    at <- as.integer(truth) %in% ij
    cls <- as.integer(truth)[at]
    (pairwise_auc(prob[at, ij[1]], cls == ij[1]) + pairwise_auc(prob[at, ij[2]], cls == ij[2])) / 2
  }))
}
