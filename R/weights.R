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
    gamma <- check_range(class_weights, name, gamma_interval)
    check_gamma(gamma, largest_gamma(counts), name)
    return(list(weights = gamma_weights(counts, gamma, classes), gamma = gamma))
  }
  valid <- is.numeric(class_weights) && !is.null(names(class_weights)) &&
    setequal(names(class_weights), classes) && length(class_weights) == length(classes) &&
    all(is.finite(class_weights) & class_weights > 0)
  if (!valid) {
    abort(sprintf("`%s` must be a single number gamma >= 0, or positive weights named by the ",
                  name), "classes (", paste(classes, collapse = ", "), ")")
  }
  weights <- stats::setNames(as.double(class_weights[classes]), classes)
  # Their ratios are what the decision uses; beyond the double range they
  # would over- or underflow.
  if (!is.finite(max(weights) / min(weights))) {
    abort(sprintf("`%s`: the largest weight is more than 1e308 times the smallest", name))
  }
  list(weights = weights, gamma = NULL)
}

# The upper end of gamma's useful range for classes of `counts` points: the
# gamma that weights the smallest class `weight` times the largest, at most
# 1. Measured with P-CCCD: on a 1:20 letters set BA .964 / .972 / .970 /
# .860 / .525 at gamma 0 / .05 / .1 / .2 / .5 (weights 1 to 4.5), on
# vehicle glass against the rest (1:11.6) best at gamma .4 (weight 2.7),
# .52 at 1; beyond a weight of about 3 nearly every point goes to the small
# class.
gamma_upper <- function(counts, weight = 3) {
  counts <- counts[counts > 0]
  ratio <- max(counts) / min(counts)
  if (ratio <= weight) return(1)
  log(weight) / log(ratio)
}

# The largest gamma whose weights (n_max / n_k)^gamma are finite doubles for
# classes of `counts` points (Inf when the classes are equal).
largest_gamma <- function(counts) {
  counts <- counts[counts > 0]
  log(.Machine$double.xmax) / log(max(counts) / min(counts))
}

# A gamma beyond the largest usable one (`top`) would make a weight
# infinite and every decision one class's: an error that names it.
check_gamma <- function(gamma, top, name = "class_weights", where = "for these classes") {
  if (any(gamma > top)) {
    abort(sprintf("`%s`: gamma %s makes a class weight (n_max / n_k)^gamma overflow; ", name,
                  format(max(gamma))),
          sprintf("the largest usable gamma %s is %s", where, format(floor(top * 100) / 100)))
  }
  invisible(gamma)
}

# w_k = (n_max / n_k)^gamma: gamma 0 weights every class 1, gamma 1 by the
# inverse of its size.
gamma_weights <- function(counts, gamma, classes = names(counts)) {
  stats::setNames((max(counts) / counts)^gamma, classes)
}

# The weights divided by the power of 2 at or below the largest, so that
# none over- or underflows in a product or a sum: decisions and
# probabilities depend only on their ratios, which this leaves exact. Equal
# weights, however small, become 1: no weights at all.
unit_weights <- function(weights) {
  if (all(weights == weights[1])) return(rep(1, length(weights)))
  weights / binary_unit(max(weights))
}

# Probabilities multiplied by the class weights, renormalised: how weights
# act on probabilities that are not those of scores (an ensemble's mean).
weighted_prob <- function(prob, weights) {
  weighted <- prob * rep(unit_weights(weights), each = nrow(prob))
  weighted / rowSums(weighted)
}

# How the class weights read in a fit's settings: "" when every weight is
# 1, else ", class weights" with the gamma that gave them.
weights_text <- function(fit) {
  if (!is_weighted(fit)) return("")
  if (is.null(fit$gamma)) return(", class weights")
  sprintf(", class weights gamma %s", format(fit$gamma))
}

# The predicted class (its column): the smallest weighted score s_k / w_k,
# the first among equals; where the least weighted score is 0 or every score
# is infinite, which weights do not scale, the largest weight among the
# classes at that least score (as the probabilities have it).
weighted_class <- function(scores, weights) {
  weights <- unit_weights(weights)
  if (all(weights == 1)) return(max.col(-scores, ties.method = "first"))
  weighted <- scores / rep(weights, each = nrow(scores))
  cls <- max.col(-weighted, ties.method = "first")
  least <- weighted[cbind(seq_len(nrow(weighted)), cls)]
  for (i in which(least == 0 | is.infinite(least))) {
    cls[i] <- which.max(ifelse(weighted[i, ] == least[i], weights, -Inf))
  }
  cls
}

# Whether a fit weights its classes (an ensemble's members hold none).
is_weighted <- function(fit) !is.null(fit$class_weights) && any(fit$class_weights != 1)
