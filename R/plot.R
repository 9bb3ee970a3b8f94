#' Plot a class cover catch digraph classifier
#'
#' Draws two features: the training points coloured by class when they are
#' given, the centres marked, and their balls (circles for the Euclidean
#' distance, the matching shapes for the others). With more than two features
#' the balls are shown as they meet the plane of the two chosen features
#' through each centre, and the plot says which features it shows.
#'
#' @param x A fit from [pcccd()] or [rwcccd()].
#' @param data Optional points to draw, such as the training data: a matrix
#'   or data frame with the training columns.
#' @param y The class labels of `data`. For a formula fit they may be left
#'   out when `data` holds the response.
#' @param features The two features to draw, by position or name.
#' @param balls Whether to draw the balls.
#' @param legend Whether to draw a legend.
#' @param col Colours, one per class.
#' @param main,xlab,ylab Title and axis labels.
#' @param ... Passed to [graphics::plot.default()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(2)
#' x <- rbind(matrix(rnorm(200), ncol = 2), matrix(rnorm(40, 1.5, 0.5), ncol = 2))
#' y <- rep(c("a", "b"), c(100, 20))
#' fit <- pcccd(x, y)
#' plot(fit, x, y)
#' @export
plot.quorvel_cccd <- function(x, data = NULL, y = NULL, features = c(1, 2), balls = TRUE,
                              legend = TRUE, col = NULL, main = NULL, xlab = NULL, ylab = NULL,
                              ...) {
  fit <- x
  shown <- plot_features(colnames(fit$centres[[1]]), ncol(fit$centres[[1]]), features)
  col <- palette_of(col, length(fit$classes))
  points <- if (!is.null(data)) plot_points(fit, data, y, shown$at)
  centres <- lapply(fit$centres, function(m) m[, shown$at, drop = FALSE])
  span <- do.call(rbind, Map(function(m, r) rbind(m - r, m + r), centres, fit$radii))
  span <- span[is.finite(rowSums(span)), , drop = FALSE]
  if (!is.null(points)) span <- rbind(span, points$x)

  graphics::plot(span, type = "n", asp = 1, ...,
                 main = if (is.null(main)) paste(fit_method(fit)$label, "cover") else main,
                 xlab = if (is.null(xlab)) shown$labels[1] else xlab,
                 ylab = if (is.null(ylab)) shown$labels[2] else ylab)
  if (shown$of > 2) {
    graphics::mtext(sprintf("features %s and %s of %d", shown$labels[1], shown$labels[2],
                            shown$of), side = 3, line = 0.3, cex = 0.8)
  }
  if (balls) draw_balls(centres, fit$radii, ball_shape(fit$metric, fit$p), col)
  if (!is.null(points)) {
    graphics::points(points$x, col = col[as.integer(points$y)], pch = 20, cex = 0.7)
  }
  for (k in seq_along(fit$classes)) {
    graphics::points(centres[[k]], pch = 3, col = col[k], lwd = 2, cex = 1.1)
  }
  if (legend) {
    graphics::legend("topright", legend = c(fit$classes, "centre"),
                     col = c(col, "black"), pch = c(rep(20, length(fit$classes)), 3),
                     bg = "white", cex = 0.8)
  }
  invisible(fit)
}

# The positions (`at`) and labels of the two features to draw among a fit's
# `n_features` (`of`), named `names_all` (or NULL).
plot_features <- function(names_all, n_features, features) {
  if (n_features < 2) abort("`x` must be a fit on at least two features")
  if (is.character(features)) features <- match(features, names_all)
  valid <- length(features) == 2 && !anyNA(features) && all(features >= 1) &&
    all(features <= n_features) && features[1] != features[2]
  if (!valid) {
    abort(sprintf("`features` must name two different features among the %d", n_features))
  }
  list(at = features, of = n_features,
       labels = if (is.null(names_all)) paste("feature", features) else names_all[features])
}

# The points of `data` on the two features, in the fit's units, with their
# classes: from `y`, or for a formula fit from the response in `data`.
plot_points <- function(fit, data, y, at) {
  if (is.null(y) && !is.null(fit$terms) && is.data.frame(data)) {
    response <- all.vars(fit$terms[[2L]])
    if (!all(response %in% names(data))) {
      abort(sprintf("`y` is required: `data` has no column %s to take the classes from",
                    paste(response, collapse = ", ")))
    }
    y <- stats::model.response(stats::model.frame(fit$terms, data))
  }
  x <- scale_features(new_features(fit, data), fit)[, at, drop = FALSE]
  if (is.null(y) || length(y) != nrow(x)) abort("`y` must give one class label per row of `data`")
  list(x = x, y = factor(as.character(y), levels = fit$classes))
}

# Each class's balls, lightly filled in its colour.
draw_balls <- function(centres, radii, shape, col) {
  for (k in seq_along(centres)) {
    fill <- grDevices::adjustcolor(col[k], alpha.f = 0.12)
    border <- grDevices::adjustcolor(col[k], alpha.f = 0.6)
    for (i in seq_along(radii[[k]])) {
      graphics::polygon(centres[[k]][i, 1] + radii[[k]][i] * shape[, 1],
                        centres[[k]][i, 2] + radii[[k]][i] * shape[, 2],
                        col = fill, border = border)
    }
  }
}

#' @rdname plot.quorvel_cccd
#' @export
plot.pcccd <- plot.quorvel_cccd

#' @rdname plot.quorvel_cccd
#' @export
plot.rwcccd <- plot.quorvel_cccd

# `k` colours: those given, recycled, or by default a dark HCL palette.
palette_of <- function(col, k) {
  if (is.null(col)) col <- grDevices::hcl.colors(max(3, k), "Dark 3")
  rep_len(col, k)
}

# The unit ball of the metric in two dimensions, as a polygon.
ball_shape <- function(metric, p) {
  q <- switch(metric, euclidean = 2, manhattan = 1, maximum = Inf, minkowski = p)
  t <- seq(0, 2 * pi, length.out = 121)
  exponent <- if (is.infinite(q)) 0 else 2 / q
  cbind(sign(cos(t)) * abs(cos(t))^exponent, sign(sin(t)) * abs(sin(t))^exponent)
}
