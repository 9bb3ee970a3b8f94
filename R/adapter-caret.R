#' Use quorvel's classifiers in caret
#'
#' `caret_model()` returns a caret model list, for
#' `caret::train(method = caret_model("pcccd"))`, and `cccd_summary()` a
#' `summaryFunction` for `caret::trainControl()` with the measures of
#' [cv_cccd()].
#'
#' The model's tuning parameters are the method's: `tau` (P-CCCD) or `e`
#' (RW-CCCD), `proportion` and `gamma` (the class weights). A grid over them
#' costs one fit per value of `tau` (or `e`) per resample: caret's `loop`
#' fits the largest `proportion` and predicts every smaller one, and every
#' `gamma`, from it, which equals refitting them (see
#' [predict()][predict.quorvel_cccd]). Pass the distance as `distance` (and
#' `p`) to `train()`: caret keeps an argument called `metric` for itself.
#' Factor predictors take caret's own encoding (the formula interface's
#' dummy variables).
#'
#' @param method `"pcccd"` or `"rwcccd"`.
#' @param data,lev,model As caret gives them to a `summaryFunction`: the
#'   held-out `obs`, `pred` and one probability column per level.
#' @return `caret_model()`: a list with `label`, `library`, `type`,
#'   `parameters`, `grid`, `loop`, `fit`, `predict`, `prob`, `sort`,
#'   `levels` and `tags`. `cccd_summary()`: a named vector of
#'   `balanced_accuracy`, `roc_auc`, `pr_auc`, `g_mean` and `f1`, with the
#'   second level the positive class for two classes, as in [cv_cccd()].
#' @seealso [cv_cccd()], which tunes the same grid with shared distances.
#' @examples
#' if (requireNamespace("caret", quietly = TRUE)) {
#'   set.seed(1)
#'   tuned <- caret::train(type ~ ., data = MASS::Pima.tr, method = caret_model("pcccd"),
#'                         preProcess = c("center", "scale"),
#'                         tuneGrid = expand.grid(tau = c(0.5, 1), proportion = c(0.9, 1),
#'                                                gamma = c(0, 0.5)),
#'                         trControl = caret::trainControl(method = "cv", number = 3,
#'                                                         classProbs = TRUE,
#'                                                         summaryFunction = cccd_summary),
#'                         metric = "balanced_accuracy")
#'   tuned$bestTune
#' }
#' @export
caret_model <- function(method = "pcccd") {
  method <- cccd_method(check_choice(method, cover_method_names(), "method"))
  params <- method$params
  own <- setdiff(fit_params(method), "proportion")
  list(
    label = paste(method$label, "(quorvel)"),
    library = "quorvel",
    type = "Classification",
    parameters = data.frame(parameter = names(params), class = "numeric",
                            label = vapply(params, `[[`, "", "name")),
    grid = function(x, y, len = NULL, search = "grid") caret_grid(method, len, search),
    loop = function(grid) caret_loop(grid, own),
    # caret's own argument names.
    fit = function(x, y, wts, param, lev, last, classProbs, # nolint: object_name_linter.
                   distance = "euclidean", p = 2, ...) {
      framework_fit(method, x, y, as.list(param), distance, p)
    },
    predict = function(modelFit, newdata, submodels = NULL) { # nolint: object_name_linter.
      caret_predict(modelFit, newdata, submodels, "class")
    },
    prob = function(modelFit, newdata, submodels = NULL) { # nolint: object_name_linter.
      caret_predict(modelFit, newdata, submodels, "prob")
    },
    # Simplest first: the fewest centres (smallest proportion), the largest
    # balls, no weights.
    sort = function(x) {
      x[order(x$proportion, if (method$prefer_larger) -x[[own]] else x[[own]], x$gamma), ,
        drop = FALSE]
    },
    levels = function(x) x$classes,
    tags = c("Prototype Models", "Class Cover Catch Digraphs", "Imbalanced Classes")
  )
}

# caret's grid: with `len` values of the method's own parameter over its
# tuning range and the default proportions, no weights; or random values.
caret_grid <- function(method, len, search) {
  params <- method$params
  own <- setdiff(fit_params(method), "proportion")
  if (is.null(len)) len <- 3
  if (search == "grid") {
    values <- lapply(params, function(p) p$grid)
    values[[own]] <- seq(params[[own]]$tune[1], params[[own]]$tune[2], length.out = len)
    values$gamma <- 0
    return(expand.grid(values, KEEP.OUT.ATTRS = FALSE))
  }
  as.data.frame(lapply(params, function(p) stats::runif(len, p$tune[1], p$tune[2])))
}

# caret's loop: one fit per value of the method's own parameter, with the
# largest proportion; every other proportion and gamma is a submodel.
caret_loop <- function(grid, own) {
  values <- unique(grid[[own]])
  loop <- grid[0, , drop = FALSE]
  submodels <- vector("list", length(values))
  for (i in seq_along(values)) {
    rows <- grid[grid[[own]] == values[i], , drop = FALSE]
    top <- which(rows$proportion == max(rows$proportion))[1]
    loop <- rbind(loop, rows[top, , drop = FALSE])
    submodels[[i]] <- rows[-top, c("proportion", "gamma"), drop = FALSE]
  }
  rownames(loop) <- NULL
  list(loop = loop, submodels = submodels)
}

# Predictions of the fitted row, then of each submodel row.
caret_predict <- function(fit, newdata, submodels, type) {
  one <- function(proportion = NULL, gamma = NULL) {
    out <- stats::predict(fit, as.matrix(newdata), type = type, proportion = proportion,
                          class_weights = gamma)
    if (type == "prob") as.data.frame(out) else as.character(out)
  }
  out <- one()
  if (is.null(submodels) || nrow(submodels) == 0) return(out)
  c(list(out), lapply(seq_len(nrow(submodels)), function(i) {
    one(submodels$proportion[i], submodels$gamma[i])
  }))
}

#' @rdname caret_model
#' @export
cccd_summary <- function(data, lev = levels(data$obs), model = NULL) {
  truth <- factor(data$obs, levels = lev)
  prob <- as.matrix(data[lev])
  predicted <- match(as.character(data$pred), lev)
  measures <- builtin_measures()
  vapply(measures, function(m) m$fun(truth, prob, predicted), 0)
}
