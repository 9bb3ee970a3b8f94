#' Predict with a class cover catch digraph classifier
#'
#' A new point \eqn{z} gets, for each class \eqn{c}, the score
#' \deqn{s_c(z) = \min_x d(z, x) / r(x)}{s_c(z) = min over x of d(z, x) / r(x)}
#' over the centres \eqn{x} of class \eqn{c} with radii \eqn{r(x)}; it is below
#' 1 when \eqn{z} lies inside one of the class's balls. The predicted
#' class has the smallest score, the first in level order among equals. For
#' [rwcccd()] fits the scaled distance of a ball may be weighted by its
#' score (see its parameter `e`).
#'
#' Class probabilities are the inverse scores, normalised:
#' \deqn{p_c(z) = s_c(z)^{-1} / \sum_k s_k(z)^{-1}.}{p_c(z) = (1 / s_c(z)) / sum_k (1 / s_k(z)).}
#' A score of 0 (a point on the centre of a ball) takes all the probability,
#' shared equally among the classes that score 0; infinite scores get none;
#' when every score is infinite the classes are equally likely. For a ball of
#' radius 0, the score is infinite away from its centre; at its centre it is
#' 1 for P-CCCD (the centre is on the boundary of the open ball) and 0 for
#' RW-CCCD (the ball is closed).
#'
#' **Class weights.** With class weights \eqn{w_c > 0} (from the fit's
#' `class_weights`, or given here), the predicted class is the one with the
#' smallest weighted score \eqn{s_c(z) / w_c}, and the probabilities are
#' computed from the weighted scores; `type = "score"` stays unweighted, and
#' the cover never changes. For P-CCCD, weighting a class by \eqn{w_c} is
#' the same as multiplying the radii of its balls by \eqn{w_c}; for
#' RW-CCCD with `e > 0` it is not, since each ball raises its scaled
#' distance to its own power. For two classes the weights set the decision
#' threshold: the first class wins when
#' \eqn{\log(s_1 / s_2) < \log(w_1 / w_2)}{log(s_1 / s_2) < log(w_1 / w_2)},
#' so a threshold can be moved by hand with
#' `class_weights = c(first = exp(t), second = 1)`.
#'
#' Decisions are made on distances computed directly: for the Euclidean
#' distance, a BLAS product finds, for each point, the centres that can be
#' nearest in scaled distance, and only those are measured exactly.
#'
#' @param object A fit from `r fitter_links(method_names())`. If the fit was made
#'   with `scale = TRUE`, new points are scaled as its training points were.
#' @param newdata The points to classify: a numeric matrix or data frame with
#'   the training columns (matched by name when the fit had names). For a
#'   formula fit, a data frame; the response may be absent.
#' @param type `"class"` for a factor of predicted classes, `"prob"` for a
#'   matrix of class probabilities, `"score"` for the matrix of scores.
#' @param class_weights Class weights for this prediction, overriding the
#'   fit's: positive weights named by class, or a single number `gamma` for
#'   \eqn{w_c = (n_{max} / n_c)^\gamma}{w_c = (n_max / n_c)^gamma} with the
#'   class sizes \eqn{n_c} of the training data (0 weights every class 1, 1
#'   by the inverse of its size). `NULL` (the default) uses the fit's.
#' @param proportion A smaller cover proportion to predict with, at most the
#'   fit's: the greedy cover does not depend on where it stops, so the fit
#'   with a smaller proportion is the first centres of each class, and the
#'   prediction equals that of a refit with this `proportion` (used by the
#'   framework adapters to tune it without refitting). `NULL` (the default)
#'   keeps the fit's.
#' @param na.action What to do with points that have missing features:
#'   [stats::na.fail()] (the default) makes them an error; [stats::na.pass()]
#'   or [stats::na.exclude()] keep one result per point, `NA` for those;
#'   [stats::na.omit()] leaves them out.
#' @param ... Unused.
#'
#' @return For `"class"`, a factor with the training levels; otherwise a
#'   matrix with one row per point and one column per class. `fitted()` is an
#'   error: a fit keeps no training data, so predict on it instead.
#' @examples
#' fit <- pcccd(Species ~ ., data = iris)
#' head(predict(fit, iris, type = "prob"))
#' head(predict(fit, iris, type = "score"))
#' @export
predict.quorvel_cccd <- function(object, newdata, type = c("class", "prob", "score"),
                                 class_weights = NULL, proportion = NULL,
                                 na.action = stats::na.fail, ...) {
  check_dots(...)
  object <- upgrade_fit(object)
  type <- if (missing(type)) "class" else check_choice(type, c("class", "prob", "score"), "type")
  if (missing(newdata)) abort("`newdata` is required: the fit keeps no training data")
  what <- sprintf("Predicting %d points", NROW(newdata))
  check_memory(predict_bytes(NROW(newdata), fit_width(object), length(object$classes),
                             inherits(object, "ensemble_cccd")), what,
               "predict in parts of fewer rows")
  allocating(predicted(object, newdata, type, class_weights, proportion, na.action), what,
             "predict in parts of fewer rows")
}

