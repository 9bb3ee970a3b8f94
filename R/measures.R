# The measures cross-validation reports, from held-out classes and
# probabilities. Each takes the true classes (a factor with every level),
# the probabilities (a matrix with a column per level) and the predicted
# level numbers, and is larger when better.

# The built-in measures: their labels, whether they depend on the
# probabilities only through their order for each class (`rank`), so that
# for two classes the class weights cannot change them, and whether they
# read the probabilities at all (`prob`) rather than the classes only.
builtin_measures <- function() {
  list(
    balanced_accuracy = list(label = "balanced accuracy", rank = FALSE, prob = FALSE,
                             fun = function(truth, prob, predicted) {
                               balanced_accuracy(predicted, truth)
                             }),
    roc_auc = list(label = "ROC AUC", rank = TRUE, prob = TRUE,
                   fun = function(truth, prob, predicted) multiclass_auc(prob, truth)),
    pr_auc = list(label = "PR AUC", rank = TRUE, prob = TRUE,
                  fun = function(truth, prob, predicted) pr_auc(prob, truth)),
    g_mean = list(label = "G-mean", rank = FALSE, prob = FALSE,
                  fun = function(truth, prob, predicted) g_mean(predicted, truth)),
    f1 = list(label = "F1", rank = FALSE, prob = FALSE,
              fun = function(truth, prob, predicted) f1(predicted, truth))
  )
}

# The measure named or given by `measure`: a built-in name (or a unique
# abbreviation), a function f(truth, prob), or a one-element named list of
# such a function, which names its column.
check_measure <- function(measure) {
  builtin <- builtin_measures()
  if (is.function(measure)) measure <- list(measure = measure)
  if (is.list(measure)) {
    bad <- length(measure) != 1 || !is.function(measure[[1]]) || is.null(names(measure)) ||
      !nzchar(names(measure)) || names(measure) %in% c(names(builtin), "centres", "pooled")
    if (bad) {
      abort("`measure` must be the name of a measure, a function(truth, prob), or a list ",
            "naming one such function by a name of its own")
    }
    f <- measure[[1]]
    return(list(name = names(measure), label = names(measure), rank = FALSE, prob = TRUE,
                custom = TRUE,
                fun = function(truth, prob, predicted) custom_measure(f, truth, prob)))
  }
  name <- check_choice(measure, names(builtin), "measure")
  c(list(name = name, custom = FALSE), builtin[[name]])
}

custom_measure <- function(f, truth, prob) {
  value <- f(truth, prob)
  # A plain NA is logical in R; it means a measure that cannot be computed.
  if (is.logical(value) && length(value) == 1 && is.na(value)) return(NA_real_)
  if (!is.numeric(value) || length(value) != 1) {
    abort("`measure` must return a single number (it returned ",
          paste(class(value), collapse = "/"), " of length ", length(value), ")")
  }
  as.double(value)
}

measure_label <- function(measure) {
  builtin <- builtin_measures()
  if (measure %in% names(builtin)) builtin[[measure]]$label else measure
}

# The fraction of each class present in `truth` predicted as itself
# (`predicted` holds level numbers).
class_recalls <- function(predicted, truth) {
  k <- nlevels(truth)
  sizes <- tabulate(truth, k)
  right <- tabulate(as.integer(truth)[predicted == as.integer(truth)], k)
  right[sizes > 0] / sizes[sizes > 0]
}

# The mean of the recalls; for two classes (TPR + TNR) / 2, the "AUC of hard
# labels" of the CCCD literature.
balanced_accuracy <- function(predicted, truth) mean(class_recalls(predicted, truth))

# The geometric mean of the recalls.
g_mean <- function(predicted, truth) {
  recalls <- class_recalls(predicted, truth)
  prod(recalls)^(1 / length(recalls))
}

# F1 of the second level for two classes; for more, the mean over the
# classes present in `truth` of each class's F1 against the rest.
f1 <- function(predicted, truth) {
  one <- function(k) {
    tp <- sum(predicted == k & as.integer(truth) == k)
    denominator <- sum(predicted == k) + sum(as.integer(truth) == k)
    if (denominator == 0) NA_real_ else 2 * tp / denominator
  }
  if (nlevels(truth) == 2) return(one(2L))
  mean(vapply(which(tabulate(truth, nlevels(truth)) > 0), one, 0))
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

# Average precision of `score` for `pos`: the sum over the distinct
# thresholds, from the highest, of the gain in recall times the precision
# there, with tied scores taken together.
average_precision <- function(score, pos) {
  if (!any(pos)) return(NA_real_)
  o <- order(score, decreasing = TRUE)
  s <- score[o]
  last <- c(s[-1] != s[-length(s)], TRUE)  # the end of each group of ties
  tp <- cumsum(pos[o])[last]
  seen <- which(last)
  recall <- tp / sum(pos)
  precision <- tp / seen
  sum(diff(c(0, recall)) * precision)
}

# The PR AUC: for two classes the average precision of the second class's
# probability; for more, the mean over the classes present of each one's
# average precision against the rest.
pr_auc <- function(prob, truth) {
  if (nlevels(truth) == 2) return(average_precision(prob[, 2], as.integer(truth) == 2))
  present <- which(tabulate(truth, nlevels(truth)) > 0)
  mean(vapply(present, function(k) average_precision(prob[, k], as.integer(truth) == k), 0))
}
