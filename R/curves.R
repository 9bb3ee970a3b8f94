#' Performance curves of held-out predictions
#'
#' ROC, precision-recall, calibration and threshold curves of class
#' probabilities whose true classes are known: a cross-validation's held-out
#' predictions, an ensemble's out-of-bag predictions, or any probabilities
#' given with the truth. Each class (`event`) is taken against the rest.
#' `plot()` draws them with base graphics, and `ggplot2::autoplot()` (when
#' \pkg{ggplot2} is installed) as the tidymodels curves look.
#'
#' @details
#' * `"roc"`: the sensitivity against 1 - specificity as the threshold on
#'   the event's probability falls, ties taken together; the summary is the
#'   area under it (ties count a half).
#' * `"pr"`: the precision against the recall (sensitivity), starting at
#'   recall 0 with precision 1; the summary is the average precision. The
#'   dotted line is the event's share of the points, what a classifier
#'   without skill reaches.
#' * `"calibration"`: the points in `bins` equal bins of the event's
#'   probability, the share of them that are the event against their mean
#'   probability, with a 95% Wilson interval; a calibrated classifier lies
#'   on the diagonal. CCCD probabilities are inverse scaled distances,
#'   normalised, not estimates of the class's frequency, so their
#'   calibration shows how far to trust them as such.
#' * `"threshold"`: the balanced accuracy of predicting the event when its
#'   probability reaches each threshold. The decision of [predict()] takes
#'   the most probable class; for two classes that is a threshold of 0.5,
#'   marked, and class weights (`class_weights`, `gamma`) move it.
#'
#' Predictions on the training data (an ensemble's own points, say) look
#' better than they are: use held-out or out-of-bag ones.
#'
#' @param x A result of [cv_cccd()] with `save_predictions = TRUE` (the
#'   held-out predictions of a grid row, pooled over the repeats), a fit of
#'   [ensemble_cccd()] with `oob = TRUE` (its out-of-bag predictions), or a
#'   matrix or data frame of probabilities, a column per class named by the
#'   class (as from `predict(fit, newdata, type = "prob")`; columns
#'   `.pred_<class>` are read too).
#' @param truth With probabilities: the true classes, one per row.
#' @param type `"roc"`, `"pr"`, `"calibration"` or `"threshold"`.
#' @param event The classes taken each against the rest. By default the
#'   smaller of two classes (the second on a tie), and every class for more.
#' @param grid For a cross-validation: the row of its `results` (by default
#'   the best).
#' @param bins For `"calibration"`: the number of equal bins from 0 to 1.
#' @param ... Unused.
#' @return A data frame of class `"cccd_curve"`, a row per point of the
#'   curve, with `.event` and, by type: `.threshold`, `specificity` and
#'   `sensitivity` (`"roc"`); `.threshold`, `recall` and `precision`
#'   (`"pr"`); `predicted`, `observed`, `n`, `lower` and `upper`
#'   (`"calibration"`); `.threshold` and `balanced_accuracy`
#'   (`"threshold"`). Its attributes `type`, `summary` (per event: the ROC
#'   AUC, the average precision, the share of the event, or the best
#'   threshold and its balanced accuracy) and `source` (what the
#'   predictions are) are what `print()` and `plot()` show.
#' @references
#' Fawcett, T. (2006). An introduction to ROC analysis. *Pattern Recognition
#' Letters* 27(8), 861--874.
#'
#' Saito, T. and Rehmsmeier, M. (2015). The precision-recall plot is more
#' informative than the ROC plot when evaluating binary classifiers on
#' imbalanced datasets. *PLoS ONE* 10(3), e0118432.
#' @examples
#' set.seed(1)
#' cv <- cv_cccd(type ~ ., data = MASS::Pima.tr, save_predictions = TRUE, scale = TRUE)
#' roc <- cccd_curve(cv)
#' roc
#' plot(roc)
#' plot(cccd_curve(cv, type = "threshold"))
#'
#' fit <- ensemble_cccd(type ~ ., data = MASS::Pima.tr, members = 20, oob = TRUE)
#' plot(cccd_curve(fit, type = "pr"))
#' @export
cccd_curve <- function(x, ...) UseMethod("cccd_curve")

#' @rdname cccd_curve
#' @export
cccd_curve.default <- function(x, truth, type = "roc", event = NULL, bins = 10, ...) {
  check_dots(...)
  if (missing(truth)) abort("`truth` is required with probabilities")
  prob <- curve_prob(x)
  truth <- curve_truth(truth, colnames(prob))
  if (length(truth) != nrow(prob)) {
    abort(sprintf("`truth` has %d values for %d rows of `x`", length(truth), nrow(prob)))
  }
  new_curve(prob, truth, type, event, bins, "given predictions")
}