# The predictions of predict.quorvel_cccd(), its memory checked.
predicted <- function(object, newdata, type, class_weights, proportion, na.action) {
  if (!is.null(proportion)) object <- fit_prefix(object, proportion)
  weights <- fit_weights(object, class_weights)
  keep_na <- check_na_action(na.action)
  z <- scale_features(new_features(object, newdata, keep_na), object)
  complete <- stats::complete.cases(z)
  # A method with probabilities of its own (the ensemble's mean) gives them
  # for classes and probabilities; the others' come from their scores.
  method <- fit_method(object)
  own_prob <- !is.null(method$probabilities) && type != "score"
  out <- matrix(NA_real_, nrow(z), length(object$classes), dimnames = list(NULL, object$classes))
  zc <- z[complete, , drop = FALSE]
  out[complete, ] <- if (own_prob) method$probabilities(object, zc) else
    checked_scores(method, object, zc)
  # Row names only where the user gave them, not a data frame's 1, 2, ...
  if (!is.data.frame(newdata) || .row_names_info(newdata) > 0) {
    rownames(out) <- rownames(newdata)
  }
  # Leaving rows out makes their numbers informative: they name the rest.
  if (keep_na == "omit" && !all(complete) && is.null(rownames(out))) {
    rownames(out) <- seq_len(nrow(out))
  }
  if (keep_na == "omit") out <- out[complete, , drop = FALSE]
  result <- if (own_prob) prob_output(out, type, object$classes, weights) else
    score_output(out, type, object$classes, weights)
  # Classes are named by row as the matrices are, so that the rows left out
  # by na.omit can be told.
  if (type == "class") names(result) <- rownames(out)
  result
}

# The class weights a prediction uses: the fit's, or those given, with gamma
# taken on the fit's class sizes.
fit_weights <- function(object, class_weights) {
  if (is.null(class_weights)) return(object$class_weights)
  resolve_class_weights(class_weights, object$classes, object$n)$weights
}

# Classes, probabilities or scores from a score matrix whose rows may be NA
# (points with missing features); classes and probabilities from the
# scores divided by the class weights.
score_output <- function(scores, type, classes, weights) {
  if (type == "score") return(scores)
  known <- !is.na(scores[, 1])
  if (type == "prob") {
    prob <- scores
    prob[known, ] <- score_prob(scores[known, , drop = FALSE], weights)
    return(prob)
  }
  cls <- rep(NA_integer_, nrow(scores))
  cls[known] <- weighted_class(scores[known, , drop = FALSE], weights)
  factor(classes[cls], levels = classes)
}

# Classes or probabilities from mean probabilities: the class weights
# multiply them, renormalised, and the class is the most probable (the
# first among equals).
prob_output <- function(prob, type, classes, weights) {
  known <- !is.na(prob[, 1])
  weighted <- weighted_prob(prob, weights)
  if (type == "prob") return(weighted)
  cls <- rep(NA_integer_, nrow(prob))
  cls[known] <- max.col(weighted[known, , drop = FALSE], ties.method = "first")
  factor(classes[cls], levels = classes)
}

