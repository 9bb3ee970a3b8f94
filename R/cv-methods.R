#' Print, summarise and plot a cross-validation
#'
#' `print()` shows the best parameters and the best rows of the results;
#' `summary()` adds, for each parameter value, the best mean measure reached
#' with it; `plot()` draws the mean measure against one parameter (by
#' default the first numeric one the grid varies: `tau` for P-CCCD's default
#' grid, `gamma` for the ensemble's), one line per value of another (by
#' default `proportion`), with the remaining parameters (such as `gamma`) at
#' their best values, which the subtitle names, and the best point marked and
#' labelled; `type = "heatmap"` draws the measure over two parameters as a
#' grid of cells instead. `plot(cv, along = "gamma")` shows how the class
#' weights move the measure.
#'
#' @param x,object A result of [cv_cccd()].
#' @param n How many rows of results to print.
#' @param digits Significant digits.
#' @param measure The measure to draw: by default the one that chose the
#'   best point.
#' @param type `"lines"` or `"heatmap"`.
#' @param along,by The parameter along the horizontal axis, and the one
#'   that gets a line per value (`NA` for a single line) or, for the heat
#'   map, the vertical axis.
#' @param band Which lines get a band of one standard deviation over the
#'   folds (or the repeats, for pooled measures): `"best"` (the default, the
#'   line of the best point), `"all"` or `"none"`; `TRUE` and `FALSE` are
#'   `"all"` and `"none"`. Differences well inside the band are noise.
#' @param col Colours, one per line.
#' @param main,xlab,ylab Title and axis labels.
#' @param ... Unused by `print()` and `summary()`; passed to
#'   [graphics::plot.default()] by `plot()`.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` an
#'   object of class `"summary.cv_cccd"`.
#' @examples
#' set.seed(1)
#' cv <- cv_cccd(Species ~ ., data = iris, grid = list(tau = c(0.2, 0.6, 1)))
#' summary(cv)
#' plot(cv)
#' @name cv_cccd-methods
NULL

method_label <- function(method) cccd_method(method)$label

# The method of a cross-validation as its grid saw it (results of quorvel
# 0.3 keep no options).
cv_method <- function(x) {
  method <- cccd_method(x$method)
  if (is.null(x$options)) method else grid_method(method, x$options)
}


format_params <- function(params) {
  paste(sprintf("%s = %s", names(params), vapply(params, format, "")), collapse = ", ")
}

#' @rdname cv_cccd-methods
#' @export
print.cv_cccd <- function(x, n = 5, digits = 3, ...) {
  check_dots(...)
  n <- check_range(n, "n", whole_range(0))
  folds <- as.matrix(x$folds)
  cat(sprintf("Cross-validated %s: %d folds x %d repeat%s, %d grid points, metric %s\n",
              method_label(x$method), length(unique(folds[, 1])), ncol(folds),
              if (ncol(folds) > 1) "s" else "", nrow(x$results), x$metric))
  top <- x$results[ranked_rows(x$results, x$measure, cv_method(x)), , drop = FALSE]
  best <- top[1, ]
  pooled <- isTRUE(best$pooled)
  cat(sprintf("Best by %s: %s\n", measure_label(x$measure), format_params(x$best)))
  cat(sprintf("  %s %s (%s), %s centres per fit\n",
              measure_label(x$measure), format(signif(best[[x$measure]], digits)),
              if (pooled) "on the pooled held-out points" else
                sprintf("sd %s over the folds",
                        format(signif(best[[paste0(x$measure, "_sd")]], digits))),
              format(best$centres, digits = digits)))
  if (n == 0) return(invisible(x))
  cat("\n")
  other <- intersect(setdiff(c("balanced_accuracy", "roc_auc"), x$measure), names(x$results))
  shown <- top[c(names(x$best), x$measure, paste0(x$measure, "_sd"), other, "centres")]
  print(utils::head(format(shown, digits = digits), n), row.names = FALSE)
  if (nrow(top) > n) cat(sprintf("... %d more rows in $results\n", nrow(top) - n))
  invisible(x)
}

