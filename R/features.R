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
# feature keeps scale 1. The `indicators` (the one-hot columns of a
# formula's factors) keep centre 0 and get scale sqrt(2), so that two points
# of different categories are one unit apart, as two points one standard
# deviation apart in a numeric feature are, however rare the categories:
# scaled by their standard deviations, a rare category would be many units
# from every other.
feature_scaling <- function(x, scaled = FALSE, indicators = NULL) {
  center <- matrixStats::colMedians(x)
  # The spread of the centred values, which a shift leaves exactly as it is,
  # taken in units of the power of 2 at or below each column's largest
  # value, so that its squares neither underflow nor overflow and a column
  # multiplied by a power of 2 gets a scale multiplied by it exactly.
  centred <- by_column(x, center, `-`)
  unit <- binary_unit(if (nrow(x) > 0) matrixStats::colMaxs(abs(centred)) else numeric(ncol(x)))
  scale <- unit * matrixStats::colSds(by_column(centred, unit, `/`))
  scale[!is.finite(scale) | scale == 0] <- 1
  if (any(indicators)) {
    center[indicators] <- 0
    scale[indicators] <- sqrt(2)
    centred[, indicators] <- x[, indicators]
  }
  names(center) <- names(scale) <- colnames(x)
  out <- list(center = center, scale = scale)
  # With `scaled`, the scaled data too, from the centred values at hand.
  if (scaled) out$scaled <- by_column(centred, scale, `/`)
  out
}

# x in the units of `scaling` (a list with `center` and `scale`, or NULL for
# none), as a fit holds its centres.
apply_scaling <- function(x, scaling) {
  if (is.null(scaling$scale)) return(x)
  by_column(by_column(x, scaling$center, `-`), scaling$scale, `/`)
}

# The features a fit's covers see, from the training rows x (a checked
# matrix) and classes y, as `spec` asks (see feature_spec()): the log of
# skewed features, the scaling,
# then each feature times its relevance weight, then the discriminant
# coordinates appended. Gives the transformed matrix `x` and the `map`
# that map_features() applies to new points the same way, operation for
# operation, so that a training point maps to the same bits again.
feature_map <- function(x, y, spec) {
  map <- list()
  if (spec$skewed == "log") {
    logged <- skewed_columns(x, spec$indicators)
    if (!is.null(logged)) {
      map$log_features <- logged
      x[, logged$columns] <- signed_log(x[, logged$columns, drop = FALSE], logged$units)
    }
  }
  if (spec$scale) {
    scaling <- feature_scaling(x, scaled = TRUE, indicators = spec$indicators)
    x <- scaling$scaled
    map <- c(map, scaling[c("center", "scale")])
  }
  if (spec$weights == "relevance") {
    map$feature_weights <- stats::setNames(relevance_weights(x, y), colnames(x))
    x <- by_column(x, map$feature_weights, `*`)
  }
  if (spec$discriminant > 0) {
    map$directions <- discriminant_directions(x, y, spec$discriminant)
    x <- cbind(x, project(x, map$directions))
  }
  list(x = x, map = map)
}

# New points through a fit's map (its fields log_features, center, scale,
# feature_weights and directions, each NULL when not used).
map_features <- function(z, map) {
  logged <- map$log_features
  if (!is.null(logged)) {
    z[, logged$columns] <- signed_log(z[, logged$columns, drop = FALSE], logged$units)
  }
  z <- apply_scaling(z, map)
  if (!is.null(map$feature_weights)) z <- by_column(z, map$feature_weights, `*`)
  if (!is.null(map$directions)) z <- cbind(z, project(z, map$directions))
  z
}

# The copies of the features that feature_map() holds at its peak beyond the
# scaling's: the ranks and the weighted copy for the relevance weights; the
# class means by row, the centred rows, a product and the joined matrix for
# the discriminant coordinates.
map_copies <- function(spec) {
  (spec$skewed == "log") + 2 * (spec$weights == "relevance") + 4 * (spec$discriminant > 0)
}

# The ways to treat skewed features (`skewed`).
skewed_transforms <- c("none", "log")

