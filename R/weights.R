# Class weights in the decision: a weight w_k > 0 divides class k's score,
# so the predicted class is the one with the smallest s_k / w_k and the
# probabilities come from the weighted scores. The cover itself never
# changes.

# The weights of `classes` from `class_weights`: a named positive vector
# (one per class, in any order), or a single number gamma, for
# w_k = (n_max / n_k)^gamma with `counts` the class sizes n_k of the data
# the fit was trained on. Returns the named weights and gamma (NULL when the
# weights were given by class).
resolve_class_weights <- function(class_weights, classes, counts, name = "class_weights") {
  if (is.numeric(class_weights) && length(class_weights) == 1 && is.null(names(class_weights))) {
    gamma <- check_range(class_weights, name, gamma_range)
    return(list(weights = gamma_weights(counts, gamma, classes), gamma = gamma))
  }
  valid <- is.numeric(class_weights) && !is.null(names(class_weights)) &&
    setequal(names(class_weights), classes) && length(class_weights) == length(classes) &&
    all(is.finite(class_weights) & class_weights > 0)
  if (!valid) {
    abort(sprintf("`%s` must be a single number gamma >= 0, or positive weights named by the ",
                  name), "classes (", paste(classes, collapse = ", "), ")")
  }
  list(weights = stats::setNames(as.double(class_weights[classes]), classes), gamma = NULL)
}

# w_k = (n_max / n_k)^gamma: gamma 0 weights every class 1, gamma 1 by the
# inverse of its size.
gamma_weights <- function(counts, gamma, classes = names(counts)) {
  stats::setNames((max(counts) / counts)^gamma, classes)
}

# Probabilities multiplied by the class weights, renormalised: how weights
# act on probabilities that are not those of scores (an ensemble's mean).
weighted_prob <- function(prob, weights) {
  weighted <- prob * rep(weights, each = nrow(prob))
  weighted / rowSums(weighted)
}

# How the class weights read in a fit's settings: "" when every weight is
# 1, else ", class weights" with the gamma that gave them.
weights_text <- function(fit) {
  if (!weighted(fit)) return("")
  if (is.null(fit$gamma)) return(", class weights")
  sprintf(", class weights gamma %s", format(fit$gamma))
}

# The predicted class (its column): the smallest weighted score s_k / w_k,
# the first among equals; where the least weighted score is 0 or every score
# is infinite, which weights do not scale, the largest weight among the
# classes at that least score (as the probabilities have it).
weighted_class <- function(scores, weights) {
  if (all(weights == 1)) return(max.col(-scores, ties.method = "first"))
  weighted <- scores / rep(weights, each = nrow(scores))
  cls <- max.col(-weighted, ties.method = "first")
  least <- weighted[cbind(seq_len(nrow(weighted)), cls)]
  for (i in which(least == 0 | is.infinite(least))) {
    cls[i] <- which.max(ifelse(weighted[i, ] == least[i], weights, -Inf))
  }
  cls
}
