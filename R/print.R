#' Print a class cover catch digraph classifier
#'
#' One line per class: its points, its centres and the fraction of its
#' points that the centres' balls cover.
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
  cat(sprintf("%s classifier: %d classes, %d points, %d centres\n", fit_label(x),
              length(x$classes), sum(x$n), sum(k)))
  cat(fit_settings(x), "\n", sep = "")
  tab <- data.frame(points = x$n, centres = k,
                    cover = signif(x$cover_proportion, digits),
                    row.names = x$classes)
  print(tab)
  invisible(x)
}

#' @rdname print.quorvel_cccd
#' @export
print.pcccd <- print.quorvel_cccd

#' @rdname print.quorvel_cccd
#' @export
print.rwcccd <- print.quorvel_cccd

fit_label <- function(fit) if (inherits(fit, "rwcccd")) "RW-CCCD" else "P-CCCD"

# "metric euclidean, proportion 1, tau 1" and the like.
fit_settings <- function(fit) {
  sprintf("metric %s%s, proportion %s, %s", fit$metric,
          if (fit$metric == "minkowski") sprintf(" (p = %s)", format(fit$p)) else "",
          format(fit$proportion),
          if (inherits(fit, "rwcccd")) paste("e", format(fit$e)) else paste("tau", format(fit$tau)))
}