# The features that skewed = "log" takes the log of, from the training rows
# x: those with no negative value, more than two distinct values and a
# skewness above 1 (counts, amounts, durations), the formula's indicators
# left as they are; with each one's unit, the median of its positive values,
# so that the log does not depend on the feature's units. NULL for none.
skewed_columns <- function(x, indicators = NULL) {
  if (nrow(x) < 3) return(NULL)
  if (is.null(indicators)) indicators <- logical(ncol(x))
  candidates <- which(matrixStats::colMins(x) >= 0 & !indicators)
  # Each column in units of the power of 2 at or below its largest value:
  # the same skewness and median, exactly, whose cubes and sums stay finite
  # for values near the largest double.
  unit <- binary_unit(matrixStats::colMaxs(x, cols = candidates))
  skewed <- vapply(seq_along(candidates), function(i) {
    v <- x[, candidates[i]] / unit[i]
    s <- stats::sd(v)
    length(unique(v)) > 2 && s > 0 && mean((v - mean(v))^3) / s^3 > 1
  }, NA)
  columns <- candidates[skewed]
  if (length(columns) == 0) return(NULL)
  unit <- unit[skewed]
  list(columns = columns,
       units = stats::setNames(vapply(seq_along(columns), function(i) {
         v <- x[, columns[i]]
         unit[i] * stats::median(v[v > 0] / unit[i])
       }, 0), names(columns)))
}

# sign(v) log(1 + |v| / unit), column by column: log(1 + v / unit) on the
# training values, and defined, monotone and odd for any new value.
signed_log <- function(v, units) {
  by_column(v, units, function(a, u) {
    ratio <- abs(a) / u
    out <- log1p(ratio)
    # Past the largest double (a tiny unit, a huge value) by a difference of
    # logs, which does not overflow.
    huge <- which(is.infinite(ratio) & is.finite(a))
    out[huge] <- log(abs(a[huge])) - log(u[huge])
    sign(a) * out
  })
}

# The weights of the discriminant coordinates, in units of the most relevant
# feature: beyond 1000 they would only drown the features (and near the
# largest double overflow them).
discriminant_range <- number_range(0, 1000)

# The ways to weight the features (`feature_weights`).
feature_weightings <- c("none", "relevance")

# What feature_map() is asked to do, its arguments checked; NULL options
# (a method without them) ask for nothing.
feature_spec <- function(scale, weights = "none", discriminant = 0, indicators = NULL,
                         skewed = "none") {
  list(scale = check_flag(scale, "scale"),
       skewed = if (is.null(skewed)) "none" else check_choice(skewed, skewed_transforms, "skewed"),
       weights = if (is.null(weights)) "none" else
         check_choice(weights, feature_weightings, "feature_weights"),
       discriminant = if (is.null(discriminant)) 0 else
         check_range(discriminant, "discriminant", discriminant_range),
       indicators = indicators)
}

# Each feature's relevance to the classes: the square root of |2 AUC - 1| of
# the feature alone for a class against the rest, the largest over the
# classes (for two classes, either), relative to the most relevant feature.
# From ranks, with ties shared, so it does not change with a feature's
# units. The square root: on bench/benchmarks.R the plain value made weak
# but useful features too faint (mean BA .860 against .866 for the root);
# on bench/tabular.R the two were within their noise.
relevance_weights <- function(x, y) {
  n <- nrow(x)
  ranks <- matrixStats::colRanks(x, ties.method = "average", preserveShape = TRUE)
  # In doubles: the counts' products pass the largest integer from 46,341
  # points a class.
  k <- as.double(tabulate(y, nlevels(y)))
  relevance <- numeric(ncol(x))
  for (c in which(k > 0 & k < n)) {
    sums <- colSums(ranks[as.integer(y) == c, , drop = FALSE])
    auc <- (sums - k[c] * (k[c] + 1) / 2) / (k[c] * (n - k[c]))
    relevance <- pmax(relevance, abs(2 * auc - 1))
  }
  if (max(relevance) > 0) sqrt(relevance / max(relevance)) else rep(1, ncol(x))
}

