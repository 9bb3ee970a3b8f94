#' Choose a classifier's parameters by cross-validation
#'
#' Cross-validates a class cover catch digraph classifier over a grid of its
#' parameters, with folds stratified by class, and refits the best
#' parameters on all the data.
#'
#' Within a fold the work that does not depend on the parameters is done
#' once and shared by every grid point. For P-CCCD the nearest point of
#' another class \eqn{u(x)}, the farthest closer own point \eqn{l(x)} and the
#' distances from the test points to the training points do not depend on
#' `tau` or `proportion`. Neither do the catches: own distances are either at
#' most \eqn{l(x)} or at least \eqn{u(x)}, so every radius
#' \eqn{(1 - \tau) l(x) + \tau u(x)} catches the same own points. So one
#' greedy cover per class and fold serves the whole grid: `proportion` only
#' says where it stops, and `tau` only scales the radii the test points are
#' scored with. The results are those of [pcccd()] refitted on each fold.
#' For RW-CCCD likewise one fit per class and fold serves the grid: `e`
#' changes only how the test points are scored and `proportion` only where
#' the greedy cover stops.
#'
#' **Class weights.** Every method's grid has `gamma`, the class weights
#' \eqn{w_k = (n_{max} / n_k)^\gamma}{w_k = (n_max / n_k)^gamma} of the
#' decision (see `class_weights` in [predict()][predict.quorvel_cccd]), with
#' \eqn{n_k} the fold's training class sizes, so that a fold equals a refit
#' on it with `class_weights = gamma`. The weights apply to the scores a
#' fold already has: they cost no cover and no distance. For imbalanced
#' classes a small `gamma` (a weight of 2 at 30:1 is gamma 0.2) often lifts
#' the balanced accuracy well above `gamma = 0`.
#'
#' **Measures.** They are computed on each fold's held-out points and
#' averaged over the folds (and repeats), with their standard deviation:
#' * `balanced_accuracy`, the mean over the classes of their recalls (the
#'   fraction of the class predicted as itself); for two classes this is
#'   (TPR + TNR) / 2, the "AUC of hard labels" of the CCCD literature;
#' * `roc_auc` of `predict(type = "prob")`: for two classes the area under
#'   the ROC curve of the probability of the second class (the positive
#'   one); for more, the multi-class AUC of Hand and Till (2001), the mean
#'   over pairs of classes of the pairwise AUCs;
#' * `pr_auc`, the average precision of the second class's probability,
#'   \eqn{\sum_i (R_i - R_{i-1}) P_i}{sum_i (R_i - R_(i-1)) P_i} over its
#'   distinct values from the highest (tied values taken together), with
#'   \eqn{R_i} and \eqn{P_i} the recall and precision there; for more
#'   classes the mean over the classes of each one's against the rest;
#' * `g_mean`, the geometric mean of the classes' recalls;
#' * `f1`, the F1 score of the second class for two classes, the mean over
#'   the classes (macro F1) for more;
#' * `centres`, the number of centres of a fit (the data reduction).
#'
#' For two classes the ROC and PR AUC depend on the probabilities only
#' through their order, which the class weights do not change: they are
#' computed once per fit, and with such a `measure` every `gamma` ties, so
#' that the tie rule picks the smallest (a message says so).
#'
#' The best grid point has the largest mean `measure`; ties go to fewer
#' centres, then to each parameter's preferred value in the order of the
#' table below.
#' Within a fit, ties between equally good centres go to the earliest row of
#' the training data, so a different row order can give a slightly
#' different fit.
#'
#' When the \pkg{future.apply} package is installed, the folds run through
#' it, so that `future::plan()` decides where (for example
#' `future::plan(future::multisession, workers = 4)`); the folds are drawn
#' before they are dispatched, so the results do not depend on the plan.
#'
#' @param x A numeric matrix or data frame of numeric columns, one row per
#'   point; or, for the formula method, a formula such as `Species ~ .`.
#' @param y The class labels, one per row of `x`.
#' @eval cv_methods_doc()
#' @param method The classifier, one of the methods in the table below.
#' @param grid The parameter combinations: a data frame with a column per
#'   parameter, or a named list of values that is expanded to all
#'   combinations. Parameters left out keep the fitter's default (`gamma` 0:
#'   every class weight 1); by default, each parameter's grid in the table
#'   below.
#' @param metric,p The distance, as in [pcccd()].
#' @param folds The number of folds (at least 2 and at most the size of the
#'   smallest class), or a vector of fold ids, one per row of `x`, such as
#'   groups or leave-one-out ids. When a fold's held-out points lack a class,
#'   every measure is computed on the pooled held-out predictions of the
#'   repeat instead (a message says so), since a fold's own balanced accuracy
#'   or AUC would leave that class out.
#' @param repeats How many times to repeat the cross-validation with new
#'   folds (with a number of `folds`; 1 with fold ids).
#' @param measure What picks the best grid point: `"balanced_accuracy"`,
#'   `"roc_auc"`, `"pr_auc"`, `"g_mean"` or `"f1"` (or an unambiguous
#'   abbreviation); or a function `f(truth, prob)` of the held-out classes (a
#'   factor with every level) and probabilities (a matrix with a column per
#'   level) returning one number, larger better, whose column in `results`
#'   is `measure`, or `list(name = f)` to name it.
#' @param measures The other measures to report in `results`, by name
#'   (the names `measure` takes). By default the balanced accuracy, and for
#'   two classes the ROC AUC; for more classes the Hand and Till AUC, which
#'   takes every pair of classes, only when asked for.
#' @param save_predictions Whether to keep the held-out probabilities of
#'   every grid point as `predictions`.
#' @param scale Whether to centre and scale the features, as in [pcccd()]:
#'   on each fold's training rows, and for the refit on all the rows. By
#'   default the method's fitter's default: `TRUE` for `"ensemble_cccd"`,
#'   `FALSE` for the single covers.
#' @param progress Whether to report each fold; by default
#'   `getOption("quorvel.progress", interactive())`.
#' @param data,subset,na.action For the formula method, as in [stats::lm()].
#' @param formula A formula `class ~ features`.
#' @param ... For the default method, the options of `method` (such as the
#'   ensemble's `members` or `sampling`; see the section on the methods);
#'   for the formula method, also the arguments of the default method.
#'
#' @return An object of class `"cv_cccd"`, a list with `results` (a data
#'   frame with one row per grid point: the parameters, then
#'   the measures of `measures`, the chosen measure and `centres`, each
#'   followed by its `_sd`, and `pooled`, whether the measures come from
#'   pooled held-out predictions, when their `_sd` is the spread over the
#'   repeats, NA for one), `best` (the chosen parameters, a named list),
#'   `fit` (the classifier fitted on all the data with them, `gamma` as its
#'   `class_weights`, whose call names the data as the call of `cv_cccd()`
#'   does, so that [update()] refits it), `folds` (the fold ids as given, a
#'   matrix with a row per point and a column per repeat), `predictions`
#'   (with `save_predictions`, a data frame with columns `.row`, `.repeat`,
#'   `.fold`, `.grid` (the row of
#'   `results`), `.truth`, then `.pred_<level>` per class: one row per point,
#'   repeat and grid point, so n x repeats x grid rows in all), and
#'   `method`, `measure`, `metric`, `p` and `call`.
#'   [predict()] and [nobs()] apply to `fit`.
#'
#' @inherit quorvel-package references
#'
#' @seealso [pcccd()], [plot()][cv_cccd-methods] and [summary()][cv_cccd-methods] for the result
#' @examples
#' set.seed(1)
#' cv <- cv_cccd(Species ~ ., data = iris,
#'               grid = list(tau = c(0.2, 0.5, 1), proportion = c(0.9, 1)))
#' cv
#' cv$best
#' predict(cv$fit, iris[c(1, 51, 101), ])
#' @name cv_cccd
#' @export
cv_cccd.default <- function(x, y, method = "pcccd", grid = NULL, metric = "euclidean", p = 2,
                            folds = 5, repeats = 1, measure = "balanced_accuracy",
                            measures = NULL, scale = NULL, save_predictions = FALSE,
                            progress = getOption("quorvel.progress", interactive()), ...) {
  call <- fit_call(match.call(), "cv_cccd")
  method <- cccd_method(check_choice(method, method_names(), "method"))
  given <- list(...)
  options <- check_options(method, given)
  method <- grid_method(method, options)
  inputs <- fit_inputs(method, x, y, metric, p, FALSE, progress)
  x <- inputs$x
  y <- inputs$y
  grid <- as_grid(grid, method, options[intersect(names(given), names(method$params))])
  measure <- check_measure(measure)
  repeats <- check_range(repeats, "repeats", whole_range(1))
  scale <- if (is.null(scale)) method$scale else check_flag(scale, "scale")
  spec <- feature_spec(scale, options$feature_weights, options$discriminant, inputs$indicators,
                       options$skewed)
  save_predictions <- check_flag(save_predictions, "save_predictions")
  folds <- make_folds(y, folds, repeats)
  train_counts <- lapply(seq_len(nrow(folds$tasks)), function(t) {
    tabulate(y[-fold_rows(folds, t)], nlevels(y))
  })
  weights <- weight_param(method)
  check_gamma(grid[[weights]], min(vapply(c(list(tabulate(y, nlevels(y))), train_counts),
                                          largest_gamma, 0)), "grid", "on these folds")
  # With a fold that lacks a class, the measures are taken on each repeat's
  # pooled predictions, so every fold keeps its probabilities.
  pooled <- any(vapply(seq_len(nrow(folds$tasks)), function(t) {
    any(tabulate(y[fold_rows(folds, t)], nlevels(y)) == 0)
  }, TRUE))
  measures <- report_measures(measures, measure, nlevels(y))
  keep_prob <- pooled || save_predictions
  what <- sprintf("A cross-validation of %s on classes of up to %d points", method$label,
                  max(tabulate(y)))
  advice <- if (keep_prob) "a smaller grid holds fewer held-out probabilities" else
    paste0("with ", ensemble_advice())
  fold_bytes <- fold_peaks(method, options, tabulate(y, nlevels(y)), train_counts, ncol(x), grid,
                           spec)
  check_memory(cv_peak(method, options, tabulate(y, nlevels(y)), fold_bytes, ncol(x), grid,
                       ncol(folds$ids), keep_prob), what, advice)
  if (measure$rank && nlevels(y) == 2 && length(unique(grid[[weights]])) > 1) {
    message(sprintf("%s does not change with the class weights for two classes: ", measure$label),
            sprintf("every %s ties and the smallest is chosen", weights))
  }

  # Random draws a method's folds need are made here, before the folds are
  # dispatched, so that the results do not depend on the future plan.
  draws <- lapply(seq_len(nrow(folds$tasks)), function(t) {
    if (!is.null(method$draw)) method$draw(y[-fold_rows(folds, t)], ncol(x), grid, options)
  })
  parts <- fold_parts(method, draws, folds, job_count(Inf), grid, nlevels(y))
  context <- list(method = method$name, grid = grid, metric = inputs$metric, p = inputs$p,
                  spec = spec, measures = if (!keep_prob) measures, options = options,
                  fold_bytes = fold_bytes, advice = advice, parts = parts)
  per_fold <- allocating(run_folds(folds, x, y, draws, context, inputs$progress), what, advice)
  results <- summarise_folds(grid, per_fold, folds$tasks$rep, y, measures, pooled)
  missing <- attr(results, "missing")[[measure$name]]
  attr(results, "missing") <- NULL
  if (all(is.na(results[[measure$name]]))) {
    unit <- if (pooled) "the pooled predictions of repeat %d" else
      sprintf("fold %s of repeat %%d", folds$tasks$fold)
    abort(sprintf("`measure`: %s cannot be computed on these folds; it is NA ", measure$label),
          missing_text(missing, unit, pooled, folds$tasks$rep))
  }
  best <- as.list(grid[best_row(results, measure$name, method), , drop = FALSE])
  # The refit maps its features itself, the formula's indicators among them.
  attr(x, "quorvel_indicators") <- inputs$indicators
  fit <- allocating(refit(method, x, y, best, options, inputs$metric, inputs$p, scale), what,
                    advice)
  fit$call <- refit_call(call, method, best)
  predictions <- if (save_predictions) fold_predictions(per_fold, folds, y)
  structure(list(results = results, best = best, fit = fit, folds = folds$given,
                 method = method$name, options = options, measure = measure$name,
                 metric = inputs$metric, p = inputs$p, predictions = predictions, call = call),
            class = "cv_cccd")
}

