#' Plot a class cover catch digraph classifier
#'
#' Draws a cover so that it can be read with any number of features. Three
#' views:
#' * `"features"`: two features (by default the two that separate the
#'   classes best, by the ratio of their between-class to within-class
#'   variance). A ball's shadow on two coordinates is the ball of the same
#'   radius in them, for every metric, so the circles are exact shadows;
#'   a point inside a shadow need not be inside the ball.
#' * `"projection"`: the two leading discriminant coordinates (for two
#'   classes, the discriminant coordinate and the data's leading principal
#'   direction across it), where the classes separate best. A ball has no
#'   exact picture there, so none is drawn: each centre's size shows the
#'   points its ball adds to the cover.
#' * `"scores"`: for each point of `data`, its score for its own class
#'   against its least score for another class, on log axes (a lower score
#'   is nearer), with the decision line: above it a point is given its own
#'   class, and the corners count the points on each side and the errors.
#'   For two classes the axes are the two classes' scores, unweighted, and
#'   the line is moved by the class weights. This view holds in any
#'   dimension, and for every method (the ensemble's mean scores included).
#'   The subtitle says when the points are the fit's own training points,
#'   on which every cover looks better than it is.
#'
#' By default two features are drawn as they are and more as a projection;
#' `"scores"` needs `data`. Beyond two features, when the shadows would fill
#' the frame (their areas adding up to over 8 times its own) no balls are
#' drawn, and the subtitle says so. Balls are outlines whose width grows with the
#' number of points they add to the cover (the count covered after their
#' pick less before); only those adding more than one point are drawn, at
#' most `max_balls` per class, the largest first. The subtitle says what is
#' shown. The points of every class are drawn on top.
#'
#' @param x A fit from `r fitter_links(cover_methods())`.
#' @param data Optional points to draw, such as the training data: a matrix
#'   or data frame with the training columns. The projection's directions are
#'   taken from them (from the centres without them).
#' @param y The class labels of `data`. For a formula fit they may be left
#'   out when `data` holds the response.
#' @param view `"features"`, `"projection"` or `"scores"` (see above).
#' @param features The two features of the `"features"` view, by position or
#'   name.
#' @param balls Whether to draw the balls.
#' @param max_balls The most balls drawn per class.
#' @param legend Whether to draw a legend (outside the plotting region).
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
#' plot(fit, x, y, view = "scores")
#'
#' pima <- pcccd(type ~ ., data = MASS::Pima.tr, scale = TRUE)
#' plot(pima, MASS::Pima.tr)
#' @export
plot.quorvel_cccd <- function(x, data = NULL, y = NULL, view = NULL, features = NULL,
                              balls = TRUE, max_balls = 30, legend = TRUE, col = NULL,
                              main = NULL, xlab = NULL, ylab = NULL, ...) {
  fit <- upgrade_fit(x)
  d <- fit_width(fit)
  view <- plot_view(view, d, features, data)
  max_balls <- check_range(max_balls, "max_balls", whole_range(0))
  col <- palette_of(col, length(fit$classes))
  points <- if (!is.null(data)) plot_points(fit, data, y)
  if (view == "scores") {
    return(invisible(plot_scores(fit, points, col, legend, main, xlab, ylab, ...)))
  }
  plane <- if (view == "features") {
    feature_plane(fit, features, points)
  } else {
    discriminant_plane(fit, points)
  }
  centres <- lapply(fit$centres, function(m) m %*% plane$basis)
  # Shadows on two features are exact; a projection has none.
  exact <- view == "features"
  shown <- if (balls && exact) shown_balls(fit, max_balls) else lapply(fit$radii, function(r) {
    integer()
  })
  # The points and centres set the extent; large balls may run off it.
  span <- do.call(rbind, centres)
  if (!is.null(points)) span <- rbind(span, points$x %*% plane$basis)
  # Beyond two features a ball's shadow is as large as the ball: in many
  # features most shadows span the frame and hide the points.
  filled <- plane$of > 2 && shadows_fill(fit$radii, shown, span)
  if (filled) shown <- lapply(shown, function(s) integer())
  if (is.null(points)) {
    span <- rbind(span, do.call(rbind, Map(function(m, r, keep) {
      rbind(m[keep, , drop = FALSE] - r[keep], m[keep, , drop = FALSE] + r[keep])
    }, centres, fit$radii, shown)))
  }
  span <- span[is.finite(rowSums(span)), , drop = FALSE]
  with_legend_margin(legend, labels = fit$classes, code = {
    graphics::plot(span, type = "n", asp = if (exact) 1 else NA, ...,
                   main = if (is.null(main)) paste(fit_method(fit)$label, "cover") else main,
                   xlab = if (is.null(xlab)) plane$labels[1] else xlab,
                   ylab = if (is.null(ylab)) plane$labels[2] else ylab)
    graphics::mtext(plane_subtitle(plane, view, fit, shown, balls && !filled, exact,
                                   filled), side = 3, line = 0.3, cex = 0.75)
    shape <- ball_shape(fit$metric, fit$p)
    if (balls && exact) draw_balls(centres, fit$radii, shape, col, shown, ball_counts(fit))
    if (!is.null(points)) {
      graphics::points(points$x %*% plane$basis, pch = 20, cex = 0.6,
                       col = grDevices::adjustcolor(col[as.integer(points$y)], alpha.f = 0.8))
    }
    counts <- ball_counts(fit)
    top <- max(1, unlist(counts))
    for (k in seq_along(fit$classes)) {
      size <- if (exact) 0.9 else 0.5 + 2 * sqrt(counts[[k]] / top)
      graphics::points(centres[[k]], pch = 3, col = col[k], lwd = 1.5, cex = size)
    }
    if (legend) {
      outside_legend(c(fit$classes, "centre"), col = c(col, "black"),
                     pch = c(rep(20, length(fit$classes)), 3))
    }
  })
  invisible(fit)
}

