# print(), summary() and plot() of an ensemble.

#' Print, summarise and plot an ensemble of class cover catch digraphs
#'
#' `print()` gives the members, their sample sizes, the features each sees
#' and their centres per class on average. `summary()` gives the same as a
#' table, with the spread of the centres over the members. `plot()` draws
#' the points' scores or their projection (with `data`), the members'
#' covers on two features, or the numbers of centres of the members (with
#' `centres = TRUE`). The subtitle says when the points are the fit's own
#' training points, on which an ensemble looks better than it is: for an
#' honest picture draw held-out points, or the out-of-bag curves of
#' [cccd_curve()].
#'
#' @param x,object A fit from [ensemble_cccd()].
#' @param digits Significant digits.
#' @param data,y,features,col,main,xlab,ylab,legend As for
#'   [plot()][plot.quorvel_cccd]: the points to draw and how.
#' @param view `"scores"` (the default with `data`): the points' scores, as
#'   for [plot()][plot.quorvel_cccd], which hold for the whole ensemble;
#'   `"projection"`: the points on their two leading discriminant
#'   coordinates, open where the ensemble predicts another class; or
#'   `"features"` (the default without): the shadows of the balls of the
#'   members that see both of two features (none when, beyond two features,
#'   they would fill the frame).
#' @param members Which members to draw (by default up to 10).
#' @param centres Whether to draw the members' numbers of centres instead,
#'   per class, as box plots over the members.
#' @param ... Unused by `print()` and `summary()`; passed to
#'   [graphics::plot.default()] by `plot()`.
#' @return `print()` and `plot()` return `x` invisibly, `summary()` an object
#'   of class `"summary.ensemble_cccd"`.
#' @examples
#' set.seed(1)
#' x <- rbind(matrix(rnorm(600), ncol = 2), matrix(rnorm(40, 1.5), ncol = 2))
#' y <- rep(c("common", "rare"), c(300, 20))
#' fit <- ensemble_cccd(x, y, members = 10)
#' summary(fit)
#' plot(fit, x, y)
#' @name ensemble_cccd-methods
NULL

#' @rdname ensemble_cccd-methods
#' @export
print.ensemble_cccd <- function(x, digits = 3, ...) {
  check_dots(...)
  x <- upgrade_fit(x)
  s <- summary(x)
  q <- coordinates_of(x)
  cat(sprintf("Ensemble of %d %s members: %d classes, %d points, %d of %d features%s per member\n",
              length(x$members), cccd_method(x$member_method)$label, length(x$classes),
              sum(x$n), length(x$columns[[1]]), x$n_features + q,
              if (q > 0) " and discriminant coordinates" else ""))
  cat(s$settings, "\n", sep = "")
  print(s$table[c("points", "sample", "centres")], digits = digits)
  if (!is.null(x$oob)) cat(oob_text(x$oob, digits), "\n", sep = "")
  invisible(x)
}

#' @rdname ensemble_cccd-methods
#' @export
summary.ensemble_cccd <- function(object, ...) {
  check_dots(...)
  object <- upgrade_fit(object)
  counts <- member_centres(object)
  table <- data.frame(points = object$n, sample = pmin(object$n, object$sample_size),
                      centres = rowMeans(counts), min_centres = apply(counts, 1, min),
                      max_centres = apply(counts, 1, max), row.names = object$classes)
  if (is_weighted(object)) table$weight <- object$class_weights
  args <- object$member_args
  settings <- paste0(settings_text(args$metric, args$p,
                                   args[settings_params(cccd_method(object$member_method))]),
                     ", combined by ", object$combine,
                     if (identical(object$sampling, "cascade")) ", cascade sampling",
                     weights_text(object), map_text(object))
  structure(list(table = table, settings = settings, members = length(object$members),
                 label = cccd_method(object$member_method)$label, oob = object$oob),
            class = "summary.ensemble_cccd")
}

#' @rdname ensemble_cccd-methods
#' @export
print.summary.ensemble_cccd <- function(x, digits = 3, ...) {
  cat(sprintf("Ensemble of %d %s members (%s)\n\n", x$members, x$label, x$settings))
  print(x$table, digits = digits)
  cat("\ncentres: per member on average, with the fewest and the most\n")
  if (!is.null(x$oob)) cat(oob_text(x$oob, digits), "\n", sep = "")
  invisible(x)
}

# "out of bag: balanced accuracy 0.87, ROC AUC 0.93 (1030 points)"
oob_text <- function(oob, digits) {
  shown <- vapply(oob$measures, function(v) format(v, digits = digits), "")
  sprintf("out of bag: balanced accuracy %s, ROC AUC %s (%d points)", shown[["balanced_accuracy"]],
          shown[["roc_auc"]], sum(oob$members > 0))
}

