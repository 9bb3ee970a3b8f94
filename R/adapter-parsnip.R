#' Class cover catch digraphs in tidymodels
#'
#' `class_cover()` is a parsnip model specification for quorvel's
#' classifiers, with the engine `"quorvel"`, for use in workflows, tune and
#' yardstick. It is registered with parsnip when parsnip is loaded.
#'
#' The main arguments are the method's parameters: `tau` (P-CCCD) or `e`
#' (RW-CCCD), `proportion` and `gamma` (the class weights); giving one the
#' chosen `method` does not have is an error at fit time. Their dials
#' parameter functions are `cover_tau()`, `walk_weight()`,
#' `cover_proportion()` and `weight_gamma()`, named so that they mask no
#' other package's. `proportion` is a submodel parameter: tuning it costs
#' one fit per value of the other parameters and resample, the smaller
#' values predicted from the largest with `multi_predict()`, which equals
#' refitting them (tune allows one submodel parameter; tuning `gamma`
#' refits, since it does not change the cover, cheaply). Factor predictors
#' are encoded with one indicator per level. Pass the distance as the engine
#' argument `distance` (and `p`, `scale`) in `set_engine()`; the dials
#' parameters are documented in [cover_tau()].
#'
#' Predictions are classes (`.pred_class`) and probabilities
#' (`.pred_<level>`); for two classes, yardstick's `roc_auc()` with
#' `event_level = "second"` and `bal_accuracy()` are the measures of
#' [cv_cccd()].
#'
#' @param mode `"classification"`, the only mode.
#' @param method `"pcccd"` or `"rwcccd"`.
#' @param tau,e,proportion,gamma The method's parameters; `NULL` keeps the
#'   fitter's default.
#' @param engine `"quorvel"`.
#' @param object,parameters,fresh,... As for parsnip's `update()` methods.
#' @return A `class_cover` model specification.
#' @examples
#' if (requireNamespace("parsnip", quietly = TRUE)) {
#'   spec <- class_cover(method = "pcccd", tau = 0.5)
#'   fitted <- parsnip::fit(spec, type ~ ., data = MASS::Pima.tr)
#'   head(predict(fitted, MASS::Pima.te, type = "prob"))
#' }
#' @export
class_cover <- function(mode = "classification", method = "pcccd", tau = NULL, proportion = NULL,
                        e = NULL, gamma = NULL, engine = "quorvel") {
  check_choice(mode, "classification", "mode")
  # A main argument, so that set_engine(), which replaces the engine's
  # arguments, keeps it.
  method <- check_choice(method, cover_method_names(), "method")
  args <- list(method = rlang::quo(!!method), tau = rlang::enquo(tau),
               proportion = rlang::enquo(proportion), e = rlang::enquo(e),
               gamma = rlang::enquo(gamma))
  parsnip::new_model_spec("class_cover", args = args, eng_args = NULL, mode = mode,
                          user_specified_mode = !missing(mode), method = NULL, engine = engine,
                          user_specified_engine = !missing(engine))
}

#' @rdname class_cover
#' @importFrom stats update
#' @export
update.class_cover <- function(object, parameters = NULL, method = NULL, tau = NULL,
                               proportion = NULL, e = NULL, gamma = NULL, fresh = FALSE, ...) {
  if (!is.null(method)) method <- check_choice(method, cover_method_names(), "method")
  args <- list(method = rlang::enquo(method), tau = rlang::enquo(tau),
               proportion = rlang::enquo(proportion), e = rlang::enquo(e),
               gamma = rlang::enquo(gamma))
  parsnip::update_spec(object = object, parameters = parameters, args_enquo_list = args,
                       fresh = fresh, cls = "class_cover", ...)
}

#' Tuning parameters of quorvel's classifiers for dials
#'
#' dials parameters for the main arguments of [class_cover()], for tune's
#' grids and searches: `cover_method()` for the method, `cover_tau()` for
#' P-CCCD's `tau`,
#' `walk_weight()` for RW-CCCD's `e`, `cover_proportion()` for `proportion`
#' and `weight_gamma()` for the class weights' `gamma`. They are named so
#' that they mask no other package's parameters; their default ranges are
#' the tuning ranges of the methods.
#'
#' @param range,trans The range searched, and its transformation, as in
#'   dials.
#' @return A dials parameter (qualitative for `cover_method()`, else
#'   quantitative).
#' @examples
#' if (requireNamespace("dials", quietly = TRUE)) {
#'   cover_tau()
#'   dials::grid_regular(cover_tau(), weight_gamma(), levels = 3)
#' }
#' @name tuning_parameters
NULL

# The dials parameters, with the ranges of the method objects.
cover_param <- function(method, name, range, trans, label) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = stats::setNames(label, name))
}

#' @rdname tuning_parameters
#' @param values The methods to choose among.
#' @export
cover_method <- function(values = cover_method_names()) {
  dials::new_qual_param(type = "character", values = values,
                        label = c(cover_method = "Class cover method"))
}

#' @rdname tuning_parameters
#' @export
cover_tau <- function(range = cccd_method("pcccd")$params$tau$tune, trans = NULL) {
  cover_param("pcccd", "cover_tau", range, trans, "Ball radius mix (tau)")
}

#' @rdname tuning_parameters
#' @export
cover_proportion <- function(range = cccd_method("pcccd")$params$proportion$tune, trans = NULL) {
  cover_param("pcccd", "cover_proportion", range, trans, "Proportion covered")
}