#' @rdname cv_cccd-methods
#' @export
summary.cv_cccd <- function(object, ...) {
  check_dots(...)
  params <- names(object$best)
  by_value <- lapply(params, function(name) {
    values <- sort(unique(object$results[[name]]))
    best <- vapply(values, function(v) {
      max(object$results[[object$measure]][object$results[[name]] == v], na.rm = TRUE)
    }, 0)
    stats::setNames(data.frame(values, best), c(name, object$measure))
  })
  names(by_value) <- params
  structure(list(best = object$best, measure = object$measure, method = object$method,
                 range = range(object$results[[object$measure]], na.rm = TRUE),
                 by_value = by_value),
            class = "summary.cv_cccd")
}

#' @rdname cv_cccd-methods
#' @export
print.summary.cv_cccd <- function(x, digits = 3, ...) {
  cat(sprintf("Cross-validated %s, by %s: from %s to %s over the grid\n", method_label(x$method),
              measure_label(x$measure), format(signif(x$range[1], digits)),
              format(signif(x$range[2], digits))))
  cat(sprintf("Best: %s\n", format_params(x$best)))
  for (name in names(x$by_value)) {
    cat(sprintf("\nBest %s for each value of %s:\n", measure_label(x$measure), name))
    print(format(x$by_value[[name]], digits = digits), row.names = FALSE)
  }
  invisible(x)
}

#' @rdname cv_cccd-methods
#' @export
plot.cv_cccd <- function(x, measure = x$measure, type = c("lines", "heatmap"), along = NULL,
                         by = NULL, band = "best", col = NULL, main = NULL, xlab = NULL,
                         ylab = NULL, ...) {
  method <- cv_method(x)
  params <- names(x$best)
  measured <- sub("_sd$", "", grep("_sd$", names(x$results), value = TRUE))
  measure <- check_choice(measure, setdiff(measured, "centres"), "measure")
  type <- if (missing(type)) "lines" else check_choice(type, c("lines", "heatmap"), "type")
  if (is.logical(band)) band <- if (isTRUE(band)) "all" else "none"
  band <- check_choice(band, c("none", "best", "all"), "band")
  axes <- cv_axes(x$results, params, prefix_param(method), along, by)
  along <- axes$along
  by <- axes$by
  lines_by <- if (!is.na(by)) check_choice(by, setdiff(params, along), "by")
  if (type == "heatmap" && is.null(lines_by)) {
    abort("`by`: a heat map needs a second parameter")
  }
  # The slice of the grid through the best row: the other parameters at
  # their best values.
  fixed <- setdiff(params, c(along, lines_by))
  res <- x$results
  for (name in fixed) res <- res[res[[name]] == x$best[[name]], ]
  subtitle <- if (length(fixed) > 0) sprintf("at the best %s", format_params(x$best[fixed])) else ""
  main <- if (is.null(main)) paste("Cross-validated", method$label) else main
  best <- x$results[best_row(x$results, x$measure, method), ]
  edges <- grid_edges(x$results, best, method$params[params])
  if (length(edges) > 0) {
    subtitle <- paste0(if (nzchar(subtitle)) paste0(subtitle, "; "),
                       sprintf("best %s at the grid's edge: widen it",
                               paste(edges, collapse = " and ")))
  }
  if (type == "heatmap") {
    cv_heatmap(res, measure, along, lines_by, best, main, subtitle, xlab, ylab, ...)
  } else {
    cv_lines(res, measure, along, lines_by, best, band, col, main, subtitle, xlab, ylab, ...)
  }
  invisible(x)
}