# The view to draw: as asked, or the features for two features (or when
# some are named), else the discriminant projection.
plot_view <- function(view, d, features, data) {
  if (is.null(view)) view <- if (d == 2 || !is.null(features)) "features" else "projection"
  view <- check_choice(view, c("features", "projection", "scores"), "view")
  if (view == "scores" && is.null(data)) {
    abort("`view = \"scores\"` draws the scores of points: give them as `data`")
  }
  if (view != "scores" && d < 2) abort("`x` must be a fit on at least two features")
  view
}

# The plane of two features: a basis of two unit vectors, their labels, and
# the number of features. By default the two whose ratio of between-class
# to within-class variance is largest (of the points, or of the centres).
feature_plane <- function(fit, features, points) {
  d <- fit_width(fit)
  names_all <- fit$features
  if (is.null(features)) {
    sample <- class_sample(fit, points)
    features <- order(-separation(sample$x, sample$y))[1:2]
  }
  if (is.character(features)) features <- match(features, names_all)
  valid <- length(features) == 2 && !anyNA(features) && all(features >= 1) &&
    all(features <= d) && features[1] != features[2]
  if (!valid) abort(sprintf("`features` must name two different features among the %d", d))
  basis <- matrix(0, d, 2)
  basis[cbind(features, 1:2)] <- 1
  labels <- if (is.null(names_all)) paste("feature", features) else names_all[features]
  list(basis = basis, labels = labels, of = d, chosen = features)
}

# The points to take a plane's directions from, with their classes: those
# drawn, or the fit's centres.
class_sample <- function(fit, points) {
  if (!is.null(points)) return(points)
  list(x = do.call(rbind, fit$centres),
       y = factor(rep(fit$classes, vapply(fit$centres, nrow, 0L)), levels = fit$classes))
}

# Per column, the ratio of the between-class to the within-class variance.
separation <- function(x, y) {
  means <- rowsum(x, y) / as.vector(table(y))
  within <- colSums((x - means[as.integer(y), , drop = FALSE])^2)
  between <- colSums((means[as.integer(y), , drop = FALSE] -
                        matrix(colMeans(x), nrow(x), ncol(x), byrow = TRUE))^2)
  between / pmax(within, .Machine$double.eps * max(within, 1))
}

