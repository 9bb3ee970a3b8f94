#' Use quorvel's classifiers in caret
#'
#' `caret_model()` returns a caret model list, for
#' `caret::train(method = caret_model("pcccd"))`, and `cccd_summary()` a
#' `summaryFunction` for `caret::trainControl()` with the measures of
#' [cv_cccd()].
#'
#' The model's tuning parameters are the method's (the table below). A
#' grid over them costs one fit per combination of the parameters that
#' change the fit, per resample: caret's `loop` fits the largest
#' `proportion` and predicts every smaller one, and every `gamma`, from it,
#' which equals refitting them (see [predict()][predict.quorvel_cccd]).
#' caret's own grid (`tuneLength`) takes that many values of each parameter
#' over its tuning range (whole numbers for `members`, rounded and without
#' repeats; every value of `combine`), and the default grid of `proportion`;
#' random search draws each uniformly over its tuning range (or among the
#' choices). gamma's range is taken from the classes (see [gamma_range()]),
#' so that its candidates fall where the decision moves. The ensemble,
#' `caret_model("ensemble_cccd")`, has its P-CCCD members' `tau` among its
#' parameters. Pass the distance as
#' `distance` (and `p`) to `train()`: caret keeps an argument called
#' `metric` for itself. With `train()`'s formula interface, factor
#' predictors take caret's own encoding (its dummy variables, scaled as
#' numbers); given as a data frame to `train(x, y)`, factor and character
#' columns go through quorvel's formula interface, which scales them as
#' categories (see `formula` in [pcccd()]; on `bench/tabular.R` the
#' ensemble's mean ROC AUC .768 against .763 with dummy variables).
#'
#' @eval framework_params_doc()
#'
#' @param method One of the methods in the table.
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
  method <- framework_method(check_choice(method, framework_methods(), "method"))
  params <- method$params
  list(
    label = paste(method$label, "(quorvel)"),
    library = "quorvel",
    type = "Classification",
    parameters = data.frame(parameter = names(params),
                            class = ifelse(vapply(params, `[[`, "", "kind") == "choice",
                                           "character", "numeric"),
                            label = vapply(params, `[[`, "", "name")),
    grid = function(x, y, len = NULL, search = "grid") {
      caret_grid(method, len, search, tabulate(as.factor(y)))
    },
    loop = function(grid) caret_loop(method, grid),
    # caret's own argument names.
    fit = function(x, y, wts, param, lev, last, classProbs, # nolint: object_name_linter.
                   distance = "euclidean", p = 2, ...) {
      framework_fit(method, x, y, as.list(param), distance, p)
    },
    predict = function(modelFit, newdata, submodels = NULL) { # nolint: object_name_linter.
      caret_predict(method, modelFit, newdata, submodels, "class")
    },
    prob = function(modelFit, newdata, submodels = NULL) { # nolint: object_name_linter.
      caret_predict(method, modelFit, newdata, submodels, "prob")
    },
    # Simplest first: the fewest centres (smallest prefix), then each
    # parameter's preferred value among equals.
    sort = function(x) x[do.call(order, caret_sort_keys(method, x)), , drop = FALSE],
    levels = function(x) x$classes,
    tags = c("Prototype Models", "Class Cover Catch Digraphs", "Imbalanced Classes")
  )
}

# The sort keys of a grid: the prefix parameter ascending, then the
# parameters with a preferred value, in the method's order.
caret_sort_keys <- function(method, x) {
  keys <- lapply(prefix_param(method), function(name) x[[name]])
  for (spec in method$params) {
    if (!is.null(spec$prefer)) keys[[length(keys) + 1]] <- preference_key(spec, x[[spec$name]])
  }
  unname(keys)
}

# caret's grid: `len` values of each parameter over its tuning range for
# classes of `counts` points (whole numbers rounded, without repeats; every
# choice), the prefix parameter's default grid; or `len` random rows, each
# value drawn uniformly over its tuning range (or among the choices),
# without repeated rows.
caret_grid <- function(method, len, search, counts = NULL) {
  params <- lapply(method$params, function(spec) {
    spec$tune <- tune_range(spec, counts)
    spec
  })
  if (is.null(len)) len <- 3
  if (search == "grid") {
    values <- lapply(params, function(spec) {
      if (spec$prefix) return(spec$grid)
      switch(spec$kind,
             choice = spec$range$choices,
             integer = unique(round(seq(spec$tune[1], spec$tune[2], length.out = len))),
             seq(spec$tune[1], spec$tune[2], length.out = len))
    })
    return(expand.grid(values, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE))
  }
  grid <- as.data.frame(lapply(params, function(spec) {
    switch(spec$kind,
           choice = sample(spec$range$choices, len, replace = TRUE),
           integer = round(stats::runif(len, spec$tune[1], spec$tune[2])),
           stats::runif(len, spec$tune[1], spec$tune[2]))
  }), stringsAsFactors = FALSE)
  unique(grid)
}

# caret's loop: one fit per combination of the parameters that change the
# fit, with the largest prefix value; the rows of the parameters applied at
# predict time are its submodels.
caret_loop <- function(method, grid) {
  at_predict <- names(Filter(function(spec) !is.null(spec$at_predict), method$params))
  prefix <- prefix_param(method)
  fit_of <- row_groups(grid[setdiff(names(grid), at_predict)])
  loop <- grid[0, , drop = FALSE]
  submodels <- list()
  for (g in unique(fit_of)) {
    rows <- grid[fit_of == g, , drop = FALSE]
    top <- if (length(prefix) == 0) 1L else which(rows[[prefix]] == max(rows[[prefix]]))[1]
    loop <- rbind(loop, rows[top, , drop = FALSE])
    submodels[[length(submodels) + 1]] <- rows[-top, at_predict, drop = FALSE]
  }
  rownames(loop) <- NULL
  list(loop = loop, submodels = submodels)
}

# Predictions of the fitted row, then of each submodel row, whose
# parameters go to predict() under their predict-time argument names.
caret_predict <- function(method, fit, newdata, submodels, type) {
  one <- function(values = list()) {
    args <- list()
    for (name in names(values)) args[[method$params[[name]]$at_predict]] <- values[[name]]
    out <- do.call(stats::predict, c(list(fit, framework_newdata(fit, newdata), type = type),
                                     args))
    if (type == "prob") as.data.frame(out) else as.character(unname(out))
  }
  out <- one()
  if (is.null(submodels) || nrow(submodels) == 0) return(out)
  c(list(out), lapply(seq_len(nrow(submodels)), function(i) {
    one(as.list(submodels[i, , drop = FALSE]))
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
