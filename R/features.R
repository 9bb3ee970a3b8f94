# The feature matrices a fit works on: the columns of new points matched to
# the training ones, missing values at prediction, and the optional
# centring and scaling of each feature.

# The feature matrix of new points, with the training columns in order.
# With `keep_na` other than "fail", rows with missing values are kept (as NA).
new_features <- function(object, newdata, keep_na = "fail") {
  if (!is.null(object$terms)) newdata <- formula_newdata(object, newdata)
  want <- object$features
  n_features <- fit_width(object)
  # A plain vector is one point, as in other classifiers' predict().
  if (is.atomic(newdata) && is.null(dim(newdata)) && !is.null(newdata)) {
    if (length(newdata) != n_features) {
      abort(sprintf("`newdata` given as a vector is one point and must have %d values (it has %d)",
                    n_features, length(newdata)))
    }
    newdata <- matrix(newdata, 1, dimnames = list(NULL, names(newdata)))
  }
  if (!is.null(want) && !is.null(colnames(newdata))) {
    absent <- setdiff(want, colnames(newdata))
    if (length(absent) > 0) {
      abort("`newdata` lacks the column(s): ", paste(absent, collapse = ", "))
    }
    newdata <- newdata[, want, drop = FALSE]
  }
  z <- as_feature_matrix(newdata, "newdata", allow_na = keep_na != "fail",
                         keep_hint = "; predict(na.action = na.pass) keeps such rows, as NA")
  if (ncol(z) != n_features) {
    abort(sprintf("`newdata` must have %d columns, as in training (it has %d)", n_features,
                  ncol(z)))
  }
  z
}

# The number of features a fit takes.
fit_width <- function(object) {
  if (is.null(object$n_features)) ncol(object$centres[[1]]) else object$n_features
}

# The model matrix of new points for a formula fit. Only the variables the
# fit took from its data must be in `newdata`; the others (constants,
# arguments) come from the formula's environment, as in predict.lm().
formula_newdata <- function(object, newdata) {
  if (is.matrix(newdata) && !is.null(colnames(newdata))) newdata <- as.data.frame(newdata)
  if (!is.data.frame(newdata)) {
    abort("`newdata` must be a data frame, or a matrix with named columns, for a formula fit")
  }
  features <- stats::delete.response(object$terms)
  needed <- if (is.null(object$data_vars)) all.vars(features) else object$data_vars
  absent <- setdiff(needed, names(newdata))
  if (length(absent) > 0) {
    abort("`newdata` lacks the column(s): ", paste(absent, collapse = ", "))
  }
  mf <- stats::model.frame(features, newdata, na.action = stats::na.pass, xlev = object$xlevels)
  formula_features(features, ordered_codes(mf, object$ordered), object$xlevels)
}

# What predict() does with rows with missing features: "fail" (an error),
# "pass" (NA in their place, also for na.exclude) or "omit" (left out).
check_na_action <- function(na.action) {
  if (is.character(na.action) && length(na.action) == 1) {
    na.action <- get0(na.action, envir = asNamespace("stats"), mode = "function")
  }
  modes <- list(fail = stats::na.fail, pass = stats::na.pass, pass = stats::na.exclude,
                omit = stats::na.omit)
  for (k in seq_along(modes)) if (identical(na.action, modes[[k]])) return(names(modes)[k])
  abort("`na.action` must be na.fail, na.pass, na.exclude or na.omit")
}

# The centre and scale of each feature, from the training rows: the median,
# so that shifting a feature shifts it exactly and leaves every scaled value
# (and so every tie) as it was, and the standard deviation; a constant
# feature keeps scale 1.
feature_scaling <- function(x, scaled = FALSE) {
  center <- matrixStats::colMedians(x)
  # The spread of the centred values, which a shift leaves exactly as it is,
  # taken in units of the power of 2 at or below each column's largest
  # value, so that its squares neither underflow nor overflow and a column
  # multiplied by a power of 2 gets a scale multiplied by it exactly.
  centred <- by_column(x, center, `-`)
  unit <- binary_unit(if (nrow(x) > 0) matrixStats::colMaxs(abs(centred)) else numeric(ncol(x)))
  scale <- unit * matrixStats::colSds(by_column(centred, unit, `/`))
  scale[!is.finite(scale) | scale == 0] <- 1
  names(center) <- names(scale) <- colnames(x)
  out <- list(center = center, scale = scale)
  # With `scaled`, the scaled data too, from the centred values at hand.
  if (scaled) out$scaled <- by_column(centred, scale, `/`)
  out
}

# x in the units of `scaling` (a list with `center` and `scale`, or NULL for
# none), as a fit holds its centres.
apply_scaling <- function(x, scaling) {
  if (is.null(scaling)) return(x)
  by_column(by_column(x, scaling$center, `-`), scaling$scale, `/`)
}

# op(x[, j], v[j]) for each column j, as sweep(x, 2, v, op) gives it, value
# for value, without sweep()'s array permutations (on a tall matrix 1.5
# times as fast).
by_column <- function(x, v, op) op(x, rep(v, each = nrow(x)))

# New points in the units of a fit.
scale_features <- function(z, object) {
  if (is.null(object$scale)) return(z)
  apply_scaling(z, list(center = object$center, scale = object$scale))
}
