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
#'   combinations. Parameters left out keep their default. By default, for
#'   `"pcccd"`, `tau` in 0.1, 0.2, ..., 1 and `proportion` in 0.8, 0.9, 0.95,
#'   1; for `"rwcccd"`, `e` in 0, 0.25, ..., 1 and the same `proportion`.
#' @param metric,p The distance, as in [pcccd()].
#' @param folds The number of folds (at least 2 and at most the size of the
#'   smallest class), or a vector of fold ids, one per row of `x`.
#' @param repeats How many times to repeat the cross-validation with new
#'   folds (with a number of `folds`).
#' @param measure What picks the best grid point: `"balanced_accuracy"` or
#'   `"roc_auc"`.
#' @param progress Whether to report each fold; by default only in
#'   interactive sessions.
#' @param data,subset,na.action For the formula method, as in [stats::lm()].
#' @param formula A formula `class ~ features`.
#' @param ... Passed to the default method.
#'
#' @return An object of class `"cv_cccd"`, a list with `results` (a data
#'   frame with one row per grid point: the parameters, then
#'   `balanced_accuracy`, `balanced_accuracy_sd`, `roc_auc`, `roc_auc_sd`,
#'   `centres`), `best` (the chosen parameters, a named list), `fit` (the
#'   classifier fitted on all the data with them), `folds` (the fold ids,
#'   one per row; a matrix with a column per repeat when `repeats > 1`),
#'   and `method`, `measure`, `metric`, `p` and `call`.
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
                            progress = interactive(), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "cv_cccd")
  data <- check_xy(x, y)
  x <- data$x
  y <- data$y
  method <- check_choice(method, names(cv_methods), "method")
  spec <- cv_methods[[method]]
  check_metric(metric, p)
  p <- as.double(p)
  grid <- as_grid(grid, spec)
  measure <- check_choice(measure, c("balanced_accuracy", "roc_auc"), "measure")
  repeats <- check_whole(repeats, "repeats", 1)
  fold_ids <- make_folds(y, folds, repeats)
  progress <- isTRUE(progress)

  tasks <- expand.grid(fold = sort(unique(fold_ids[, 1])), rep = seq_len(ncol(fold_ids)))
  run_task <- function(t) {
    ids <- fold_ids[, tasks$rep[t]]
    test <- which(ids == tasks$fold[t])
    timed(cv_fold(spec, x, y, test, grid, metric, p), progress,
          "fold %d of %d, repeat %d of %d", tasks$fold[t], max(tasks$fold), tasks$rep[t],
          ncol(fold_ids))
  }
  per_fold <- if (requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(seq_len(nrow(tasks)), run_task, future.seed = NULL)
  } else {
    lapply(seq_len(nrow(tasks)), run_task)
  }

  results <- summarise_folds(grid, per_fold)
  best <- best_row(results, measure, names(spec$grid)[1], spec$prefer_larger)
  best_params <- as.list(grid[best, , drop = FALSE])
  structure(list(
    results = results,
    best = best_params,
    fit = spec$fit(x, y, best_params, metric, p),
    folds = if (ncol(fold_ids) == 1) fold_ids[, 1] else fold_ids,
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
  formula_fit(match.call(expand.dots = FALSE), match.call(), parent.frame(), "cv_cccd",
              function(mf) {
                cv <- cv_cccd.default(mf$x, mf$y, ...)
                # The refitted classifier predicts from data frames too.
                cv$fit <- with_formula(cv$fit, mf)
                cv
              })
}

# The classifiers that cv_cccd() knows, one entry each: their parameters
# with the default grid and a check per parameter, how to fit on all the
# data (`fitter`, the name of the default method), and how to fit and score
# one fold for the whole grid from shared distances (`fold`: returns, per
# grid row, the test probabilities and the number of centres).
cv_method <- function(fitter, fold, grid, check, prefer_larger) {
  fit <- function(x, y, params, metric, p) {
    do.call(fitter, c(list(x, y), params, list(metric = metric, p = p, progress = FALSE)))
  }
  list(grid = grid, check = check, prefer_larger = prefer_larger, fit = fit, fold = fold)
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
      stop("`grid` must be a data frame or a named list of parameter values", call. = FALSE)
    }
    grid <- expand.grid(grid, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  }
  if (!is.data.frame(grid)) {
    stop("`grid` must be a data frame or a named list of parameter values", call. = FALSE)
  }
  unknown <- setdiff(names(grid), params)
  if (length(unknown) > 0) {
    stop(sprintf("`grid` has column(s) that are not parameters of the method: %s (they are %s)",
                 paste(unknown, collapse = ", "), paste(params, collapse = ", ")), call. = FALSE)
  }
  if (nrow(grid) == 0) stop("`grid` is empty", call. = FALSE)
  for (name in setdiff(params, names(grid))) grid[[name]] <- spec$grid[[name]][length(spec$grid[[name]])]
  grid <- grid[params]
  for (name in params) {
    values <- grid[[name]]
    ok <- switch(spec$check[[name]],
                 unit = is.numeric(values) && all(is.finite(values) & values > 0 & values <= 1),
                 share = is.numeric(values) && all(is.finite(values) & values >= 0 & values <= 1))
    if (!ok) {
      range <- if (spec$check[[name]] == "unit") "(0, 1]" else "[0, 1]"
      stop(sprintf("`grid` column `%s` must hold numbers in %s", name, range), call. = FALSE)
    }
    grid[[name]] <- as.double(values)
  }
  rownames(grid) <- NULL
  unique(grid)
}

