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
#' The measures are computed on each fold's held-out points and averaged
#' over the folds (and repeats), with their standard deviation:
#' * balanced accuracy, the mean over classes of the fraction of the class
#'   predicted correctly; for two classes this is (TPR + TNR) / 2, the "AUC
#'   of hard labels" of the CCCD literature;
#' * ROC AUC of `predict(type = "prob")`: for two classes the area under the
#'   ROC curve of the probability of the second class (the positive one);
#'   for more, the multi-class AUC of Hand and Till (2001), the mean over
#'   pairs of classes of the pairwise AUCs;
#' * `centres`, the number of centres of a fit (the data reduction).
#'
#' The best grid point has the largest mean `measure`; ties go to fewer
#' centres, then to the larger `tau` (P-CCCD) or the smaller `e` (RW-CCCD).
#'
#' When the \pkg{future.apply} package is installed, the folds run through
#' it, so that `future::plan()` decides where (for example
#' `future::plan(future::multisession, workers = 4)`); the folds are drawn
#' before they are dispatched, so the results do not depend on the plan.
#'
#' @param x A numeric matrix or data frame of numeric columns, one row per
#'   point; or, for the formula method, a formula such as `Species ~ .`.
#' @param y The class labels, one per row of `x`.
#' @param method The classifier: `"pcccd"` or `"rwcccd"`.
#' @param grid The parameter combinations: a data frame with a column per
#'   parameter, or a named list of values that is expanded to all
#'   combinations. Parameters left out keep the fitter's default. By default, for
#'   `"pcccd"`, `tau` in 0.1, 0.2, ..., 1 and `proportion` in 0.8, 0.9, 0.95,
#'   1; for `"rwcccd"`, `e` in 0, 0.25, ..., 1 and the same `proportion`.
#' @param metric,p The distance, as in [pcccd()].
#' @param folds The number of folds (at least 2 and at most the size of the
#'   smallest class), or a vector of fold ids, one per row of `x`, such as
#'   groups or leave-one-out ids. When a fold's held-out points lack a class,
#'   every measure is computed on the pooled held-out predictions of the
#'   repeat instead (a message says so), since a fold's own balanced accuracy
#'   or AUC would leave that class out.
#' @param repeats How many times to repeat the cross-validation with new
#'   folds (with a number of `folds`; 1 with fold ids).
#' @param measure What picks the best grid point: `"balanced_accuracy"` or
#'   `"roc_auc"` (or an unambiguous abbreviation).
#' @param scale Whether to centre and scale the features, as in [pcccd()]:
#'   on each fold's training rows, and for the refit on all the rows.
#' @param progress Whether to report each fold; by default
#'   `getOption("quorvel.progress", interactive())`.
#' @param data,subset,na.action For the formula method, as in [stats::lm()].
#' @param formula A formula `class ~ features`.
#' @param ... Passed to the default method.
#'
#' @return An object of class `"cv_cccd"`, a list with `results` (a data
#'   frame with one row per grid point: the parameters, then
#'   `balanced_accuracy`, `balanced_accuracy_sd`, `roc_auc`, `roc_auc_sd`,
#'   `centres`, and `pooled`, whether the measures come from pooled held-out
#'   predictions, when their `_sd` is the spread over the repeats, NA for
#'   one), `best` (the chosen parameters, a named list), `fit` (the
#'   classifier fitted on all the data with them, whose call names the data
#'   as the call of `cv_cccd()` does, so that [update()] refits it), `folds`
#'   (the fold ids, one per row, as given; a matrix with a column per repeat
#'   when `repeats > 1`), and `method`, `measure`, `metric`, `p` and `call`.
#'   [predict()] and [nobs()] apply to `fit`.
#'
#' @references Hand, D. J. and Till, R. J. (2001). A simple generalisation of
#'   the area under the ROC curve for multiple class classification
#'   problems. *Machine Learning* 45, 171--186.
#'   \doi{10.1023/A:1010920819831}
#'
#' @seealso [pcccd()], [plot()][cv_cccd-methods] and [summary()][cv_cccd-methods] for the result
#' @examples
#' set.seed(1)
#' cv <- cv_cccd(Species ~ ., data = iris,
#'               grid = list(tau = c(0.2, 0.5, 1), proportion = c(0.9, 1)))
#' cv
#' cv$best
#' predict(cv$fit, iris[c(1, 51, 101), ])
#' @export
cv_cccd <- function(x, ...) UseMethod("cv_cccd")

