#' Class cover catch digraphs in tidymodels
#'
#' `class_cover()` is a parsnip model specification for quorvel's
#' classifiers, with the engine `"quorvel"`, for use in workflows, tune and
#' yardstick. It is registered with parsnip when parsnip is loaded.
#'
#' The main arguments are `method` and the methods' parameters, by name
#' (the table below); giving one that the chosen `method` does not have is an
#' error at fit time. Their dials parameter functions are named so that they
#' mask no other package's (see [tuning_parameters]). A parameter whose
#' smaller values are prefixes of a fit (`proportion`) is a submodel
#' parameter: tuning it costs one fit per value of the other parameters and
#' resample, the smaller values predicted from the largest with
#' `multi_predict()`, which equals refitting them (tune allows one submodel
#' parameter; tuning `gamma` refits, since it does not change the cover,
#' cheaply). gamma's tuning range, 0 to 1, is wide for imbalanced classes:
#' tune makes its candidates before it sees the classes, so give it the
#' range where the decision moves, `weight_gamma(gamma_range(y))` (see
#' [gamma_range()]). Factor and character predictors reach the fitter as
#' they are and go through its formula interface (see `formula` in
#' [pcccd()]): one indicator per level, scaled as categories; a recipe's
#' `step_dummy()` instead gives numeric columns, scaled as numbers, which on
#' `bench/tabular.R` cost the ensemble .005 of mean ROC AUC.
#' Pass the distance as the engine argument `distance` (and `p`, `scale`)
#' in `set_engine()`; `method` is a main argument, so that `set_engine()`
#' keeps it.
#'
#' The ensemble (`method = "ensemble_cccd"`, the package's strongest
#' classifier) takes `features`, `combine`, `members`, its P-CCCD members'
#' `tau`, `proportion` and `gamma` as main arguments, and its options
#' (`skewed`, `feature_weights`, `discriminant`, `sample_size`, `sampling`)
#' as engine arguments. Each parameter has a kind, which its dials function keeps:
#' `members` is a whole number (dials `type = "integer"`), `combine` a
#' choice (a qualitative parameter), the others real numbers. `members`
#' refits: `proportion` is the one submodel parameter, as for the covers.
#'
#' Predictions are classes (`.pred_class`) and probabilities
#' (`.pred_<level>`); for two classes, yardstick's `roc_auc()` with
#' `event_level = "second"` and `bal_accuracy()` are the measures of
#' [cv_cccd()].
#'
#' @eval framework_params_doc()
#' @param mode `"classification"`, the only mode.
#' @param method The classifier, one of the methods in the table below.
#' @param ... The method's parameters, by name (see the table); those not
#'   given keep the fitter's default. For `update()`, also engine arguments.
#' @param engine `"quorvel"`.
#' @param object,parameters,fresh As for parsnip's `update()` methods.
#' @return A `class_cover` model specification.
#' @examples
#' if (requireNamespace("parsnip", quietly = TRUE)) {
#'   spec <- class_cover(method = "pcccd", tau = 0.5)
#'   fitted <- parsnip::fit(spec, type ~ ., data = MASS::Pima.tr)
#'   head(predict(fitted, MASS::Pima.te, type = "prob"))
#' }
#' @export
class_cover <- function(mode = "classification", method = "pcccd", ..., engine = "quorvel") {
  check_choice(mode, "classification", "mode")
  method <- check_spec_method(method)
  args <- c(list(method = rlang::quo(!!method)), main_args(rlang::enquos(...), "class_cover"))
  parsnip::new_model_spec("class_cover", args = args, eng_args = NULL, mode = mode,
                          user_specified_mode = !missing(mode), method = NULL, engine = engine,
                          user_specified_engine = !missing(engine))
}

#' @rdname class_cover
#' @importFrom stats update
#' @export
update.class_cover <- function(object, parameters = NULL, method = NULL, ..., fresh = FALSE) {
  if (!is.null(method)) method <- check_spec_method(method)
  dots <- rlang::enquos(...)
  main <- names(dots) %in% framework_param_names()
  args <- c(list(method = rlang::enquo(method)), main_args(dots[main], "update"))
  do.call(parsnip::update_spec, c(list(object = object, parameters = parameters,
                                       args_enquo_list = args, fresh = fresh,
                                       cls = "class_cover"), dots[!main]))
}

# A method for a spec: one of the framework methods, or tune() (checked
# when the tuned value is fitted).
check_spec_method <- function(method) {
  if (is.call(method) && identical(method[[1]], as.name("tune"))) return(method)
  check_choice(method, framework_methods(), "method")
}