#' @rdname tuning_parameters
#' @export
walk_weight <- function(range = cccd_method("rwcccd")$params$e$tune, trans = NULL) {
  cover_param("rwcccd", "walk_weight", range, trans, "Weight of the ball scores (e)")
}

#' @rdname tuning_parameters
#' @export
weight_gamma <- function(range = cccd_method("pcccd")$params$gamma$tune, trans = NULL) {
  cover_param("pcccd", "weight_gamma", range, trans, "Class weight exponent (gamma)")
}

#' @rdname class_cover
#' @param x,y The predictors and classes parsnip gives `class_cover_fit()`,
#'   the fit function it calls.
#' @param distance,p,scale Engine arguments: the metric, its power, and
#'   whether to scale the features.
#' @export
class_cover_fit <- function(x, y, method = "pcccd", tau = NULL, proportion = NULL, e = NULL,
                            gamma = NULL, distance = "euclidean", p = 2, scale = FALSE) {
  cover <- cccd_method(method)
  given <- list(tau = tau, e = e)
  foreign <- names(given)[!vapply(given, is.null, TRUE) & !names(given) %in% names(cover$params)]
  if (length(foreign) > 0) {
    abort(sprintf("`%s` is not a parameter of %s (its parameters are %s)", foreign[1],
                  cover$label, paste(names(cover$params), collapse = ", ")))
  }
  params <- list(proportion = proportion, gamma = gamma, tau = tau, e = e)
  framework_fit(cover, as.matrix(x), y, params, distance, p, scale)
}

# A fit for a framework's adapter: the method's parameters under its
# fitter's argument names, those left NULL (and a NULL distance, p or scale)
# to the fitter's defaults, no progress, and no call.
framework_fit <- function(method, x, y, params, distance = NULL, p = NULL, scale = NULL) {
  params <- params[!vapply(params, is.null, TRUE)]
  args <- c(fitter_args(method, params, list()),
            list(metric = distance, p = p, scale = scale, progress = FALSE))
  without_call(do.call(method$fitter, c(list(x, y), args[!vapply(args, is.null, TRUE)])))
}

# A framework's fit keeps no call: it would hold the training data itself,
# and the framework refits through its own objects.
without_call <- function(fit) {
  fit$call <- NULL
  fit
}

# Predictions at several proportions from the fit with the largest: one
# tibble per point, with a row per proportion.
multi_predict_class_cover <- function(object, new_data, type = NULL, proportion = NULL, ...) {
  if (is.null(type)) type <- "class"
  if (is.null(proportion)) proportion <- object$fit$proportion
  fitted <- object$fit
  per_value <- lapply(sort(proportion), function(q) {
    object$fit <- fit_prefix(fitted, q)
    out <- stats::predict(object, new_data, type = type)
    out$proportion <- q
    out$.row <- seq_len(nrow(out))
    out
  })
  all <- do.call(rbind, per_value)
  all <- all[order(all$.row, all$proportion), , drop = FALSE]
  rows <- split(all[setdiff(names(all), ".row")], all$.row)
  tibble::tibble(.pred = unname(rows))
}

# tune's grid of fits: the largest proportion per value of the other
# parameters, the others its submodels.
min_grid_class_cover <- function(x, grid, ...) tune::fit_max_value(x, grid, ...)

# Registers the model, its engine, its arguments, its fit and predictions
# with parsnip, and its methods for parsnip's and tune's generics.
register_parsnip <- function(...) {
  models <- parsnip::get_model_env()
  if (!"class_cover" %in% models$models) {
    parsnip::set_new_model("class_cover")
    parsnip::set_model_mode("class_cover", "classification")
    parsnip::set_model_engine("class_cover", "classification", "quorvel")
    parsnip::set_dependency("class_cover", "quorvel", "quorvel", mode = "classification")
    args <- list(method = "cover_method", tau = "cover_tau", proportion = "cover_proportion",
                 e = "walk_weight", gamma = "weight_gamma")
    for (name in names(args)) {
      parsnip::set_model_arg(model = "class_cover", eng = "quorvel", parsnip = name,
                             original = name, func = list(pkg = "quorvel", fun = args[[name]]),
                             has_submodel = name == "proportion")
    }
    parsnip::set_fit(model = "class_cover", eng = "quorvel", mode = "classification",
                     value = list(interface = "data.frame", protect = c("x", "y"),
                                  func = c(pkg = "quorvel", fun = "class_cover_fit"),
                                  defaults = list()))
    parsnip::set_encoding(model = "class_cover", eng = "quorvel", mode = "classification",
                          options = list(predictor_indicators = "one_hot",
                                         compute_intercept = FALSE, remove_intercept = TRUE,
                                         allow_sparse_x = FALSE))
    for (type in c("class", "prob")) {
      parsnip::set_pred(
        model = "class_cover", eng = "quorvel", mode = "classification", type = type,
        value = list(pre = NULL,
                     post = if (type == "prob") function(result, object) {
                       tibble::as_tibble(as.data.frame(result))
                     },
                     func = c(pkg = "stats", fun = "predict"),
                     args = list(object = quote(object$fit), newdata = quote(as.matrix(new_data)),
                                 type = type))
      )
    }
  }
  # parsnip's fitted models take the class "_<class of the fit>".
  for (name in cover_method_names()) {
    registerS3method("multi_predict", paste0("_", name), multi_predict_class_cover,
                     envir = asNamespace("parsnip"))
  }
  invisible()
}

register_tune <- function(...) {
  registerS3method("min_grid", "class_cover", min_grid_class_cover, envir = asNamespace("tune"))
}