#' @rdname cccd_curve
#' @export
cccd_curve.cv_cccd <- function(x, type = "roc", event = NULL, grid = NULL, bins = 10, ...) {
  check_dots(...)
  if (is.null(x$predictions)) {
    abort("this cross-validation kept no predictions: run it with `save_predictions = TRUE`")
  }
  best <- best_grid_row(x)
  grid <- check_range(if (is.null(grid)) best else grid, "grid",
                      number_range(1, nrow(x$results), whole = TRUE))
  rows <- x$predictions[x$predictions$.grid == grid, , drop = FALSE]
  repeats <- length(unique(rows$.repeat))
  source <- sprintf("held-out predictions of grid row %d%s%s", grid,
                    if (grid == best) " (the best)" else "",
                    if (repeats > 1) sprintf(", %d repeats pooled", repeats) else "")
  new_curve(curve_prob(rows), rows$.truth, type, event, bins, source)
}

#' @rdname cccd_curve
#' @export
cccd_curve.ensemble_cccd <- function(x, type = "roc", event = NULL, bins = 10, ...) {
  check_dots(...)
  if (is.null(x$oob$truth)) {
    abort("this ensemble kept no out-of-bag predictions: fit it with `oob = TRUE`")
  }
  known <- stats::complete.cases(x$oob$prob)
  new_curve(x$oob$prob[known, , drop = FALSE], x$oob$truth[known], type, event, bins,
            "out-of-bag predictions")
}

# The best row of a cross-validation's results, as cv_cccd() chose it.
best_grid_row <- function(cv) best_row(cv$results, cv$measure, cv_method(cv))

# Probabilities as a matrix with a column per class, rows summing to 1.
curve_prob <- function(x) {
  if (is.data.frame(x)) {
    pred <- startsWith(names(x), ".pred_") & names(x) != ".pred_class"
    if (any(pred)) {
      x <- x[pred]
      names(x) <- sub("^[.]pred_", "", names(x))
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x) || ncol(x) < 2 || is.null(colnames(x))) {
    abort("`x` must be a matrix or data frame of probabilities with a named column per class")
  }
  if (anyNA(x) || any(x < 0 | x > 1)) abort("`x` must hold probabilities in [0, 1], none missing")
  x
}

curve_truth <- function(truth, classes) {
  truth <- as.character(truth)
  unknown <- setdiff(unique(truth), classes)
  if (anyNA(truth) || length(unknown) > 0) {
    abort("`truth` must hold the classes of the columns of `x` (",
          paste(classes, collapse = ", "), "), none missing")
  }
  factor(truth, levels = classes)
}

curve_types <- c("roc", "pr", "calibration", "threshold")

# The curve of each event's probability against the rest.
new_curve <- function(prob, truth, type, event, bins, source) {
  type <- check_choice(type, curve_types, "type")
  bins <- check_range(bins, "bins", whole_range(2))
  classes <- colnames(prob)
  counts <- tabulate(truth, length(classes))
  if (is.null(event)) {
    event <- if (length(classes) > 2) classes else classes[if (counts[1] < counts[2]) 1 else 2]
  }
  for (e in event) check_choice(e, classes, "event")
  seen <- counts[match(event, classes)]
  present <- event[seen > 0 & seen < length(truth)]
  if (length(present) == 0) {
    abort("`event`: every class named is absent from the truth, or is all of it")
  }
  parts <- lapply(present, function(e) {
    curve_part(type, unname(prob[, e]), truth == e, bins)
  })
  out <- do.call(rbind, Map(function(e, part) cbind(.event = e, part$points), present, parts))
  out$.event <- factor(out$.event, levels = present)
  rownames(out) <- NULL
  summary <- stats::setNames(lapply(parts, `[[`, "summary"), present)
  structure(out, class = c("cccd_curve", "data.frame"), type = type, summary = summary,
            source = source, n = length(truth), classes = length(classes))
}

curve_part <- function(type, score, pos, bins) {
  switch(type,
         roc = roc_points(score, pos),
         pr = pr_points(score, pos),
         calibration = calibration_points(score, pos, bins),
         threshold = threshold_points(score, pos))
}

# The confusion counts at each distinct threshold, from the highest: the
# points at or above it predicted as the event.
threshold_counts <- function(score, pos) {
  o <- order(score, decreasing = TRUE)
  s <- score[o]
  last <- c(s[-1] != s[-length(s)], TRUE)
  list(threshold = s[last], tp = cumsum(pos[o])[last], fp = cumsum(!pos[o])[last],
       p = sum(pos), n = sum(!pos))
}