# parsnip passes engine arguments beside the main ones, so a main argument
# given to set_engine() would reach the fit twice: refused, naming where it
# goes.
translate_class_cover <- function(x, engine = x$engine, ...) {
  main <- intersect(names(x$eng_args), c("method", framework_param_names()))
  if (length(main) > 0) {
    abort(sprintf(paste("`%s` is a main argument of class_cover(), not an engine argument:",
                        "give it as class_cover(%s = ) or update(spec, %s = ), not in",
                        "set_engine()"), main[1], main[1], main[1]))
  }
  NextMethod()
}

# The parameters of every method offered to the frameworks, in the order of
# the methods and their parameters: the main arguments of class_cover().
framework_param_names <- function() {
  unique(unlist(lapply(framework_methods(), function(m) names(framework_method(m)$params))))
}

# The spec of the framework parameter `name`, from the first method that
# has it.
framework_param <- function(name) {
  for (m in framework_methods()) {
    spec <- framework_method(m)$params[[name]]
    if (!is.null(spec)) return(spec)
  }
  NULL
}

# Every main argument as a quosure (NULL for those not given) from the
# named quosures given to `fun`.
main_args <- function(given, fun) {
  names_all <- framework_param_names()
  if (length(given) > 0 && (is.null(names(given)) || any(!names(given) %in% names_all))) {
    unknown <- if (is.null(names(given))) "(unnamed)" else setdiff(names(given), names_all)
    abort(sprintf("`%s()` takes the methods' parameters by name (%s), not %s", fun,
                  paste(names_all, collapse = ", "), paste(unknown, collapse = ", ")))
  }
  args <- lapply(stats::setNames(names_all, names_all), function(name) rlang::quo(NULL))
  args[names(given)] <- given
  args
}

#' @rdname class_cover
#' @param x,y The predictors and classes parsnip gives `class_cover_fit()`,
#'   the fit function it calls.
#' @param distance,p,scale Engine arguments: the metric, its power, and
#'   whether to scale the features (by default the method's fitter's
#'   default: `TRUE` for the ensemble). The method's other options (such as
#'   the ensemble's `skewed`, `feature_weights`, `discriminant` or
#'   `sample_size`) are engine arguments too.
#' @export
class_cover_fit <- function(x, y, method = "pcccd", ..., distance = "euclidean", p = 2,
                            scale = NULL) {
  cover <- framework_method(check_choice(method, framework_methods(), "method"))
  given <- list(...)
  given <- given[!vapply(given, is.null, TRUE)]
  options <- given[names(given) %in% names(cover$options)]
  given <- given[!names(given) %in% names(cover$options)]
  foreign <- setdiff(names(given), names(cover$params))
  # The fitters' name for the distance; in the frameworks it is `distance`,
  # since caret keeps `metric` for itself.
  if ("metric" %in% foreign) {
    abort("`metric`: give the distance as the engine argument `distance` ",
          "(set_engine(\"quorvel\", distance = \"manhattan\"), say)")
  }
  if (length(foreign) > 0) {
    abort(sprintf("`%s` is not a parameter of %s (its parameters are %s; its options %s)",
                  foreign[1], cover$label, paste(names(cover$params), collapse = ", "),
                  paste(names(cover$options), collapse = ", ")))
  }
  framework_fit(cover, x, y, given, distance, p, scale, options)
}

# A fit for a framework's adapter: the method's parameters and options under
# its fitter's argument names, those left NULL (and a NULL distance, p or
# scale) to the fitter's defaults, no progress, and no call. Categorical
# values may come as factors. Features with categories go through the
# formula interface, whose encoding of them the frameworks would otherwise
# replace by one-hot columns scaled as numbers (the ensemble's mean ROC AUC
# on bench/tabular.R: .768 against .763); others as a numeric matrix.
framework_fit <- function(method, x, y, params, distance = NULL, p = NULL, scale = NULL,
                          options = list()) {
  params <- lapply(params[!vapply(params, is.null, TRUE)], function(v) {
    if (is.factor(v)) as.character(v) else v
  })
  if (!is.null(options$member_method)) {
    abort("`member_method` cannot be set through a framework: its members are P-CCCD covers")
  }
  args <- c(fitter_args(method, params, options),
            list(metric = distance, p = p, scale = scale, progress = FALSE))
  args <- args[!vapply(args, is.null, TRUE)]
  # A category of a single value tells nothing (and the formula interface
  # refuses it): a framework's fold may hold one.
  if (has_categories(x)) x <- x[!vapply(x, single_category, NA)]
  if (!has_categories(x)) {
    return(without_call(do.call(method$fitter, c(list(as.matrix(x), y), args))))
  }
  data <- as.data.frame(x)
  outcome <- make.unique(c(names(data), ".outcome"))[length(data) + 1]
  data[[outcome]] <- y
  formula <- stats::as.formula(call("~", as.name(outcome), quote(.)))
  fitter <- get(sub("\\.default$", ".formula", method$fitter), envir = topenv())
  without_call(do.call(fitter, c(list(formula, data = data), args)))
}