# The two leading discriminant coordinates (for two classes, the
# discriminant coordinate and the leading principal direction of the points
# across it), in units of the within-class spread.
discriminant_plane <- function(fit, points) {
  sample <- class_sample(fit, points)
  # The basis is given back in the data's units.
  unit <- overflow_unit(sample$x)
  x <- sample$x / unit
  y <- droplevels(sample$y)
  d <- ncol(x)
  means <- rowsum(x, y) / as.vector(table(y))
  centred <- x - means[as.integer(y), , drop = FALSE]
  within <- crossprod(centred) / max(1, nrow(x) - nlevels(y))
  # A little ridge, so that a constant or duplicated feature does not make
  # the within-class scatter singular.
  within <- within + diag(max(mean(diag(within)), .Machine$double.eps) * 1e-6, d)
  between <- crossprod(sweep(means, 2, colMeans(x)) * sqrt(as.vector(table(y))))
  inv_root <- backsolve(chol(within), diag(d))
  eig <- eigen(t(inv_root) %*% between %*% inv_root, symmetric = TRUE)
  basis <- inv_root %*% eig$vectors[, seq_len(min(2, d)), drop = FALSE]
  if (nlevels(y) < 3) {
    first <- basis[, 1]
    # The spread across the first coordinate, in the same units.
    across <- sweep(x, 2, colMeans(x)) %*% inv_root
    across <- across - (across %*% eig$vectors[, 1]) %*% t(eig$vectors[, 1])
    basis <- cbind(first, inv_root %*% svd(across, nu = 0, nv = 1)$v)
  }
  list(basis = basis / unit, labels = c("discriminant coordinate 1", "coordinate 2"), of = d)
}

# Whether the balls' shadows would fill the frame: their areas add up to
# more than 8 times the extent of the points and centres (measured: 25 to
# 35 for P-CCCD on Pima's 7 and Glass's 9 scaled features, where the
# shadows hid everything; 2 to 4 for iris and two signals with two noise
# features, still readable).
shadows_fill <- function(radii, shown, span) {
  r <- unlist(Map(function(r, s) r[s], radii, shown))
  span <- span[is.finite(rowSums(span)), , drop = FALSE]
  if (length(r) == 0 || nrow(span) < 2) return(FALSE)
  extent <- prod(apply(span, 2, function(v) diff(range(v))))
  extent > 0 && sum(pi * r^2) > 8 * extent
}

# What the plot shows, for its subtitle.
plane_subtitle <- function(plane, view, fit, shown, balls, exact, filled = FALSE) {
  if (!exact) {
    return(sprintf(paste("discriminant coordinates of %d features, a projection: no balls;",
                         "a centre's size shows the points its ball adds"), plane$of))
  }
  if (filled) {
    return(sprintf(paste("2 of %d features; no balls: their shadows, as large as the balls,",
                         "would fill the frame (try view = \"projection\")"), plane$of))
  }
  where <- if (plane$of > 2) sprintf("2 of %d features: shadows of the balls", plane$of) else
    "balls on the two features"
  what <- if (!balls) "no balls" else
    sprintf("%d of %d balls, those adding more than one point", sum(lengths(shown)),
            sum(lengths(fit$radii)))
  paste0(where, "; ", what)
}

# The points each ball adds to the cover, in pick order (1 where a fit
# keeps no counts).
ball_counts <- function(fit) {
  lapply(seq_along(fit$classes), function(k) {
    counts <- fit$covered[[k]]
    if (is.null(counts)) rep(1, length(fit$radii[[k]])) else diff(c(0, counts))
  })
}

# The balls drawn per class: those adding more than one point, at most
# `max_balls`, the largest first (their positions among the centres).
shown_balls <- function(fit, max_balls) {
  lapply(ball_counts(fit), function(counts) {
    keep <- which(counts > 1)
    keep[order(-counts[keep])][seq_len(min(max_balls, length(keep)))]
  })
}

