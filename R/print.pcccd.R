#' Print a P-CCCD classifier
#'
#' One line per class: its points, its centres and the fraction of its
#' points that the centres' balls cover.
#'
#' @param x A fit from [pcccd()].
#' @param digits Significant digits for the cover proportions.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' pcccd(Species ~ ., data = iris)
#' @export
print.pcccd <- function(x, digits = 3, ...) {
  k <- lengths(x$index)
  cat(sprintf("P-CCCD classifier: %d classes, %d points, %d centres\n",
              length(x$classes), sum(x$n), sum(k)))
  cat(sprintf("metric %s%s, proportion %s, tau %s\n", x$metric,
              if (x$metric == "minkowski") sprintf(" (p = %s)", format(x$p)) else "",
              format(x$proportion), format(x$tau)))
  tab <- data.frame(points = x$n, centres = k,
                    cover = signif(x$cover_proportion, digits),
                    row.names = x$classes)
  print(tab)
  invisible(x)
}
