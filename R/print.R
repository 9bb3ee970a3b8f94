#' Print a class cover catch digraph classifier
#'
#' One line per class: its points, its centres and the fraction of its
#' points that the centres' balls cover, and its class weight when some
#' weight is not 1.
#'
#' @param x A fit from [pcccd()] or [rwcccd()].
#' @param digits Significant digits for the cover proportions.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' pcccd(Species ~ ., data = iris)
#' @export
print.quorvel_cccd <- function(x, digits = 3, ...) {
  check_dots(...)
  k <- lengths(x$index)
  cat(sprintf("%s classifier: %d classes, %d points, %d centres\n", fit_method(x)$label,
              length(x$classes), sum(x$n), sum(k)))
  cat(fit_settings(x), "\n", sep = "")
  dropped <- length(x$na.action)
  if (dropped > 0) {
    cat(sprintf("(%d row%s with missing values left out by na.action)\n", dropped,
                if (dropped > 1) "s" else ""))
  }
  tab <- data.frame(points = x$n, centres = k,
                    cover = signif(x$cover_proportion, digits),
                    row.names = x$classes)
  if (is_weighted(x)) tab$weight <- signif(x$class_weights, digits)
  print(tab)
  invisible(x)
}

#' @rdname print.quorvel_cccd
#' @export
print.pcccd <- print.quorvel_cccd

#' @rdname print.quorvel_cccd
#' @export
print.rwcccd <- print.quorvel_cccd
