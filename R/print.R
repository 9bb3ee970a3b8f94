#' Print a class cover catch digraph classifier
#'
#' One line per class: its points, its centres and the fraction of its
#' points that the centres' balls cover, and its class weight when some
#' weight is not 1.
#'
#' @param x A fit from `r fitter_links(cover_methods())`.
#' @param digits Significant digits for the cover proportions.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' pcccd(Species ~ ., data = iris)
#' @export
print.quorvel_cccd <- function(x, digits = 3, ...) {
  check_dots(...)
  x <- upgrade_fit(x)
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

# The text of a fit's settings: "metric euclidean, proportion 1, tau 1", with
# the class weights' gamma when it weights the classes.
fit_settings <- function(fit) {
  method <- fit_method(fit)
  shown <- settings_params(method)
  values <- lapply(stats::setNames(shown, shown), function(name) method$value(fit, name))
  paste0(settings_text(method$value(fit, "metric"), method$value(fit, "p"), values),
         weights_text(fit), map_text(fit))
}

# The parameters a fit's settings show: the prefix parameter first, then
# the others in the method's order.
settings_params <- function(method) {
  shown <- names(Filter(function(p) p$settings, method$params))
  c(intersect(prefix_param(method), shown), setdiff(shown, prefix_param(method)))
}

# "metric euclidean, proportion 1, tau 1": the power p only for Minkowski,
# then the parameters (a named list).
settings_text <- function(metric, p, values) {
  paste0(sprintf("metric %s%s", metric,
                 if (metric == "minkowski") sprintf(" (p = %s)", format(p)) else ""),
         if (length(values) == 0) "" else
           paste0(", ", names(values), " ", vapply(values, format, ""), collapse = ""))
}