check_whole <- function(value, name, lowest) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value != round(value) ||
      value < lowest) {
    stop(sprintf("`%s` must be a whole number of at least %d", name, lowest), call. = FALSE)
  }
  as.integer(value)
}

# Fold ids, one column per repeat: drawn per class, so that each fold holds
# its share of every class, or checked when given.
make_folds <- function(y, folds, repeats) {
  n <- length(y)
  if (length(folds) == n && n > 1) {
    if (anyNA(folds)) stop("`folds` has missing fold ids", call. = FALSE)
    ids <- as.integer(factor(folds))
    if (max(ids) < 2) stop("`folds` must give at least 2 different fold ids", call. = FALSE)
    for (k in seq_len(max(ids))) {
      if (nlevels(droplevels(y[ids != k])) < 2) {
        stop(sprintf("`folds`: without fold %s only one class is left to train on",
                     levels(factor(folds))[k]), call. = FALSE)
      }
    }
    return(matrix(ids, ncol = 1))
  }
  if (length(folds) != 1) {
    stop(sprintf("`folds` must be a number of folds or one fold id per row of `x` (%d ids for %d rows)",
                 length(folds), n), call. = FALSE)
  }
  k <- check_whole(folds, "folds", 2)
  sizes <- table(y)
  if (any(sizes < k)) {
    small <- names(sizes)[which.min(sizes)]
    stop(sprintf("`folds`: class %s has only %d points, fewer than the %d folds",
                 small, min(sizes), k), call. = FALSE)
  }
  vapply(seq_len(repeats), function(r) {
    ids <- integer(n)
    order <- unlist(lapply(split(seq_len(n), y), function(i) i[sample.int(length(i))]))
    ids[order] <- rep_len(seq_len(k), n)
    ids
  }, integer(n))
}

# Measures of every grid point on one fold.
cv_fold <- function(spec, x, y, test, grid, metric, p) {
  train <- setdiff(seq_len(nrow(x)), test)
  train_y <- droplevels(y[train])
  out <- spec$fold(x[train, , drop = FALSE], train_y, x[test, , drop = FALSE], grid, metric, p)
  truth <- factor(as.character(y[test]), levels = levels(y))
  t(vapply(seq_len(nrow(grid)), function(g) {
    prob <- full_prob(out$prob[[g]], levels(y))
    predicted <- max.col(prob, ties.method = "first")
    c(balanced_accuracy = balanced_accuracy(predicted, truth),
      roc_auc = multiclass_auc(prob, truth), centres = out$centres[g])
  }, numeric(3)))
}

# Probabilities over all the classes of the data: a class absent from a
# fold's training points gets none.
full_prob <- function(prob, classes) {
  if (identical(colnames(prob), classes)) return(prob)
  full <- matrix(0, nrow(prob), length(classes), dimnames = list(NULL, classes))
  full[, colnames(prob)] <- prob
  full
}

balanced_accuracy <- function(predicted, truth) {
  present <- which(tabulate(truth, nlevels(truth)) > 0)
  mean(vapply(present, function(k) mean(predicted[truth == levels(truth)[k]] == k), 0))
}

# Mann-Whitney form of the AUC of `score` for telling `pos` from the rest
# (ties count half).
pairwise_auc <- function(score, pos) {
  r <- rank(score)
  n1 <- sum(pos)
  n0 <- length(pos) - n1
  (sum(r[pos]) - n1 * (n1 + 1) / 2) / (n1 * n0)
}

# The ROC AUC: for two classes of the second class's probability; for more,
# Hand and Till's mean over class pairs of (A(i | j) + A(j | i)) / 2, with
# A(i | j) the AUC of the probability of i among the points of i and j.
multiclass_auc <- function(prob, truth) {
  present <- which(tabulate(truth, nlevels(truth)) > 0)
  if (length(present) < 2) return(NA_real_)
  if (nlevels(truth) == 2) return(pairwise_auc(prob[, 2], as.integer(truth) == 2))
  pairs <- utils::combn(present, 2)
  mean(apply(pairs, 2, function(ij) {
    at <- as.integer(truth) %in% ij
    cls <- as.integer(truth)[at]
    (pairwise_auc(prob[at, ij[1]], cls == ij[1]) + pairwise_auc(prob[at, ij[2]], cls == ij[2])) / 2
  }))
}

# Mean and standard deviation over the folds, one row per grid point.
summarise_folds <- function(grid, per_fold) {
  stack <- simplify2array(per_fold)  # grid points x measures x folds
  if (length(dim(stack)) == 2) stack <- array(stack, c(dim(stack), 1), dimnames(stack))
  avg <- function(m) apply(stack[, m, , drop = FALSE], 1, mean)
  spread <- function(m) apply(stack[, m, , drop = FALSE], 1, stats::sd)
  cbind(grid,
        balanced_accuracy = avg("balanced_accuracy"),
        balanced_accuracy_sd = spread("balanced_accuracy"),
        roc_auc = avg("roc_auc"), roc_auc_sd = spread("roc_auc"),
        centres = avg("centres"))
}

# The best row: largest measure, then fewest centres, then the first
# parameter the method prefers among equals.
best_row <- function(results, measure, first, prefer_larger = TRUE) {
  tie <- if (prefer_larger) -results[[first]] else results[[first]]
  order(-results[[measure]], results$centres, tie)[1]
}