# Each class's shown balls as outlines in its colour, wider for balls that
# add more points.
draw_balls <- function(centres, radii, shape, col, shown, counts) {
  top <- max(1, unlist(counts))
  for (k in seq_along(centres)) {
    for (i in shown[[k]]) {
      graphics::polygon(centres[[k]][i, 1] + radii[[k]][i] * shape[, 1],
                        centres[[k]][i, 2] + radii[[k]][i] * shape[, 2],
                        border = grDevices::adjustcolor(col[k], alpha.f = 0.7), col = NA,
                        lwd = 0.5 + 2.5 * sqrt(counts[[k]][i] / top))
    }
  }
}

# The points of `data` in the fit's units, with their classes: from `y`, or
# for a formula fit from the response in `data`.
plot_points <- function(fit, data, y) {
  # The points as given and scaled, their scores (measured: 3/4 of what
  # predict() holds for probabilities) and what the drawing derives.
  n <- NROW(data)
  check_memory(8 * as.double(n) * (2 * fit_width(fit) + 6) +
                 0.75 * predict_bytes(n, fit_width(fit), length(fit$classes),
                                      inherits(fit, "ensemble_cccd")),
               sprintf("Plotting %d points", n), "plot a sample of the rows")
  if (is.null(y) && !is.null(fit$terms) && is.data.frame(data)) {
    response <- all.vars(fit$terms[[2L]])
    if (!all(response %in% names(data))) {
      abort(sprintf("`y` is required: `data` has no column %s to take the classes from",
                    paste(response, collapse = ", ")))
    }
    y <- stats::model.response(stats::model.frame(fit$terms, data))
  }
  raw <- new_features(fit, data)
  x <- scale_features(raw, fit)
  if (is.null(y) || length(y) != nrow(x)) abort("`y` must give one class label per row of `data`")
  list(x = x, y = factor(as.character(y), levels = fit$classes), data = data,
       training = is_training_data(fit, raw))
}

# What a subtitle calls the points drawn: on its own points every cover
# looks better than it is.
points_said <- function(points) {
  if (points$training) "the fit's training points" else "new points"
}

# The scores view (see plot.quorvel_cccd()).
plot_scores <- function(fit, points, col, legend, main, xlab, ylab, ...) {
  scores <- stats::predict(fit, points$data, type = "score")
  weights <- unit_weights(fit_weights(fit, NULL))
  k <- as.integer(points$y)
  keep <- !is.na(k)
  two <- length(fit$classes) == 2
  if (two) {
    xs <- scores[, 1]
    ys <- scores[, 2]
    labels <- paste("score for", fit$classes, "(lower: nearer)")
    # The first class wins below the line s_2 = s_1 w_2 / w_1.
    offset <- log10(weights[2] / weights[1])
    note <- if (offset == 0) "line: equal scores" else
      sprintf("line moved by the class weights (%s)", format(signif(10^offset, 3)))
  } else {
    weighted <- scores / rep(weights, each = nrow(scores))
    xs <- weighted[cbind(seq_len(nrow(weighted)), k)]
    others <- weighted
    others[cbind(seq_len(nrow(others)), k)] <- Inf
    ys <- matrixStats::rowMins(others)
    labels <- c("score for the own class (lower: nearer)", "least score for another class")
    offset <- 0
    note <- if (all(weights == 1)) "line: equal scores" else
      "scores divided by the class weights; line: equal"
  }
  # Each axis over its own scores, so that the points fill the frame.
  range_x <- score_range(xs[keep])
  range_y <- score_range(ys[keep])
  # Scores of 0 or Inf, and the few beyond the range, drawn at the edges.
  clamp <- function(v, r) pmin(pmax(log10(v), r[1]), r[2])
  whose <- points_said(points)
  with_legend_margin(legend, labels = fit$classes, code = {
    graphics::plot(range_x, range_y, type = "n", axes = FALSE, ...,
                   main = if (is.null(main)) paste(fit_method(fit)$label, "scores") else main,
                   xlab = if (is.null(xlab)) labels[1] else xlab,
                   ylab = if (is.null(ylab)) labels[2] else ylab)
    log_axis(1, range_x)
    log_axis(2, range_y)
    graphics::box()
    graphics::mtext(sprintf("%s; 0, Inf at the edges; %s%s", whose, note,
                            if (two) sprintf(", %s above", fit$classes[1]) else
                              ", own class above"),
                    side = 3, line = 0.3, cex = 0.75)
    graphics::abline(a = if (two) offset else 0, b = 1, lty = 2)
    graphics::points(clamp(xs[keep], range_x), clamp(ys[keep], range_y), pch = 20, cex = 0.7,
                     col = grDevices::adjustcolor(col[k[keep]], alpha.f = 0.8))
    side_counts(weighted_class(scores, weights)[keep], k[keep], two, fit$classes)
    if (legend) outside_legend(fit$classes, col = col, pch = 20)
  })
  fit
}

