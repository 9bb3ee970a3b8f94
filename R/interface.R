# What the fitters share around the computation: the formula interface, the
# recorded call, and progress messages.

# The model frame of a formula call, as lm() builds it: `subset` and
# `na.action` apply. Without a `na.action`, missing values are an error
# rather than silently dropped.
formula_frame <- function(call, env) {
  if (is.null(call$data)) stop("`data` is required with a formula", call. = FALSE)
  keep <- c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))
  mf_call <- call[keep]
  mf_call[[1L]] <- quote(stats::model.frame)
  explicit_na <- !is.null(call$na.action)
  if (!explicit_na) mf_call$na.action <- quote(stats::na.pass)
  mf <- eval(mf_call, env)
  if (!explicit_na && anyNA(mf)) {
    stop("`data` has missing values in the variables of `formula`; ",
         "remove them or give `na.action`", call. = FALSE)
  }
  terms <- attr(mf, "terms")
  if (attr(terms, "response") == 0) {
    stop("`formula` must have the class on its left-hand side", call. = FALSE)
  }
  list(x = formula_features(terms, mf), y = stats::model.response(mf), terms = terms,
       xlevels = stats::.getXlevels(terms, mf), na.action = attr(mf, "na.action"))
}

# A formula method: `fitter` on the model frame of the call, with the call
# recorded as the generic's, so that update() refits through it.
formula_fit <- function(frame_call, call, env, generic, fitter) {
  fit <- fitter(formula_frame(frame_call, env))
  fit$call <- fit_call(call, generic)
  fit
}

# What predict() needs of a formula: the terms, the factor levels and the
# dropped rows.
with_formula <- function(fit, mf) {
  fit$terms <- mf$terms
  fit$xlevels <- mf$xlevels
  fit$na.action <- mf$na.action
  fit
}

# A classifier fit: the per-class results of `fits` (each a list with
# centres, radii, index, n, cover_proportion, and any of `extra`), named by
# class, with the settings it was fitted with.
new_fit <- function(fits, classes, settings, x, call, class, extra = character()) {
  names(fits) <- classes
  pick <- function(field) lapply(fits, `[[`, field)
  per_class <- lapply(c(centres = "centres", radii = "radii", stats::setNames(extra, extra),
                        index = "index"), pick)
  structure(c(per_class, list(
    classes = classes,
    n = vapply(fits, function(f) f$n, 0L),
    cover_proportion = vapply(fits, function(f) f$cover_proportion, 0)
  ), settings, list(features = colnames(x), call = call)), class = c(class, "cccd"))
}

# The feature matrix of a model frame: no intercept, factors as indicators.
formula_features <- function(terms, mf, xlev = NULL) {
  x <- stats::model.matrix(stats::delete.response(terms), mf, xlev = xlev)
  x[, colnames(x) != "(Intercept)", drop = FALSE]
}

# The call as the generic would be called, so that update() refits through
# whichever method applies.
fit_call <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}

# The value of expr; with progress, a message from fmt and its arguments
# (functions among them are applied to the value) with the time taken.
timed <- function(expr, progress, fmt, ...) {
  if (!progress) return(expr)
  started <- proc.time()[["elapsed"]]
  value <- expr
  args <- lapply(list(...), function(a) if (is.function(a)) a(value) else a)
  message(do.call(sprintf, c(paste0(fmt, " (%.1f s)"), args,
                             proc.time()[["elapsed"]] - started)))
  value
}