# The parameters plot.cv_cccd() draws by default: along the first numeric
# parameter the grid varies, besides the prefix parameter, whose values get
# a line each; where the grid holds that at one value, a line per value of
# the varied parameter with the fewest values, if it has at most 8. A
# parameter held at one value would draw a single column of points, as the
# ensemble's `features` did along its default grid.
cv_axes <- function(results, params, prefix, along = NULL, by = NULL) {
  values <- vapply(params, function(name) length(unique(results[[name]])), 0L)
  varied <- params[values > 1]
  if (is.null(along)) {
    numeric <- Filter(function(name) is.numeric(results[[name]]), setdiff(varied, prefix))
    along <- c(numeric, intersect(prefix, varied), varied, params)[1]
  } else {
    along <- check_choice(along, params, "along")
  }
  if (is.null(by)) {
    by <- setdiff(prefix, along)[1]
    others <- setdiff(varied, c(along, prefix))
    if (!is.na(by) && !by %in% varied && length(others) > 0 && min(values[others]) <= 8) {
      by <- others[which.min(values[others])]
    }
  }
  list(along = along, by = by)
}

# The numeric parameters whose best value is the least or the largest of
# three or more tried, and not a bound of the parameter's range (gamma 0,
# proportion 1): the best may lie beyond the grid.
grid_edges <- function(results, best, specs) {
  specs <- Filter(Negate(is.null), specs)
  names(Filter(function(spec) {
    v <- sort(unique(results[[spec$name]]))
    if (!is.numeric(v) || is.null(spec$range$lower) || length(v) < 3) return(FALSE)
    at <- best[[spec$name]]
    bound <- (at == spec$range$lower && spec$range$closed[1]) ||
      (at == spec$range$upper && spec$range$closed[2])
    at %in% v[c(1, length(v))] && !bound
  }, specs))
}

# The lines of plot.cv_cccd(): a line per value of `by`, bands as asked, the
# best point ringed and labelled, the legend outside. Lines are nudged
# apart and drawn with their own symbols and dashes, so that lines of equal
# values stay visible.
cv_lines <- function(res, measure, along, by, best, band, col, main, subtitle, xlab, ylab, ...) {
  groups <- if (is.null(by)) list(res) else split(res, res[[by]])
  col <- palette_of(col, length(groups))
  sd_col <- paste0(measure, "_sd")
  best_group <- if (is.null(by)) 1 else match(as.character(best[[by]]), names(groups))
  banded <- switch(band, none = integer(), best = best_group, all = seq_along(groups))
  spread <- ifelse(is.na(res[[sd_col]]), 0, res[[sd_col]])
  in_band <- if (is.null(by)) rep(length(banded) > 0, nrow(res)) else
    res[[by]] %in% unlist(lapply(groups[banded], function(g) g[[by]]))
  ylim <- range(res[[measure]], res[[measure]][in_band] - spread[in_band],
                res[[measure]][in_band] + spread[in_band], best[[measure]], na.rm = TRUE)
  # Room above for the best point's label.
  ylim[2] <- ylim[2] + 0.1 * max(diff(ylim), 1e-3)
  labels <- if (!is.null(by)) paste(by, "=", names(groups))
  # A choice (combine = "vote", "mean") is drawn at evenly spaced places.
  choices <- if (!is.numeric(res[[along]])) sort(unique(res[[along]]))
  at <- function(v) if (is.null(choices)) v else match(v, choices)
  # Each line nudged by up to 1.5% of the axis, in order.
  span <- diff(range(at(res[[along]])))
  if (span == 0) span <- 1
  nudge <- (seq_along(groups) - (length(groups) + 1) / 2) * 0.015 * span /
    max(1, (length(groups) - 1) / 2)
  if (length(groups) == 1) nudge <- 0
  pch <- rep_len(c(19, 17, 15, 18, 4, 8), length(groups))
  lty <- rep_len(1:4, length(groups))
  with_legend_margin(!is.null(by), labels = labels, code = {
    graphics::plot(range(at(res[[along]])) + if (is.null(choices)) 0 else c(-0.25, 0.25), ylim,
                   type = "n", main = main, xlab = if (is.null(xlab)) along else xlab,
                   ylab = if (is.null(ylab)) measure_label(measure) else ylab,
                   xaxt = if (is.null(choices)) "s" else "n", ...)
    if (!is.null(choices)) graphics::axis(1, at = seq_along(choices), labels = choices)
    if (nzchar(subtitle)) graphics::mtext(subtitle, side = 3, line = 0.3, cex = 0.8)
    for (k in seq_along(groups)) {
      g <- groups[[k]][order(at(groups[[k]][[along]])), ]
      gx <- at(g[[along]]) + nudge[k]
      if (k %in% banded && nrow(g) > 1) {
        s <- ifelse(is.na(g[[sd_col]]), 0, g[[sd_col]])
        graphics::polygon(c(gx, rev(gx)), c(g[[measure]] - s, rev(g[[measure]] + s)),
                          col = grDevices::adjustcolor(col[k], alpha.f = 0.15), border = NA)
      }
      graphics::lines(gx, g[[measure]], type = "b", pch = pch[k], lty = lty[k], col = col[k],
                      lwd = if (k == best_group) 2 else 1, cex = 0.8)
    }
    best_x <- at(best[[along]]) + nudge[best_group]
    graphics::points(best_x, best[[measure]], pch = 1, cex = 2, lwd = 2)
    label <- sprintf("best: %s", format(signif(best[[measure]], 3)))
    # Centred over the point, but kept inside the frame: a best at either
    # end of the axis would have half its label cut off.
    usr <- graphics::par("usr")
    half <- graphics::strwidth(label, cex = 0.8) / 2 + 0.01 * diff(usr[1:2])
    label_x <- min(max(best_x, usr[1] + half), usr[2] - half)
    graphics::text(label_x, best[[measure]], labels = label, pos = 3, offset = 0.9, cex = 0.8)
    if (!is.null(by)) {
      outside_legend(labels, col = col, lty = lty, pch = pch,
                     lwd = ifelse(seq_along(groups) == best_group, 2, 1))
    }
    if (length(banded) > 0) {
      graphics::mtext("band: one standard deviation", side = 1, line = -1.2, adj = 0.98,
                      cex = 0.7, col = "grey35")
    }
  })
}