# The axes' range (log10 units) from the finite positive scores: the middle
# 99% of them, so that a few extreme ones do not leave the frame empty.
score_range <- function(v) {
  finite <- v[is.finite(v) & v > 0]
  if (length(finite) == 0) return(c(-1, 1))
  r <- log10(stats::quantile(finite, c(0.005, 0.995), names = FALSE))
  r + c(-0.15, 0.15) * max(diff(r), 0.5)
}

# The points on each side of the decision line (by their predicted class)
# and, of those, the ones of another class, in the corners the line leaves
# free.
side_counts <- function(predicted, k, two, classes) {
  above <- if (two) predicted == 1L else predicted == k
  if (two) {
    texts <- c(sprintf("%s side: %d points, %d of %s", classes[1], sum(above),
                       sum(above & k == 2), classes[2]),
               sprintf("%s side: %d points, %d of %s", classes[2], sum(!above),
                       sum(!above & k == 1), classes[1]))
  } else {
    texts <- c(sprintf("own class: %d points", sum(above)),
               sprintf("another class: %d points (errors)", sum(!above)))
  }
  box <- grDevices::adjustcolor("white", alpha.f = 0.85)
  graphics::legend("topleft", legend = texts[1], bty = "o", bg = box, box.col = NA, cex = 0.75,
                   inset = 0.01)
  graphics::legend("bottomright", legend = texts[2], bty = "o", bg = box, box.col = NA,
                   cex = 0.75, inset = 0.01)
}

# A log axis across `range_log` (log10 units): 1, 2 and 5 times the powers
# of 10 where few powers fall in it, else powers of 10.
log_axis <- function(side, range_log) {
  powers <- seq(floor(range_log[1]), ceiling(range_log[2]))
  at <- if (length(powers) <= 4) log10(outer(c(1, 2, 5), 10^powers)) else powers
  at <- sort(at[at >= range_log[1] & at <= range_log[2]])
  # A narrow range holds few of those: plain values across it.
  if (length(at) < 3) {
    values <- pretty(10^range_log, n = 4)
    at <- log10(values[values > 0])
    at <- at[at >= range_log[1] & at <= range_log[2]]
  }
  if (length(at) > 9) at <- at[seq(1, length(at), by = ceiling(length(at) / 9))]
  graphics::axis(side, at = at, labels = format(signif(10^at, 2), scientific = length(powers) > 4,
                                                drop0trailing = TRUE), las = 1)
}

# `code` drawn with room on the right for a legend of `labels` outside the
# plotting region, the graphics settings restored afterwards.
with_legend_margin <- function(legend, code, labels = "centre") {
  if (legend) {
    lines <- 2 + 0.5 * max(nchar(labels), 8)
    old <- graphics::par(mar = graphics::par("mar") + c(0, 0, 0, lines))
    on.exit(graphics::par(old))
  }
  force(code)
  invisible()
}

# A legend in the right margin, beside the plotting region.
outside_legend <- function(labels, ...) {
  graphics::legend("topleft", inset = c(1.01, 0), legend = labels, xpd = NA, bty = "n",
                   cex = 0.8, ...)
}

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
