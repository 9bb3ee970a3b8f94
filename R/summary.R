#' Summarise a class cover catch digraph classifier
#'
#' A table per class of its points, centres, the fraction of points covered,
#' the reduction (centres per point) and the spread of the radii, with the
#' overall reduction, and the columns a method adds (for [rwcccd()] fits, the
#' range of the ball scores).
#' `nobs()` gives the number of training points.
#'
#' @param object A fit from `r fitter_links(cover_methods())`.
#' @param x A `"summary.quorvel_cccd"` object.
#' @param digits Significant digits to print.
#' @param ... Unused.
#' @return An object of class `"summary.quorvel_cccd"`: a list with `table` (a data
#'   frame with one row per class), `reduction` (all centres over all points),
#'   `label` and `settings` (what the fit is and how it was fitted) and
#'   `dropped` (training rows left out by the formula's `na.action`).
#' @examples
#' summary(pcccd(Species ~ ., data = iris))
#' nobs(pcccd(Species ~ ., data = iris))
#' @export
summary.quorvel_cccd <- function(object, ...) {
  check_dots(...)
  object <- upgrade_fit(object)
  k <- lengths(object$index)
  per_class <- function(values, f) vapply(values, function(v) if (length(v)) f(v) else NA_real_, 0)
  table <- data.frame(points = object$n, centres = k,
                      cover = object$cover_proportion,
                      reduction = k / object$n,
                      min_radius = per_class(object$radii, min),
                      median_radius = per_class(object$radii, stats::median),
                      max_radius = per_class(object$radii, max),
                      row.names = object$classes)
  method <- fit_method(object)
  if (!is.null(method$summary_columns)) {
    table <- cbind(table, as.data.frame(method$summary_columns(object, per_class)))
  }
  if (is_weighted(object)) table$weight <- object$class_weights
  structure(list(table = table, reduction = sum(k) / sum(object$n),
                 label = method$label, settings = fit_settings(object),
                 dropped = length(object$na.action)),
            class = "summary.quorvel_cccd")
}

#' @rdname summary.quorvel_cccd
#' @export
print.summary.quorvel_cccd <- function(x, digits = 3, ...) {
  cat(sprintf("%s classifier (%s)\n\n", x$label, x$settings))
  print(x$table, digits = digits)
  cat(sprintf("\nOverall: %d centres for %d points (reduction %s)\n",
              sum(x$table$centres), sum(x$table$points), format(signif(x$reduction, digits))))
  if (isTRUE(x$dropped > 0)) {
    cat(sprintf("%d training row%s with missing values left out by na.action\n", x$dropped,
                if (x$dropped > 1) "s" else ""))
  }
  invisible(x)
}

#' @rdname summary.quorvel_cccd
#' @importFrom stats nobs
#' @export
nobs.quorvel_cccd <- function(object, ...) sum(object$n)