#' @rdname ensemble_cccd-methods
#' @export
plot.ensemble_cccd <- function(x, data = NULL, y = NULL, view = NULL, features = NULL,
                               members = seq_len(min(10, length(x$members))), centres = FALSE,
                               legend = TRUE, col = NULL, main = NULL, xlab = NULL, ylab = NULL,
                               ...) {
  x <- upgrade_fit(x)
  col <- palette_of(col, length(x$classes))
  if (centres) return(invisible(plot_member_centres(x, col, main, xlab, ylab, ...)))
  # The members' balls live in their own subsets of the features: only the
  # scores and the projection of points hold for the whole ensemble.
  if (is.null(view)) view <- if (is.null(data)) "features" else "scores"
  view <- check_choice(view, c("scores", "projection", "features"), "view")
  points <- if (!is.null(data)) plot_points(x, data, y)
  if (view != "features" && is.null(points)) {
    abort(sprintf("`view = \"%s\"` draws points: give them as `data`", view))
  }
  if (view == "scores") {
    return(invisible(plot_scores(x, points, col, legend, main, xlab, ylab, ...)))
  }
  if (view == "projection") {
    return(invisible(plot_projected(x, points, col, legend, main, xlab, ylab, ...)))
  }
  plot_member_covers(x, points, features, members, col, legend, main, xlab, ylab, ...)
  invisible(x)
}

# The ensemble's features view: the shadows of the balls of the drawn
# members that see both features, their centres, and the points.
plot_member_covers <- function(x, points, features, members, col, legend, main, xlab, ylab,
                               ...) {
  if (is.null(features) && is.null(points)) features <- seen_pair(x, members)
  plane <- feature_plane(x, features, points)
  covers <- member_covers(x, members, plane, points)
  span <- do.call(rbind, lapply(covers, function(cover) {
    do.call(rbind, Map(function(c, r) rbind(c - r, c + r), cover$centres, cover$radii))
  }))
  if (!is.null(points)) span <- rbind(span, points$x[, plane$chosen, drop = FALSE])
  span <- span[is.finite(rowSums(span)), , drop = FALSE]
  unfilled <- unfilled_covers(x, covers, points, plane)
  filled <- unfilled$filled
  covers <- unfilled$covers
  if (filled) span <- unfilled$span
  with_legend_margin(legend, labels = x$classes, code = {
    graphics::plot(span, type = "n", asp = 1, ...,
                   main = if (is.null(main)) paste(length(covers), "members' covers") else main,
                   xlab = if (is.null(xlab)) plane$labels[1] else xlab,
                   ylab = if (is.null(ylab)) plane$labels[2] else ylab)
    graphics::mtext(if (filled) {
      sprintf(paste("2 of %d features; no balls: the members' shadows would fill the frame",
                    "(try view = \"projection\" with data)"), x$n_features)
    } else {
      sprintf("shadows of the balls of the members that see both features, on %d", x$n_features)
    }, side = 3, line = 0.3, cex = 0.75)
    for (cover in covers) {
      draw_balls(cover$centres, cover$radii, cover$shape, grDevices::adjustcolor(col, 0.6),
                 cover$shown, cover$counts)
      for (k in seq_along(cover$centres)) {
        graphics::points(cover$centres[[k]], pch = 3, cex = 0.6, col = col[k])
      }
    }
    if (!is.null(points)) {
      graphics::points(points$x[, plane$chosen, drop = FALSE], pch = 20, cex = 0.6,
                       col = grDevices::adjustcolor(col[as.integer(points$y)], alpha.f = 0.8))
    }
    if (legend) outside_legend(x$classes, col = col, pch = 20)
  })
  x
}

# The balls of the drawn members that see both features of the plane.
member_covers <- function(fit, members, plane, points) {
  covers <- Filter(Negate(is.null), lapply(members, function(m) member_cover(fit, m, plane$chosen)))
  if (length(covers) == 0 && is.null(points)) {
    abort(sprintf("`features`: none of the members drawn sees both %s and %s; ",
                  plane$labels[1], plane$labels[2]), "choose others, or give `data`")
  }
  covers
}

# Without points to choose from, the two features that most of the drawn
# members see together (their balls are what the view shows).
seen_pair <- function(fit, members) {
  d <- fit$n_features
  together <- matrix(0, d, d)
  for (m in members) {
    # The discriminant coordinates come after the features: not a plane.
    seen <- fit$columns[[m]][fit$columns[[m]] <= d]
    together[seen, seen] <- together[seen, seen] + 1
  }
  diag(together) <- 0
  if (max(together) == 0) {
    abort(sprintf("no member sees two features together (each sees %d of the %d); ",
                  sum(fit$columns[[members[1]]] <= d), d),
          "give `data` and `view = \"scores\"` to plot the ensemble's scores")
  }
  sort(which(together == max(together), arr.ind = TRUE)[1, ])
}

