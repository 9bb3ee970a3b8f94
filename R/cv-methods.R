#' Print, summarise and plot a cross-validation
#'
#' `print()` shows the best parameters and the best rows of the results;
#' `summary()` adds, for each parameter value, the best mean measure reached
#' with it; `plot()` draws the mean measure against one parameter (by
#' default the first, `tau` for P-CCCD), one line per value of another (by
#' default `proportion`), with the remaining parameters (such as `gamma`) at
#' their best values, a band of one standard deviation over the folds and
#' the best point marked. `plot(cv, along = "gamma")` shows how the class
#' weights move the measure.
#'
#' @param x,object A result of [cv_cccd()].
#' @param n How many rows of results to print.
#' @param digits Significant digits.
#' @param measure The measure to draw: by default the one that chose the
#'   best point.
#' @param along,by The parameter along the horizontal axis, and the one
#'   that gets a line per value (`NA` for a single line).
#' @param band Whether to draw the band of one standard deviation.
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
  top <- x$results[ranked_rows(x$results, x$measure, cccd_method(x$method)), , drop = FALSE]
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
  other <- setdiff(c("balanced_accuracy", "roc_auc"), x$measure)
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
plot.cv_cccd <- function(x, measure = x$measure, along = NULL, by = NULL, band = TRUE,
                         col = NULL, main = NULL, xlab = NULL, ylab = NULL, ...) {
  method <- cccd_method(x$method)
  params <- names(x$best)
  measured <- sub("_sd$", "", grep("_sd$", names(x$results), value = TRUE))
  measure <- check_choice(measure, setdiff(measured, "centres"), "measure")
  # By default along the method's first parameter, a line per value of its
  # prefix parameter.
  along <- if (is.null(along)) params[1] else check_choice(along, params, "along")
  if (is.null(by)) by <- setdiff(prefix_param(method), along)[1]
  lines_by <- if (!is.na(by)) check_choice(by, setdiff(params, along), "by")
  # The slice of the grid through the best row: the other parameters at
  # their best values.
  res <- x$results
  for (name in setdiff(params, c(along, lines_by))) res <- res[res[[name]] == x$best[[name]], ]
  groups <- if (is.null(lines_by)) list(res) else split(res, res[[lines_by]])
  col <- palette_of(col, length(groups))
  sd_col <- paste0(measure, "_sd")
  spread <- ifelse(is.na(res[[sd_col]]), 0, res[[sd_col]])
  ylim <- range(res[[measure]] - spread, res[[measure]] + spread, na.rm = TRUE)
  # Room below the lines for the legend.
  if (length(groups) > 1) ylim[1] <- ylim[1] - 0.3 * diff(ylim)
  graphics::plot(range(res[[along]]), ylim, type = "n",
                 main = if (is.null(main)) paste("Cross-validated", method$label) else main,
                 xlab = if (is.null(xlab)) along else xlab,
                 ylab = if (is.null(ylab)) measure_label(measure) else ylab, ...)
  for (k in seq_along(groups)) {
    g <- groups[[k]][order(groups[[k]][[along]]), ]
    s <- ifelse(is.na(g[[sd_col]]), 0, g[[sd_col]])
    if (band && nrow(g) > 1) {
      graphics::polygon(c(g[[along]], rev(g[[along]])),
                        c(g[[measure]] - s, rev(g[[measure]] + s)),
                        col = grDevices::adjustcolor(col[k], alpha.f = 0.15), border = NA)
    }
    graphics::lines(g[[along]], g[[measure]], type = "b", pch = 20, col = col[k])
  }
  best <- x$results[best_row(x$results, x$measure, method), ]
  graphics::points(best[[along]], best[[measure]], pch = 1, cex = 2, lwd = 2)
  if (!is.null(lines_by)) {
    graphics::legend("bottom", legend = paste(lines_by, "=", names(groups)), col = col,
                     lty = 1, pch = 20, bty = "n", cex = 0.8, horiz = length(groups) <= 4)
  }
  invisible(x)
}
