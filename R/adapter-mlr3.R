#' Use quorvel's classifiers in mlr3
#'
#' When \pkg{mlr3} is installed, quorvel adds a learner
#' `"classif.<method>"` for each method offered to the frameworks (the
#' table below) to mlr3's dictionary, so that `mlr3::lrn("classif.pcccd")`
#' makes one. They take numeric, integer, logical, factor, ordered and
#' character features, two or more classes, and predict classes
#' (`"response"`) or probabilities (`"prob"`). A task with factor, ordered
#' or character features is fitted through the fitter's formula interface,
#' which scales categories as categories (see `formula` in [pcccd()]); on
#' `bench/tabular.R` that gave the ensemble a mean ROC AUC of .768, against
#' .763 for the indicator columns that mlr3pipelines' `po("encode")` makes.
#'
#' Their parameters are the method's, with the ranges and defaults of the
#' table, with `distance` (the metric) and `p`, and `scale` (by default the
#' fitter's: `TRUE` for `"classif.ensemble_cccd"`, the ensemble). Each is a
#' paradox parameter of its kind: `members` a `p_int()`, `combine` a
#' `p_fct()`, the others `p_dbl()`. To tune `gamma`, give its range from the
#' classes, `to_tune(0, gamma_range(task$truth())[2])` (see [gamma_range()]).
#' The parameters
#' that apply at predict time (`proportion` and `gamma`) are tagged
#' `"predict"`: changing them on a trained learner changes its predictions
#' without training it again (and `proportion` may only shrink; see
#' [predict()][predict.quorvel_cccd]). `proportion` is also tagged for
#' hotstarting backward, so that a learner found in an
#' [mlr3::HotstartStack] with a larger `proportion` and otherwise the same
#' parameters serves without another fit (mlr3tuning 1.x itself no longer
#' hotstarts, so a tuner refits for every `proportion`).
#'
#' mlr3 passes a task's training rows in its own order; the greedy cover
#' gives ties to the earliest row, so the learners fit on the rows sorted by
#' their ids, as the data has them.
#'
#' @eval framework_params_doc()
#' @examples
#' if (requireNamespace("mlr3", quietly = TRUE)) {
#'   task <- mlr3::TaskClassif$new("pima", MASS::Pima.tr, target = "type")
#'   learner <- mlr3::lrn("classif.pcccd", scale = TRUE, predict_type = "prob")
#'   learner$train(task)
#'   head(learner$predict(task)$prob)
#' }
#' @name mlr3_learners
NULL

# R6 methods refer to their object as `self` and `super`.
utils::globalVariables(c("self", "super"))

# The R6 class of method `name`'s learner, made when mlr3 is loaded: a class
# inheriting from mlr3's cannot be defined at the top level with mlr3 only
# suggested.
mlr3_learner_class <- function(name) {
  method <- framework_method(name)
  prefix <- prefix_param(method)
  R6::R6Class(
    paste0("LearnerClassif", toupper(substr(name, 1, 1)), substring(name, 2)),
    inherit = mlr3::LearnerClassif,
    public = list(
      initialize = function() {
        params <- c(lapply(method$params, mlr3_param), list(
          distance = paradox::p_fct(metrics, default = "euclidean", tags = "train"),
          p = paradox::p_dbl(0, Inf, default = 2, tags = "train"),
          scale = paradox::p_lgl(default = eval(formals(get(method$fitter))$scale),
                                 tags = "train")
        ))
        super$initialize( # nolint: object_usage_linter.
          id = paste0("classif.", name), param_set = do.call(paradox::ps, params),
          predict_types = c("response", "prob"),
          feature_types = c("numeric", "integer", "logical", "factor", "ordered", "character"),
          properties = c("twoclass", "multiclass", if (length(prefix) > 0) "hotstart_backward"),
          packages = "quorvel", label = paste(method$label, "(quorvel)"),
          man = "quorvel::mlr3_learners"
        )
        # Set, not only a default: a hotstart stack compares the values.
        for (p in prefix) {
          self$param_set$values[[p]] <- method$params[[p]]$default # nolint: object_usage_linter.
        }
      }
    ),
    private = list(
      .train = function(task) {
        values <- self$param_set$get_values(tags = "train") # nolint: object_usage_linter.
        rows <- sort(task$row_ids)
        x <- as.data.frame(task$data(rows, cols = task$feature_names))
        y <- task$data(rows, cols = task$target_names)[[1]]
        params <- values[intersect(names(method$params), names(values))]
        framework_fit(method, x, y, params, values$distance, values$p, values$scale)
      },
      .predict = function(task) {
        values <- self$param_set$get_values(tags = "predict") # nolint: object_usage_linter.
        model <- self$model # nolint: object_usage_linter.
        x <- framework_newdata(model, task$data(cols = task$feature_names))
        type <- if (self$predict_type == "prob") "prob" else "class" # nolint: object_usage_linter.
        # The parameters applied at predict time, under their predict()
        # argument names.
        args <- list()
        for (p in intersect(names(values), names(method$params))) {
          args[[method$params[[p]]$at_predict]] <- values[[p]]
        }
        out <- do.call(stats::predict, c(list(model, x, type = type), args))
        if (type == "prob") list(prob = out) else list(response = as.character(unname(out)))
      },
      # A smaller prefix value is a prefix of the trained cover: nothing to
      # train, predict() cuts it.
      .hotstart = function(task) self$model # nolint: object_usage_linter.
    )
  )
}

# A method's parameter as a paradox parameter: trained on, also applied at
# predict time where it can be, and hotstarted backward where it is a
# prefix.
mlr3_param <- function(spec) {
  tags <- c("train", if (!is.null(spec$at_predict)) "predict", if (spec$prefix) "hotstart")
  switch(spec$kind,
         choice = paradox::p_fct(spec$range$choices, default = spec$default, tags = tags),
         integer = paradox::p_int(spec$range$lower, spec$range$upper, default = spec$default,
                                  tags = tags),
         paradox::p_dbl(spec$range$lower, spec$range$upper, default = spec$default, tags = tags))
}

# Adds the learners to mlr3's dictionary.
register_mlr3 <- function(...) {
  for (name in framework_methods()) {
    mlr3::mlr_learners$add(paste0("classif.", name), mlr3_learner_class(name))
  }
}