roc_points <- function(score, pos) {
  k <- threshold_counts(score, pos)
  tpr <- c(0, k$tp / k$p)
  fpr <- c(0, k$fp / k$n)
  list(points = data.frame(.threshold = c(Inf, k$threshold), specificity = 1 - fpr,
                           sensitivity = tpr),
       summary = c(roc_auc = pairwise_auc(score, pos)))
}

pr_points <- function(score, pos) {
  k <- threshold_counts(score, pos)
  list(points = data.frame(.threshold = c(Inf, k$threshold), recall = c(0, k$tp / k$p),
                           precision = c(1, k$tp / (k$tp + k$fp))),
       summary = c(average_precision = average_precision(score, pos), share = mean(pos)))
}

calibration_points <- function(score, pos, bins) {
  bin <- pmin(floor(score * bins), bins - 1) + 1
  n <- tabulate(bin, bins)
  seen <- n > 0
  hits <- tabulate(bin[pos], bins)[seen]
  n <- n[seen]
  interval <- wilson_interval(hits, n)
  list(points = data.frame(predicted = as.vector(tapply(score, bin, mean)),
                           observed = hits / n, n = n, lower = interval$lower,
                           upper = interval$upper),
       summary = c(share = mean(pos), mean_predicted = mean(score)))
}

# The 95% Wilson score interval of a proportion.
wilson_interval <- function(hits, n, z = stats::qnorm(0.975)) {
  p <- hits / n
  centre <- (p + z^2 / (2 * n)) / (1 + z^2 / n)
  half <- z * sqrt(p * (1 - p) / n + z^2 / (4 * n^2)) / (1 + z^2 / n)
  list(lower = pmax(0, centre - half), upper = pmin(1, centre + half))
}

threshold_points <- function(score, pos) {
  k <- threshold_counts(score, pos)
  ba <- (k$tp / k$p + 1 - k$fp / k$n) / 2
  best <- which.max(ba)
  up <- rev(seq_along(ba))
  list(points = data.frame(.threshold = k$threshold[up], balanced_accuracy = ba[up]),
       summary = c(best_threshold = k$threshold[best], balanced_accuracy = ba[best]))
}

#' @export
print.cccd_curve <- function(x, ...) {
  type <- attr(x, "type")
  cat(sprintf("%s curve: %s\n", curve_title(type), curve_subtitle(x)))
  summary <- attr(x, "summary")
  for (e in names(summary)) cat(sprintf("  %s: %s\n", e, curve_summary_text(type, summary[[e]])))
  invisible(x)
}

curve_title <- function(type) {
  switch(type, roc = "ROC", pr = "Precision-recall", calibration = "Calibration",
         threshold = "Threshold")
}

curve_summary_text <- function(type, s) {
  switch(type,
         roc = sprintf("ROC AUC %.3f", s[["roc_auc"]]),
         pr = sprintf("average precision %.3f (share of the class %.3f)", s[["average_precision"]],
                      s[["share"]]),
         calibration = sprintf("share %.3f, mean probability %.3f", s[["share"]],
                               s[["mean_predicted"]]),
         threshold = sprintf("best threshold %.3g, balanced accuracy %.3f",
                             s[["best_threshold"]], s[["balanced_accuracy"]]))
}

#' @rdname cccd_curve
#' @param col,main Colours (one per event) and title.
#' @param legend Whether to draw the legend (inside the frame, where the
#'   curves of a good classifier leave room).
#' @export
plot.cccd_curve <- function(x, col = NULL, main = NULL, legend = TRUE, ...) {
  type <- attr(x, "type")
  events <- levels(x$.event)
  col <- palette_of(col, length(events))
  summary <- attr(x, "summary")
  axes <- curve_axes(type)
  graphics::plot(NA, xlim = c(0, 1), ylim = c(0, 1), xlab = axes$x, ylab = axes$y,
                 main = if (is.null(main)) paste(curve_title(type), "curve") else main, ...)
  graphics::mtext(curve_subtitle(x), side = 3, line = 0.3, cex = 0.75)
  graphics::grid(col = "grey90", lty = 1)
  if (type %in% c("roc", "calibration")) graphics::abline(0, 1, lty = 3, col = "grey40")
  if (type == "threshold" && attr(x, "classes") == 2) {
    graphics::abline(v = 0.5, lty = 3, col = "grey40")
    graphics::text(0.5, 0.02, "predict()", pos = 4, cex = 0.7, col = "grey40")
  }
  for (i in seq_along(events)) {
    draw_curve(type, x[x$.event == events[i], ], col[i], summary[[events[i]]])
  }
  if (legend) {
    labels <- events
    if (type != "calibration") {
      labels <- paste0(events, " (", vapply(events, function(e) {
        curve_short_text(type, summary[[e]])
      }, ""), ")")
    }
    where <- switch(type, roc = "bottomright", pr = "bottomleft", calibration = "bottomright",
                    threshold = "bottom")
    graphics::legend(where, legend = labels, col = col, lwd = 2, bty = "o", bg = "white",
                     box.col = "grey80", cex = 0.8, inset = 0.02)
  }
  invisible(x)
}

