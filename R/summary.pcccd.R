#' Summarise a P-CCCD classifier
#'
#' A table per class of its points, centres, the fraction of points covered,
#' the reduction (centres per point) and the spread of the radii, with the
#' overall reduction.
#'
#' @param object A fit from [pcccd()].
#' @param x A `"summary.pcccd"` object.
#' @param digits Significant digits to print.
#' @param ... Unused.
#' @return An object of class `"summary.pcccd"`: a list with `table` (a data
#'   frame with one row per class), `reduction` (all centres over all points)
#'   and the fit's `metric`, `proportion` and `tau`.
#' @examples
#' summary(pcccd(Species ~ ., data = iris))
#' @export
summary.pcccd <- function(object, ...) {
  k <- lengths(object$index)
  radius <- function(f) vapply(object$radii, function(r) f(r), 0)
  table <- data.frame(points = object$n, centres = k,
                      cover = object$cover_proportion,
                      reduction = k / object$n,
                      min_radius = radius(min), median_radius = radius(stats::median),
                      max_radius = radius(max),
                      row.names = object$classes)
  structure(list(table = table, reduction = sum(k) / sum(object$n),
                 metric = object$metric, proportion = object$proportion,
                 tau = object$tau),
            class = "summary.pcccd")
}

#' @rdname summary.pcccd
#' @export
print.summary.pcccd <- function(x, digits = 3, ...) {
  cat(sprintf("P-CCCD classifier (metric %s, proportion %s, tau %s)\n\n",
              x$metric, format(x$proportion), format(x$tau)))
  print(signif(x$table, digits))
  cat(sprintf("\nOverall: %d centres for %d points (reduction %s)\n",
              sum(x$table$centres), sum(x$table$points), format(signif(x$reduction, digits))))
  invisible(x)
}

#' @rdname summary.pcccd
#' @importFrom stats nobs
#' @export
nobs.cccd <- function(object, ...) sum(object$n)