# The bytes a cross-validation holds at its peak, before its first fold:
# as many folds at once (`fold_bytes` each) as the plan has workers on this
# machine, or the refit on all the rows, whichever is more; with the
# held-out probabilities of every grid row kept (pooled measures, saved
# predictions), those too.
cv_peak <- function(method, options, counts, fold_bytes, d, grid, repeats, keep_prob) {
  fold <- max(fold_bytes)
  workers <- min(shared_workers(), length(fold_bytes))
  x_bytes <- 8 * as.double(sum(counts)) * d
  # The data, scaled, and the refit.
  refit <- 2 * x_bytes + method$refit_peak(method, counts, d, options, grid)
  # What the checks of the data leave for the collector (measured: about 3
  # copies of x at the peak), and the folds' lists, results and their
  # summaries (measured: 40 to 50 MB whatever the data).
  work <- 3 * x_bytes + 48e6 + max(workers * fold, refit)
  # The folds' lists of probabilities and the data frame made from them.
  kept <- if (keep_prob) {
    2 * 8 * as.double(sum(counts)) * repeats * nrow(grid) * (length(counts) + 9)
  }
  work + if (keep_prob) kept else 0
}

# The bytes each fold holds at its peak: its copies of the points (scaled,
# then split: measured, 2 to 2.5 copies of x), the feature map's copies of
# its training rows, and the method's work on them.
fold_peaks <- function(method, options, counts, train_counts, d, grid, spec) {
  vapply(train_counts, function(n) {
    (2.5 * sum(counts) + map_copies(spec) * sum(n)) * 8 * d +
      method$fold_peak(method, n, d, options, grid, sum(counts) - sum(n))
  }, 0)
}