# A curve's summary in a few characters, for legends.
curve_short_text <- function(type, s) {
  switch(type,
         roc = sprintf("AUC %.3f", s[["roc_auc"]]),
         pr = sprintf("AP %.3f, share %.2f", s[["average_precision"]], s[["share"]]),
         threshold = sprintf("best %.3g: BA %.3f", s[["best_threshold"]],
                             s[["balanced_accuracy"]]))
}

curve_axes <- function(type) {
  switch(type,
         roc = list(x = "1 - specificity (false positive rate)", y = "sensitivity"),
         pr = list(x = "recall (sensitivity)", y = "precision"),
         calibration = list(x = "mean predicted probability", y = "observed share"),
         threshold = list(x = "threshold on the class's probability", y = "balanced accuracy"))
}

# What the picture shows: which classes, and which predictions.
curve_subtitle <- function(x) {
  events <- levels(x$.event)
  against <- if (length(events) == 1) sprintf("%s against the rest", events) else
    "each class against the rest"
  sprintf("%s; %d %s", against, attr(x, "n"), attr(x, "source"))
}

draw_curve <- function(type, part, col, summary) {
  switch(type,
         roc = graphics::lines(1 - part$specificity, part$sensitivity, col = col, lwd = 2),
         pr = {
           graphics::abline(h = summary[["share"]], lty = 3, col = col)
           graphics::lines(part$recall, part$precision, col = col, lwd = 2)
         },
         calibration = {
           graphics::segments(part$predicted, part$lower, part$predicted, part$upper, col = col)
           graphics::lines(part$predicted, part$observed, col = col, lwd = 2)
           graphics::points(part$predicted, part$observed, col = col, pch = 19,
                            cex = 0.6 + 1.4 * sqrt(part$n / max(part$n)))
         },
         threshold = {
           graphics::lines(part$.threshold, part$balanced_accuracy, col = col, lwd = 2,
                           type = "S")
           graphics::points(summary[["best_threshold"]], summary[["balanced_accuracy"]],
                            col = col, pch = 19)
         })
}

#' @rdname cccd_curve
#' @param object A `"cccd_curve"` object.
#' @exportS3Method ggplot2::autoplot
autoplot.cccd_curve <- function(object, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    abort("`autoplot()` needs the ggplot2 package: install.packages(\"ggplot2\")")
  }
  type <- attr(object, "type")
  axes <- curve_axes(type)
  df <- curve_frame(object, type)
  several <- length(levels(object$.event)) > 1
  aes <- if (several) {
    ggplot2::aes(x = .x, y = .y, colour = .event)
  } else {
    ggplot2::aes(x = .x, y = .y)
  }
  p <- ggplot2::ggplot(df, aes)
  unit <- ggplot2::coord_equal(xlim = c(0, 1), ylim = c(0, 1))
  p <- switch(type,
    roc = p + ggplot2::geom_path() + ggplot2::geom_abline(lty = 3) + unit,
    pr = p + ggplot2::geom_path() + unit,
    calibration = p + ggplot2::geom_abline(lty = 3) +
      ggplot2::geom_errorbar(ggplot2::aes(ymin = lower, ymax = upper), width = 0) +
      ggplot2::geom_line() + ggplot2::geom_point(ggplot2::aes(size = n)) + unit,
    threshold = p + ggplot2::geom_step(direction = "vh") +
      ggplot2::coord_cartesian(xlim = c(0, 1), ylim = c(0, 1))
  )
  if (type == "threshold" && attr(object, "classes") == 2) {
    p <- p + ggplot2::geom_vline(xintercept = 0.5, lty = 3)
  }
  labels <- ggplot2::labs(x = axes$x, y = axes$y, title = paste(curve_title(type), "curve"),
                          subtitle = paste(strwrap(curve_subtitle(object), 60), collapse = "\n"))
  if (several) labels$colour <- "class"
  p + labels + ggplot2::theme_bw()
}

# The curve's points as x and y for ggplot2, in drawing order.
curve_frame <- function(object, type) {
  df <- as.data.frame(unclass(object))
  xy <- switch(type,
               roc = list(1 - df$specificity, df$sensitivity),
               pr = list(df$recall, df$precision),
               calibration = list(df$predicted, df$observed),
               threshold = list(df$.threshold, df$balanced_accuracy))
  df$.x <- xy[[1]]
  df$.y <- xy[[2]]
  df
}

utils::globalVariables(c(".x", ".y", ".event", "lower", "upper", "n"))