# Whether a framework's features are a data frame with categories (factors
# or characters), which framework_fit() takes through the formula interface.
has_categories <- function(x) {
  is.data.frame(x) && any(vapply(x, function(v) is.factor(v) || is.character(v), NA))
}

single_category <- function(v) {
  if (is.factor(v)) nlevels(v) < 2 else is.character(v) && length(unique(v)) < 2
}

# New points for a framework's fit: a data frame for a fit through the
# formula interface, a numeric matrix of the fit's columns otherwise.
framework_newdata <- function(fit, newdata) {
  if (!is.null(fit$terms)) return(as.data.frame(newdata))
  if (is.data.frame(newdata) && !is.null(fit$features) && all(fit$features %in% names(newdata))) {
    newdata <- newdata[fit$features]
  }
  as.matrix(newdata)
}

# A framework's fit keeps no call: it would hold the training data itself,
# and the framework refits through its own objects.
without_call <- function(fit) {
  fit$call <- NULL
  fit
}

# Predictions at several values of the prefix parameter from the fit with
# the largest: one tibble per point, with a row per value.
multi_predict_class_cover <- function(object, new_data, type = NULL, ...) {
  if (is.null(type)) type <- "class"
  full <- object$fit
  method <- fit_method(full)
  name <- prefix_param(method)
  values <- list(...)[[name]]
  if (is.null(values)) values <- method$value(full, name)
  per_value <- lapply(sort(values), function(q) {
    object$fit <- fit_prefix(full, q)
    out <- stats::predict(object, new_data, type = type)
    out[[name]] <- q
    out$.row <- seq_len(nrow(out))
    out
  })
  all <- do.call(rbind, per_value)
  all <- all[order(all$.row, all[[name]]), , drop = FALSE]
  rows <- split(all[setdiff(names(all), ".row")], all$.row)
  tibble::tibble(.pred = unname(rows))
}

# tune's grid of fits: the largest prefix value per value of the other
# parameters, the others its submodels.
min_grid_class_cover <- function(x, grid, ...) tune::fit_max_value(x, grid, ...)

# Registers the model, its engine, its arguments (every framework method's
# parameters, with their dials functions), its fit and predictions with
# parsnip.
register_parsnip <- function(...) {
  models <- parsnip::get_model_env()
  if (!"class_cover" %in% models$models) {
    parsnip::set_new_model("class_cover")
    parsnip::set_model_mode("class_cover", "classification")
    parsnip::set_model_engine("class_cover", "classification", "quorvel")
    parsnip::set_dependency("class_cover", "quorvel", "quorvel", mode = "classification")
    parsnip::set_model_arg(model = "class_cover", eng = "quorvel", parsnip = "method",
                           original = "method",
                           func = list(pkg = "quorvel", fun = "cover_method"),
                           has_submodel = FALSE)
    for (name in framework_param_names()) {
      spec <- framework_param(name)
      parsnip::set_model_arg(model = "class_cover", eng = "quorvel", parsnip = name,
                             original = name, func = list(pkg = "quorvel", fun = spec$dials),
                             has_submodel = spec$prefix)
    }
    parsnip::set_fit(model = "class_cover", eng = "quorvel", mode = "classification",
                     value = list(interface = "data.frame", protect = c("x", "y"),
                                  func = c(pkg = "quorvel", fun = "class_cover_fit"),
                                  defaults = list()))
    parsnip::set_encoding(model = "class_cover", eng = "quorvel", mode = "classification",
                          options = list(predictor_indicators = "none",
                                         compute_intercept = FALSE, remove_intercept = TRUE,
                                         allow_sparse_x = FALSE))
    for (type in c("class", "prob")) {
      parsnip::set_pred(
        model = "class_cover", eng = "quorvel", mode = "classification", type = type,
        value = list(pre = function(new_data, object) framework_newdata(object$fit, new_data),
                     post = if (type == "prob") function(result, object) {
                       tibble::as_tibble(as.data.frame(result))
                     },
                     func = c(pkg = "stats", fun = "predict"),
                     args = list(object = quote(object$fit), newdata = quote(new_data),
                                 type = type))
      )
    }
  }
  invisible()
}

# The methods for parsnip's and tune's generics, registered by R when those
# packages load; parsnip's fitted models take the class "_<class of the
# fit>", one per framework method.
#' @rawNamespace S3method(parsnip::translate, class_cover, translate_class_cover)
#' @rawNamespace S3method(tune::min_grid, class_cover, min_grid_class_cover)
#' @eval multi_predict_registrations()
NULL

multi_predict_registrations <- function() {
  sprintf("@rawNamespace S3method(parsnip::multi_predict, \"_%s\", multi_predict_class_cover)",
          framework_methods())
}