#' @rdname cv_cccd
#' @export
cv_cccd.default <- function(x, y, method = "pcccd", grid = NULL, metric = "euclidean", p = 2,
                            folds = 5, repeats = 1, measure = "balanced_accuracy",
                            scale = FALSE,
                            progress = getOption("quorvel.progress", interactive()), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "cv_cccd")
  data <- check_xy(x, y)
  x <- data$x
  y <- data$y
  method <- check_choice(method, names(cv_methods), "method")
  spec <- cv_methods[[method]]
  metric <- check_metric(metric, p)
  p <- as.double(p)
  grid <- as_grid(grid, spec)
  measure <- check_choice(measure, c("balanced_accuracy", "roc_auc"), "measure")
  repeats <- check_whole(repeats, "repeats", 1)
  scale <- check_flag(scale, "scale")
  folds <- make_folds(y, folds, repeats)
  progress <- isTRUE(progress)

  ids <- folds$ids
  tasks <- expand.grid(fold = sort(unique(ids[, 1])), rep = seq_len(ncol(ids)))
  run_task <- function(t) {
    test <- which(ids[, tasks$rep[t]] == tasks$fold[t])
    timed(cv_fold(spec, x, y, test, grid, metric, p, scale), progress,
          "fold %d of %d, repeat %d of %d", tasks$fold[t], max(tasks$fold), tasks$rep[t],
          ncol(ids))
  }
  per_fold <- if (requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(seq_len(nrow(tasks)), run_task, future.seed = NULL)
  } else {
    lapply(seq_len(nrow(tasks)), run_task)
  }

  results <- summarise_folds(grid, per_fold, tasks$rep, y)
  if (all(is.na(results[[measure]]))) {
    abort(sprintf("`measure`: %s cannot be computed on these folds", measure_label(measure)))
  }
  best <- best_row(results, measure, names(spec$grid)[1], spec$prefer_larger)
  best_params <- as.list(grid[best, , drop = FALSE])
  fit <- spec$fit(x, y, best_params, metric, p, scale)
  fit$call <- refit_call(call, method, best_params)
  structure(list(
    results = results,
    best = best_params,
    fit = fit,
    folds = folds$given,
    method = method,
    measure = measure,
    metric = metric,
    p = p,
    call = call
  ), class = "cv_cccd")
}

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
  cv$fit$call <- refit_call(cv$call, cv$method, cv$best)
  cv
}

# The call of the refit on all the data: the user's call of cv_cccd(), with
# the data as the user named them, for the fitter with the best parameters.
refit_call <- function(call, method, params) {
  call[[1L]] <- as.name(method)
  call <- call[!names(call) %in% c("method", "grid", "folds", "repeats", "measure", "progress")]
  for (name in names(params)) call[[name]] <- params[[name]]
  call
}

#' @rdname cv_cccd-methods
#' @param newdata,type Passed to [predict()][predict.quorvel_cccd] for the refitted
#'   classifier `object$fit`.
#' @export
predict.cv_cccd <- function(object, newdata, ...) stats::predict(object$fit, newdata, ...)

#' @rdname cv_cccd-methods
#' @export
nobs.cv_cccd <- function(object, ...) nobs(object$fit)