# The centres of each member (a column) per class (a row).
member_centres <- function(fit) {
  counts <- vapply(fit$members, function(m) lengths(m$index), numeric(length(fit$classes)))
  matrix(counts, length(fit$classes))
}

# Member m's balls on the two features `at` of the ensemble (NULL when it
# does not see both).
member_cover <- function(fit, m, at) {
  local_at <- match(at, fit$columns[[m]])
  if (anyNA(local_at)) return(NULL)
  member <- fit$members[[m]]
  list(centres = lapply(member$centres, function(c) c[, local_at, drop = FALSE]),
       radii = member$radii, shape = ball_shape(member$metric, member$p),
       shown = shown_balls(member, 30), counts = ball_counts(member))
}

# The numbers of centres of the members, per class, as distributions (a box
# per class with every member a point): the members are exchangeable, so
# an order over them would mean nothing.
plot_member_centres <- function(fit, col, main, xlab, ylab, ...) {
  counts <- member_centres(fit)
  per_class <- split(as.vector(counts), factor(rep(fit$classes, ncol(counts)), fit$classes))
  graphics::boxplot(per_class, border = col, col = grDevices::adjustcolor(col, 0.15),
                    outline = FALSE, xlab = if (is.null(xlab)) "class" else xlab,
                    ylab = if (is.null(ylab)) "centres per member" else ylab,
                    main = if (is.null(main)) "Centres of the members" else main, ...)
  # Spread sideways by a fixed pattern, not jitter(), which would draw from
  # the caller's random stream.
  for (k in seq_along(per_class)) {
    spread <- ((seq_along(per_class[[k]]) - 1) %% 7 - 3) * 0.05
    graphics::points(k + spread, per_class[[k]], pch = 20, cex = 0.6,
                     col = grDevices::adjustcolor(col[k], 0.7))
  }
  graphics::mtext(sprintf("%d members, each on a sample of %d per class", length(fit$members),
                          fit$sample_size), side = 3, line = 0.3, cex = 0.75)
  fit
}

# The ensemble's projection view: the points on their two leading
# discriminant coordinates, each in its class's colour, filled where the
# ensemble predicts its class and open where it does not.
plot_projected <- function(fit, points, col, legend, main, xlab, ylab, ...) {
  plane <- discriminant_plane(fit, points)
  at <- points$x %*% plane$basis
  predicted <- stats::predict(fit, points$data)
  right <- as.character(predicted) == as.character(points$y)
  right[is.na(right)] <- FALSE
  k <- as.integer(points$y)
  whose <- points_said(points)
  with_legend_margin(legend, labels = c(fit$classes, "predicted otherwise"), code = {
    graphics::plot(at, type = "n", ...,
                   main = if (is.null(main)) paste(fit_method(fit)$label, "projection") else main,
                   xlab = if (is.null(xlab)) plane$labels[1] else xlab,
                   ylab = if (is.null(ylab)) plane$labels[2] else ylab)
    graphics::mtext(sprintf("%s; %d of %d predicted otherwise (open); %d features", whose,
                            sum(!right), length(right), fit$n_features),
                    side = 3, line = 0.3, cex = 0.75)
    graphics::points(at[right, , drop = FALSE], pch = 20, cex = 0.7,
                     col = grDevices::adjustcolor(col[k[right]], alpha.f = 0.7))
    graphics::points(at[!right, , drop = FALSE], pch = 1, cex = 0.9, lwd = 1.5,
                     col = col[k[!right]])
    if (legend) {
      outside_legend(c(fit$classes, "predicted otherwise"), col = c(col, "black"),
                     pch = c(rep(20, length(fit$classes)), 1))
    }
  })
  fit
}

# Beyond two features, the members' covers without their balls when the
# shadows would fill the frame (see shadows_fill()), and the frame's extent
# then: the centres and points alone.
unfilled_covers <- function(fit, covers, points, plane) {
  extent <- do.call(rbind, c(lapply(covers, function(cover) do.call(rbind, cover$centres)),
                             if (!is.null(points)) list(points$x[, plane$chosen, drop = FALSE])))
  radii <- unlist(lapply(covers, `[[`, "radii"), recursive = FALSE)
  shown <- unlist(lapply(covers, `[[`, "shown"), recursive = FALSE)
  filled <- fit$n_features > 2 && shadows_fill(radii, shown, extent)
  if (filled) {
    covers <- lapply(covers, function(cover) {
      cover$shown <- lapply(cover$shown, function(s) integer())
      cover
    })
  }
  list(filled = filled, covers = covers, span = extent[is.finite(rowSums(extent)), , drop = FALSE])
}