# The heat map of plot.cv_cccd(): the measure over `along` (horizontal) and
# `by` (vertical), the best cell outlined, a colour key outside.
cv_heatmap <- function(res, measure, along, by, best, main, subtitle, xlab, ylab, ...) {
  xs <- sort(unique(res[[along]]))
  ys <- sort(unique(res[[by]]))
  z <- matrix(NA_real_, length(xs), length(ys))
  z[cbind(match(res[[along]], xs), match(res[[by]], ys))] <- res[[measure]]
  palette <- grDevices::hcl.colors(24, "viridis")
  zlim <- range(z, na.rm = TRUE)
  if (diff(zlim) == 0) zlim <- zlim + c(-0.5, 0.5) * max(abs(zlim[1]) * 1e-6, 1e-9)
  with_legend_margin(TRUE, labels = measure_label(measure), code = {
    graphics::image(seq_along(xs), seq_along(ys), z, col = palette, zlim = zlim, axes = FALSE,
                    main = main, xlab = if (is.null(xlab)) along else xlab,
                    ylab = if (is.null(ylab)) by else ylab, ...)
    graphics::axis(1, at = seq_along(xs), labels = format(xs))
    graphics::axis(2, at = seq_along(ys), labels = format(ys), las = 1)
    graphics::box()
    if (nzchar(subtitle)) graphics::mtext(subtitle, side = 3, line = 0.3, cex = 0.8)
    bx <- match(best[[along]], xs)
    by_at <- match(best[[by]], ys)
    # Ink that stands out on the best cell's colour: black on light cells
    # (viridis's yellows), white on dark ones.
    cell <- palette[max(1, ceiling(24 * (best[[measure]] - zlim[1]) / diff(zlim)))]
    ink <- if (sum(grDevices::col2rgb(cell) * c(0.299, 0.587, 0.114)) > 140) "black" else "white"
    graphics::rect(bx - 0.5, by_at - 0.5, bx + 0.5, by_at + 0.5, border = ink, lwd = 2.5)
    graphics::text(bx, by_at, format(signif(best[[measure]], 3)), col = ink, cex = 0.8, font = 2)
    key <- signif(seq(zlim[1], zlim[2], length.out = 5), 3)
    outside_legend(format(rev(key)), fill = rev(palette[round(seq(1, 24, length.out = 5))]),
                   title = measure_label(measure), border = NA)
  })
}