# The classifiers that cv_cccd() knows, one entry each: their parameters
# with the default grid and a check per parameter, how to fit on all the
# data (`fitter`, the name of the default method), and how to fit and score
# one fold for the whole grid from shared distances (`fold`: returns, per
# grid row, the test probabilities and the number of centres).
cv_method <- function(fitter, fold, grid, check, prefer_larger) {
  fit <- function(x, y, params, metric, p, scale) {
    do.call(fitter, c(list(x, y), params,
                      list(metric = metric, p = p, scale = scale, progress = FALSE)))
  }
  list(grid = grid, check = check, prefer_larger = prefer_larger, fit = fit, fold = fold,
       fitter = fitter)
}

cv_methods <- list(
  # Among equals, the larger tau: the larger balls.
  pcccd = cv_method("pcccd.default", pcccd_fold, prefer_larger = TRUE,
                    grid = list(tau = (1:10) / 10, proportion = c(0.8, 0.9, 0.95, 1)),
                    check = list(tau = "unit", proportion = "unit")),
  # Among equals, the smaller e: the plain scaled distance.
  rwcccd = cv_method("rwcccd.default", rwcccd_fold, prefer_larger = FALSE,
                     grid = list(e = c(0, 0.25, 0.5, 0.75, 1), proportion = c(0.8, 0.9, 0.95, 1)),
                     check = list(e = "share", proportion = "unit"))
)

# The grid as a data frame with a column per parameter of the method, in
# the method's order, every value checked; errors name `grid`.
as_grid <- function(grid, spec) {
  params <- names(spec$grid)
  if (is.null(grid)) grid <- spec$grid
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
  defaults <- formals(get(spec$fitter, envir = asNamespace("quorvel")))
  for (name in setdiff(params, names(grid))) grid[[name]] <- defaults[[name]]
  grid <- grid[params]
  for (name in params) {
    values <- grid[[name]]
    ok <- switch(spec$check[[name]],
                 unit = is.numeric(values) && all(is.finite(values) & values > 0 & values <= 1),
                 share = is.numeric(values) && all(is.finite(values) & values >= 0 & values <= 1))
    if (!ok) {
      range <- if (spec$check[[name]] == "unit") "(0, 1]" else "[0, 1]"
      abort(sprintf("`grid` column `%s` must hold numbers in %s", name, range))
    }
    grid[[name]] <- as.double(values)
  }
  rownames(grid) <- NULL
  unique(grid)
}

check_whole <- function(value, name, lowest) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value != round(value) ||
      value < lowest) {
    abort(sprintf("`%s` must be a whole number of at least %d", name, lowest))
  }
  as.integer(value)
}

# Fold ids as integers, one column per repeat (`ids`), and as they are
# reported (`given`): drawn per class, so that each fold holds its share of
# every class, or checked when given, and then kept as the user gave them.
make_folds <- function(y, folds, repeats) {
  n <- length(y)
  if (length(folds) == n && n > 1) {
    if (anyNA(folds)) abort("`folds` has missing fold ids")
    if (repeats > 1) abort("`repeats` must be 1 when `folds` gives the fold ids")
    ids <- as.integer(factor(folds))
    if (max(ids) < 2) abort("`folds` must give at least 2 different fold ids")
    for (k in seq_len(max(ids))) {
      if (nlevels(droplevels(y[ids != k])) < 2) {
        abort(sprintf("`folds`: without fold %s only one class is left to train on",
                      levels(factor(folds))[k]))
      }
    }
    return(list(ids = matrix(ids, ncol = 1), given = folds))
  }
  if (length(folds) != 1) {
    abort(sprintf("`folds` must be a number of folds or one fold id per row of `x` (%d ids for %d rows)",
                  length(folds), n))
  }
  k <- check_whole(folds, "folds", 2)
  sizes <- table(y)
  if (any(sizes < k)) {
    small <- names(sizes)[which.min(sizes)]
    abort(sprintf("`folds`: class %s has only %d points, fewer than the %d folds",
                  small, min(sizes), k))
  }
  ids <- vapply(seq_len(repeats), function(r) {
    ids <- integer(n)
    order <- unlist(lapply(split(seq_len(n), y), function(i) i[sample.int(length(i))]))
    ids[order] <- rep_len(seq_len(k), n)
    ids
  }, integer(n))
  list(ids = ids, given = if (repeats == 1) ids[, 1] else ids)
}