# The discriminant coordinates of the training rows: the directions that
# best separate the class means against the spread within the classes (one
# fewer than the classes, at most one per feature), each scaled so that its
# coordinate has standard deviation `weight` on the training rows. The
# within-class covariance is shrunk towards its mean variance (by 1/1000),
# so the directions exist with more features than rows, constant or
# collinear features; with more than 1000 features it is taken as diagonal.
# A direction along which the training rows do not vary is all zeros.
discriminant_directions <- function(x, y, weight) {
  counts <- tabulate(y, nlevels(y))
  classes <- which(counts > 0)
  d <- ncol(x)
  q <- discriminant_width(counts, d, weight)
  directions <- matrix(0, d, q, dimnames = list(NULL, sprintf(".discriminant%d", seq_len(q))))
  if (q == 0) return(directions)
  # Given back in the data's units.
  unit <- overflow_unit(x)
  x <- x / unit
  groups <- as.integer(y)
  means <- t(vapply(classes, function(c) colMeans(x[groups == c, , drop = FALSE]), numeric(d)))
  if (d == 1) means <- t(means)
  within <- x - means[match(groups, classes), , drop = FALSE]
  diagonal <- d > 1000
  spread <- if (diagonal) colSums(within^2) else crossprod(within)
  spread <- spread / max(1, nrow(x) - length(classes))
  variances <- if (diagonal) spread else diag(spread)
  ridge <- 1e-3 * mean(variances)
  if (!(ridge > 0)) ridge <- 1
  sizes <- counts[classes]
  centred <- sweep(means, 2, colSums(means * sizes) / sum(sizes))
  between <- crossprod(centred * sqrt(sizes))
  if (diagonal) {
    root <- 1 / sqrt(spread + ridge)
    vectors <- eigen(between * outer(root, root), symmetric = TRUE)$vectors[, seq_len(q)]
    w <- vectors * root
  } else {
    chol_w <- chol(spread + diag(ridge, d))
    inv <- backsolve(chol_w, diag(d))
    vectors <- eigen(crossprod(inv, between %*% inv), symmetric = TRUE)$vectors[, seq_len(q)]
    w <- inv %*% vectors
  }
  w <- matrix(w, d, q)
  spread_of <- matrixStats::colSds(project(x, w))
  keep <- is.finite(spread_of) & spread_of > 0
  directions[, which(keep)] <- sweep(w[, keep, drop = FALSE], 2, weight / spread_of[keep], `*`)
  directions / unit
}

# The number of discriminant coordinates a map (or a fit) appends.
coordinates_of <- function(map) if (is.null(map$directions)) 0L else ncol(map$directions)

# The text of a fit's map beyond the scaling: ", features weighted by
# relevance, 1 discriminant coordinate".
map_text <- function(fit) {
  q <- coordinates_of(fit)
  logged <- length(fit$log_features$columns)
  paste0(if (logged > 0) sprintf(", log of %d skewed feature%s", logged,
                                 if (logged > 1) "s" else ""),
         if (!is.null(fit$feature_weights)) ", features weighted by relevance",
         if (q > 0) sprintf(", %d discriminant coordinate%s", q, if (q > 1) "s" else ""))
}

# The number of discriminant coordinates feature_map() appends for classes
# of `counts` points (those present) in d features.
discriminant_width <- function(counts, d, weight) {
  if (is.null(weight) || weight == 0) return(0)
  max(0, min(sum(counts > 0) - 1, d))
}

# The coordinates of x along `directions`, one row at a time in column
# order (not through BLAS, whose blocking can depend on the number of rows),
# so that a point gets the same value whatever other points come with it.
project <- function(x, directions) {
  out <- vapply(seq_len(ncol(directions)), function(j) {
    rowSums(by_column(x, directions[, j], `*`))
  }, numeric(nrow(x)))
  out <- matrix(out, nrow(x), ncol(directions))
  # Named as the features are: all or none.
  if (!is.null(colnames(x))) colnames(out) <- colnames(directions)
  out
}

# New points in the units of a fit.
scale_features <- function(z, object) map_features(z, object)
