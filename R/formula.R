# What the fitters share around the computation: the formula interface, the
# recorded call and the fit object.

# The model frame of a formula call, as lm() builds it: `subset` and
# `na.action` apply. Without a `na.action`, missing values are an error
# rather than silently dropped.
formula_frame <- function(call, env) {
  if (is.null(call$data)) abort("`data` is required with a formula")
  data <- eval(call$data, env)
  keep <- c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))
  mf_call <- call[keep]
  mf_call[[1L]] <- quote(stats::model.frame)
  mf_call$data <- data
  explicit_na <- !is.null(call$na.action)
  if (!explicit_na) mf_call$na.action <- quote(stats::na.pass)
  mf <- eval(mf_call, env)
  if (!explicit_na && anyNA(mf)) {
    abort("`data` has missing values in the variables of `formula`; ",
          "remove them or give `na.action`")
  }
  terms <- check_terms(attr(mf, "terms"))
  ordered <- ordered_levels(mf, terms)
  mf <- sorted_levels(ordered_codes(mf, ordered), terms)
  xlevels <- stats::.getXlevels(terms, mf)
  x <- formula_features(terms, mf, xlevels)
  check_feature_names(x, "formula")
  list(x = x, y = stats::model.response(mf), terms = terms, xlevels = xlevels,
       ordered = ordered,
       data_vars = intersect(all.vars(stats::delete.response(terms)), names(data)),
       na.action = attr(mf, "na.action"))
}

# The features of a model frame that are ordered factors, with their levels.
ordered_levels <- function(mf, terms) {
  features <- setdiff(names(mf), names(mf)[attr(terms, "response")])
  is_ordered <- vapply(features, function(v) is.ordered(mf[[v]]), TRUE)
  lapply(stats::setNames(features[is_ordered], features[is_ordered]), function(v) levels(mf[[v]]))
}

# Ordered factors as one numeric column each, their level numbers in the
# fit's level order: the order is what they mean, and indicators would lose
# it. A level the fit did not see is missing.
ordered_codes <- function(mf, ordered) {
  for (v in names(ordered)) mf[[v]] <- match(as.character(mf[[v]]), ordered[[v]])
  mf
}

# Terms a classifier can use: a class on the left, not again on the right,
# and no offset.
check_terms <- function(terms) {
  if (attr(terms, "response") == 0) {
    abort("`formula` must have the class on its left-hand side")
  }
  response <- deparse(terms[[2L]], nlines = 1)
  if (response %in% attr(terms, "term.labels")) {
    abort(sprintf("`formula` has the class `%s` on its right-hand side too", response))
  }
  if (!is.null(attr(terms, "offset"))) {
    abort("`formula` has an offset() term, which a classifier cannot use")
  }
  terms
}

# Factor and character features (unordered) as factors whose levels are in
# the order of their labels: each level gets its own indicator column (see
# formula_features()), so neither the baseline nor the order of the levels
# can change a distance. A feature with a distinct value in almost every
# row is more likely an identifier than a feature: a warning says so.
sorted_levels <- function(mf, terms) {
  features <- setdiff(names(mf), names(mf)[attr(terms, "response")])
  # A variable the formula takes out (`. - id`) is in the frame, but no
  # term uses it.
  used <- attr(terms, "factors")
  used <- if (length(used) == 0) character() else rownames(used)[rowSums(used) > 0]
  for (v in features) {
    col <- mf[[v]]
    if (is.factor(col) || is.character(col)) {
      labels <- if (is.factor(col)) levels(col) else unique(col)
      mf[[v]] <- factor(as.character(col), levels = sort(labels, method = "radix"))
      if (nlevels(mf[[v]]) < 2) {
        abort(sprintf("`formula`: the factor `%s` has a single level", v))
      }
      distinct <- length(unique(mf[[v]]))
      if (distinct > 20 && distinct >= 0.9 * nrow(mf) && v %in% used) {
        warning(sprintf(paste("`formula`: the feature `%s` has %d distinct values in %d rows,",
                              "so %d indicator columns; is it an identifier?"),
                        v, distinct, nrow(mf), nlevels(mf[[v]])), call. = FALSE)
      }
    }
  }
  mf
}

# A formula method: `fitter` on the model frame of the call, with the call
# recorded as the generic's, so that update() refits through it.
formula_fit <- function(frame_call, call, env, generic, fitter) {
  fit <- fitter(formula_frame(frame_call, env))
  fit$call <- fit_call(call, generic)
  fit
}

# What predict() needs of a formula: the terms, the factor levels, the
# variables taken from `data`, and the dropped rows.
with_formula <- function(fit, mf) {
  fit$terms <- mf$terms
  fit$xlevels <- mf$xlevels
  if (length(mf$ordered) > 0) fit$ordered <- mf$ordered
  fit$data_vars <- mf$data_vars
  fit$na.action <- mf$na.action
  fit
}

# The feature matrix of a model frame: no intercept, and one indicator
# column per level of each factor, in the order of the levels.
formula_features <- function(terms, mf, xlevels) {
  one_hot <- lapply(xlevels, function(l) structure(diag(length(l)), dimnames = list(l, l)))
  features <- stats::delete.response(terms)
  x <- stats::model.matrix(features, mf, contrasts.arg = one_hot)
  # The indicator columns: those of terms made of factors alone.
  of_factors <- colSums(attr(features, "factors")[setdiff(rownames(attr(features, "factors")),
                                                          names(xlevels)), , drop = FALSE]) == 0
  indicators <- attr(x, "assign") %in% which(of_factors)
  keep <- colnames(x) != "(Intercept)"
  x <- x[, keep, drop = FALSE]
  attr(x, "assign") <- NULL
  attr(x, "contrasts") <- NULL
  if (any(indicators[keep])) attr(x, "quorvel_indicators") <- indicators[keep]
  x
}

# The call as the generic would be called, so that update() refits through
# whichever method applies.
fit_call <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}