# One fold for every grid point: the held-out rows (`test`), their class
# probabilities per grid point (`prob`, over all the classes of the data)
# and the number of centres per grid point. With `scale`, the features are
# scaled on the fold's training rows.
cv_fold <- function(spec, x, y, test, grid, metric, p, scale) {
  train <- setdiff(seq_len(nrow(x)), test)
  scaling <- if (scale) feature_scaling(x[train, , drop = FALSE])
  x <- apply_scaling(x, scaling)
  train_y <- droplevels(y[train])
  out <- spec$fold(x[train, , drop = FALSE], train_y, x[test, , drop = FALSE], grid, metric, p)
  list(test = test, prob = lapply(out$prob, full_prob, levels(y)), centres = out$centres)
}

# Probabilities over all the classes of the data: a class absent from a
# fold's training points gets none.
full_prob <- function(prob, classes) {
  if (identical(colnames(prob), classes)) return(prob)
  full <- matrix(0, nrow(prob), length(classes), dimnames = list(NULL, classes))
  full[, colnames(prob)] <- prob
  full
}

# Mean and standard deviation of the measures, one row per grid point:
# over the folds and repeats; or, when a fold lacks a class (so that its own
# balanced accuracy or AUC would leave that class out), on each repeat's
# pooled held-out predictions, with the spread over the repeats. Centres
# are always averaged over the folds.
summarise_folds <- function(grid, per_fold, repeat_of, y) {
  lacking <- vapply(per_fold, function(f) any(tabulate(y[f$test], nlevels(y)) == 0), TRUE)
  pooled <- any(lacking)
  if (pooled) {
    message("a fold lacks a class: every measure is computed on the pooled held-out ",
            "predictions of each repeat")
    units <- lapply(split(seq_along(per_fold), repeat_of), function(folds) {
      test <- unlist(lapply(per_fold[folds], `[[`, "test"))
      prob <- lapply(seq_len(nrow(grid)), function(g) {
        do.call(rbind, lapply(per_fold[folds], function(f) f$prob[[g]]))
      })
      list(test = test, prob = prob)
    })
  } else {
    units <- per_fold
  }
  measures <- vapply(units, function(u) {
    truth <- y[u$test]
    vapply(u$prob, function(prob) {
      c(balanced_accuracy = balanced_accuracy(max.col(prob, ties.method = "first"), truth),
        roc_auc = multiclass_auc(prob, truth))
    }, numeric(2))
  }, matrix(0, 2, nrow(grid)))
  measures <- array(measures, c(2, nrow(grid), length(units)))
  avg <- function(m) apply(measures[m, , , drop = FALSE], 2, mean)
  spread <- function(m) {
    if (length(units) < 2) return(rep(NA_real_, nrow(grid)))
    apply(measures[m, , , drop = FALSE], 2, stats::sd)
  }
  centres <- vapply(per_fold, `[[`, numeric(nrow(grid)), "centres")
  cbind(grid,
        balanced_accuracy = avg(1), balanced_accuracy_sd = spread(1),
        roc_auc = avg(2), roc_auc_sd = spread(2),
        centres = if (is.matrix(centres)) rowMeans(centres) else mean(centres),
        pooled = pooled)
}

# The best row: largest measure, then fewest centres, then the first
# parameter the method prefers among equals.
best_row <- function(results, measure, first, prefer_larger = TRUE) {
  ranked_rows(results, measure, first, prefer_larger)[1]
}

# The rows in that order (rows whose measure could not be computed last).
ranked_rows <- function(results, measure, first, prefer_larger = TRUE) {
  tie <- if (prefer_larger) -results[[first]] else results[[first]]
  order(-results[[measure]], results$centres, tie)
}