# The fit on all the data with the best parameters and the method's
# options, each passed as its fitter argument.
refit <- function(method, x, y, best, options, metric, p, scale) {
  do.call(method$fitter, c(list(x, y), fitter_args(method, best, options),
                           list(metric = metric, p = p, scale = scale, progress = FALSE)))
}

# The generic comes after the default method, so that the help lists `...`
# after the default's named arguments.
#' @rdname cv_cccd
#' @export
cv_cccd <- function(x, ...) UseMethod("cv_cccd")

#' @rdname cv_cccd
#' @export
cv_cccd.formula <- function(formula, data, subset, na.action, ...) {
  cv <- formula_fit(match.call(expand.dots = FALSE), match.call(), parent.frame(), "cv_cccd",
                    function(mf) {
                      cv <- cv_cccd.default(mf$x, mf$y, ...)
                      # The refitted classifier predicts from data frames too.
                      cv$fit <- with_formula(cv$fit, mf)
                      cv
                    })
  cv$fit$call <- refit_call(cv$call, cv_method(cv), cv$best)
  cv
}

# The call of the refit on all the data: the user's call of cv_cccd(), with
# the data as the user named them, for the fitter with the best parameters.
refit_call <- function(call, method, params) {
  given <- as.list(call)[intersect(names(call), names(method$options))]
  call[[1L]] <- as.name(method$name)
  call <- call[!names(call) %in% c("method", "grid", "folds", "repeats", "measure", "measures",
                                   "progress", "save_predictions", names(method$options))]
  for (name in names(given)) call[[method$options[[name]]$argument]] <- given[[name]]
  for (name in names(params)) call[[method$params[[name]]$argument]] <- params[[name]]
  call
}