# The n x K matrix of scores of a single cover, with the points and the
# centres in the fit's canonical column order: score(fit, z, centres).
canonical_scores <- function(score) {
  function(fit, z) {
    columns <- fit$columns
    centres <- lapply(fit$centres, function(m) m[, columns, drop = FALSE])
    score(fit, z[, columns, drop = FALSE], centres)
  }
}

class_scores <- function(object, z) fit_method(object)$score(object, z)


# Probabilities from scores and class weights: the weighted inverse scores
# w_k / s_k, normalised (w_k / s_k^power for an ensemble's members, whose
# sharpness is the power). A score of 0 takes all the probability, shared
# among such classes in proportion to their weights, infinite scores none,
# and a point with every score infinite gets probabilities in proportion to
# the weights: the limits of w_k / s_k as the scores meet.
#
# Each row is first divided by its least score and the ratios rounded to 40
# significant bits, so that the probabilities depend on a row only through
# its scores' ratios: rows whose scores are proportional (up to the rounding
# of the distances they come from) get the same probabilities bit for bit,
# for any weights, and so the same ties weighted or not, which the rank
# measures read.
score_prob <- function(scores, weights = rep(1, ncol(scores)), power = 1) {
  unit <- unit_weights(weights)
  # Equal weights are all 1, and a scalar 1 divides as the matrix would.
  w <- if (all(unit == 1)) 1 else array(rep(unit, each = nrow(scores)), dim(scores))
  least <- matrixStats::rowMins(scores)
  ratios <- scores / least
  if (power != 1) ratios <- raised(ratios, power)
  v <- w / canonical_ratios(ratios)
  on_centre <- scores == 0
  if (any(on_centre)) {
    v[on_centre] <- if (length(w) == 1) 1 else w[on_centre]
    v[!on_centre & rowSums(on_centre) > 0] <- 0
  }
  none <- is.infinite(least)
  if (any(none)) v[none, ] <- if (length(w) == 1) 1 else w[none, , drop = FALSE]
  v / rowSums(v)
}

# t^power. R's power (a long-double one) is the costliest step of the
# probabilities: for power > 0 the entries that are their own power (1,
# Inf, NaN) are left as they are, which for two classes is half of them.
raised <- function(t, power) {
  if (power <= 0) return(t^power)
  at <- which(is.finite(t) & t != 1)
  t[at] <- t[at]^power
  t
}

# Ratios of at least 1 rounded to 40 significant bits (exactly: each is
# scaled by a power of 2, rounded to a whole number and scaled back);
# others (Inf, NaN) as they are. A ratio of 1, each row's least, is its own
# rounding; the powers of 2 come from a table, as 2^k would give them.
canonical_ratios <- function(t) {
  at <- which(is.finite(t) & t > 0 & t != 1)
  v <- t[at]
  unit <- ratio_units[floor(log2(v)) + 1075]
  t[at] <- round(v * unit) / unit
  t
}

# 2^(40 - e) for the binary exponents e = -1074, ..., 1024 of positive doubles.
ratio_units <- 2^(40 - (-1074:1024))

#' @rdname predict.quorvel_cccd
#' @importFrom stats fitted
#' @export
fitted.quorvel_cccd <- function(object, ...) {
  abort("a quorvel fit keeps no training data and so no fitted values: ",
        "use predict(fit, newdata) with the training data")
}

# The scores of a method for the points z, checked: a method's score must be
# a matrix of a row per point and a column per class, each from 0 to Inf.
checked_scores <- function(method, fit, z) {
  s <- method$score(fit, z)
  ok <- is.matrix(s) && is.numeric(s) && nrow(s) == nrow(z) && ncol(s) == length(fit$classes) &&
    !anyNA(s) && all(s >= 0)
  if (!ok) {
    stop(sprintf("the %s method's score() must give a matrix of %d rows and %d columns of %s",
                 method$label, nrow(z), length(fit$classes),
                 "numbers from 0 to Inf; it gave missing, negative or misshapen scores"),
         call. = FALSE)
  }
  dimnames(s) <- list(NULL, fit$classes)
  s
}