#' @rdname cv_cccd-methods
#' @param newdata Passed with `...` to [predict()][predict.quorvel_cccd] for
#'   the refitted classifier `object$fit`.
#' @export
predict.cv_cccd <- function(object, newdata, ...) stats::predict(object$fit, newdata, ...)

#' @rdname cv_cccd-methods
#' @export
nobs.cv_cccd <- function(object, ...) nobs(object$fit)

# The grid as a data frame with a column per parameter of the method, in
# the method's order, every value checked; errors name `grid`. `given`: the
# values of options that are also parameters, their default in the grid.
as_grid <- function(grid, method, given = list()) {
  params <- names(method$params)
  if (is.null(grid)) {
    grid <- lapply(method$params, `[[`, "grid")
    grid[names(given)] <- given
  }
  if (is.list(grid) && !is.data.frame(grid)) {
    if (is.null(names(grid)) || any(!nzchar(names(grid)))) {
      abort("`grid` must be a data frame or a named list of parameter values")
    }
    grid <- expand.grid(grid, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  }
  if (!is.data.frame(grid)) {
    abort("`grid` must be a data frame or a named list of parameter values")
  }
  unknown <- setdiff(names(grid), params)
  if (length(unknown) > 0) {
    abort(sprintf("`grid` has column(s) that are not parameters of the method: %s (they are %s)",
                  paste(unknown, collapse = ", "), paste(params, collapse = ", ")))
  }
  if (nrow(grid) == 0) abort("`grid` is empty")
  # Parameters left out keep the fitter's own default.
  for (name in setdiff(params, names(grid))) {
    grid[[name]] <- if (is.null(given[[name]])) method$params[[name]]$default else given[[name]]
  }
  grid <- grid[params]
  for (name in params) {
    range <- method$params[[name]]$range
    if (!is.null(range$choices)) {
      if (is.factor(grid[[name]])) grid[[name]] <- as.character(grid[[name]])
      if (!all(in_range(grid[[name]], range))) {
        abort(sprintf("`grid` column `%s` must hold %s", name,
                      paste(range$choices, collapse = " or ")))
      }
      next
    }
    if (!is.numeric(grid[[name]]) || !all(in_range(grid[[name]], range))) {
      abort(sprintf("`grid` column `%s` must hold numbers in %s", name, range$interval))
    }
    grid[[name]] <- as.double(grid[[name]])
  }
  grid <- grid[!duplicated(row_groups(grid)), , drop = FALSE]
  rownames(grid) <- NULL
  grid
}

# The measures a cross-validation computes: those asked for (by default the
# balanced accuracy, and the ROC AUC for two classes, where it is one rank
# per fit), and the one that picks the best row.
report_measures <- function(measures, measure, classes) {
  if (is.null(measures)) measures <- c("balanced_accuracy", if (classes == 2) "roc_auc")
  if (!is.character(measures) || anyNA(measures)) {
    abort("`measures` must name built-in measures, such as ",
          "c(\"balanced_accuracy\", \"roc_auc\")")
  }
  asked <- lapply(measures, function(m) check_choice(m, names(builtin_measures()), "measures"))
  all <- c(lapply(asked, check_measure), list(measure))
  all[!duplicated(vapply(all, `[[`, "", "name"))]
}

# Mean and standard deviation of the measures, one row per grid point:
# over the folds and repeats; or, when a fold lacks a class (so that its own
# balanced accuracy or AUC would leave that class out), on each repeat's
# pooled held-out predictions, with the spread over the repeats. Centres
# are averaged over the folds.
summarise_folds <- function(grid, per_fold, repeat_of, y, measures, pooled) {
  if (pooled) {
    message("a fold lacks a class: every measure is computed on the pooled held-out ",
            "predictions of each repeat")
  }
  values <- if (pooled) {
    lapply(split(per_fold, repeat_of), function(folds) {
      test <- unlist(lapply(folds, `[[`, "test"))
      prob <- lapply(seq_len(nrow(grid)), function(g) {
        do.call(rbind, lapply(folds, function(f) f$prob[[g]]))
      })
      predicted <- lapply(seq_len(nrow(grid)), function(g) {
        unlist(lapply(folds, function(f) f$class[[g]]))
      })
      grid_measures(prob, predicted, y[test], measures)
    })
  } else {
    lapply(per_fold, function(f) {
      if (is.null(f$measures)) grid_measures(f$prob, f$class, y[f$test], measures) else f$measures
    })
  }
  centres <- matrix(vapply(per_fold, `[[`, numeric(nrow(grid)), "centres"), nrow(grid))
  out <- grid
  missing <- list()
  for (m in measures) {
    v <- matrix(vapply(values, function(u) u[, m$name], numeric(nrow(grid))), nrow(grid))
    out[[m$name]] <- rowMeans(v)
    out[[paste0(m$name, "_sd")]] <- row_sd(v)
    missing[[m$name]] <- is.na(v)
  }
  # Which grid rows (rows) of which folds or pools (columns) gave NA.
  attr(out, "missing") <- missing
  out$centres <- rowMeans(centres)
  out$centres_sd <- row_sd(centres)
  out$pooled <- pooled
  out
}

# Where a measure was NA: "on fold 2 of repeat 1 (grid rows 1-3, 5), ...",
# from a logical matrix of grid rows by folds (or pools of a repeat).
missing_text <- function(missing, unit, pooled, repeat_of) {
  units <- which(colSums(missing) > 0)
  label <- if (pooled) sprintf(unit, seq_len(ncol(missing))) else sprintf(unit, repeat_of)
  parts <- vapply(units, function(u) {
    sprintf("on %s (grid row%s %s)", label[u], if (sum(missing[, u]) > 1) "s" else "",
            compact_ranges(which(missing[, u])))
  }, "")
  more <- if (length(parts) > 5) sprintf(" and %d more", length(parts) - 5) else ""
  paste0(paste(utils::head(parts, 5), collapse = ", "), more)
}

# 1, 2, 3, 5 as "1-3, 5".
compact_ranges <- function(v) {
  runs <- split(v, cumsum(c(TRUE, diff(v) != 1)))
  shown <- vapply(runs, function(r) {
    if (length(r) > 1) paste0(r[1], "-", r[length(r)]) else as.character(r)
  }, "")
  paste(shown, collapse = ", ")
}

# Per row, the standard deviation over the columns (NA for one column).
row_sd <- function(v) if (ncol(v) < 2) rep(NA_real_, nrow(v)) else matrixStats::rowSds(v)

# The measures of each grid row's held-out probabilities and predicted
# classes (lists), as a matrix with a row per grid row and a column per
# measure.
grid_measures <- function(prob, predicted, truth, measures) {
  out <- t(vapply(seq_along(prob), function(g) {
    unit_measures(prob[[g]], truth, measures, predicted = predicted[[g]])
  }, numeric(length(measures))))
  matrix(out, length(prob), dimnames = list(NULL, vapply(measures, `[[`, "", "name")))
}

# The measures of one fold (or pool) at one grid row, from its
# probabilities `prob` (a matrix, or a function that makes it when a measure
# needs it), with the values already `known` and the predicted classes
# (by default the most probable).
unit_measures <- function(prob, truth, measures, known = NULL, predicted = NULL) {
  needs_prob <- is.null(predicted) ||
    any(vapply(measures, function(m) m$prob && is.null(known[[m$name]]), TRUE))
  if (is.function(prob) && needs_prob) prob <- prob()
  if (is.null(predicted)) predicted <- max.col(prob, ties.method = "first")
  vapply(measures, function(m) {
    if (!is.null(known[[m$name]])) known[[m$name]] else m$fun(truth, prob, predicted)
  }, 0)
}

# The best row: largest measure, then fewest centres, then the values of the
# method's parameters it prefers among equals, in the method's order.
best_row <- function(results, measure, method) ranked_rows(results, measure, method)[1]

# The rows in that order (rows whose measure could not be computed last).
ranked_rows <- function(results, measure, method) {
  keys <- list(-results[[measure]], results$centres)
  for (spec in method$params) {
    if (is.null(spec$prefer) || is.null(results[[spec$name]])) next
    keys[[length(keys) + 1]] <- preference_key(spec, results[[spec$name]])
  }
  do.call(order, unname(keys))
}

# A key that orders values of a parameter as its tie rule prefers them:
# "larger" or "smaller" numbers, or the choice named first.
preference_key <- function(spec, values) {
  switch(spec$prefer, larger = -values, smaller = values, values != spec$prefer)
}
