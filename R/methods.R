# A classifier method is described once, by a method object that
# predict(), print(), summary(), plot(), cv_cccd() and the framework
# adapters read; none of them branches on the method. To add a method, write
# its file with a builder like pcccd_method() and name it in cccd_method().
#
# A method object holds:
# * `name`, `label` ("pcccd", "P-CCCD") and `fitter`, the name of its
#   default method (looked up when called, so that it is always the
#   namespace's current one);
# * `params`, its parameters (see method_param()), in grid order;
# * `tie` and `prefer_larger`: the parameter whose value breaks ties between
#   equally good grid rows (after fewer centres), and whether larger wins;
#   `axis`, the parameter plot() of a cross-validation draws along;
# * `prepare(x, y, settings, progress)`: the work its classes share, on the
#   features in their canonical column order; `fit_class(shared, own,
#   settings)`: the cover of one class (centres, radii, index, n,
#   cover_proportion and the fields named in `extra`); `class_bytes(n,
#   n_all)`: about the memory that takes for classes of n of n_all points;
# * `score(fit, z)`: the scores of new points z (in the given column order),
#   one column per class; and, for a method whose probabilities are not
#   those of its scores (the ensemble's mean), `probabilities(fit, z)`;
# * `fold(train_x, train_y, test_x, grid, metric, p)`: one cross-validation
#   fold for a whole grid of its parameters other than those applied to the
#   scores (gamma): the unweighted test scores per grid row and centres;
# * `summary_columns(fit, per_class)`: its own columns of summary()'s table;
# * `options`: the defaults of arguments cv_cccd() passes on to `fold` (the
#   ensemble's members and member method), and `draw(y, d, grid, options)`:
#   the random draws a fold needs, made before the folds are dispatched.

# The method named `name`, built when first asked for.
cccd_method <- function(name) {
  if (is.null(method_cache[[name]])) {
    method_cache[[name]] <- switch(name, pcccd = pcccd_method(), rwcccd = rwcccd_method(),
                                   ensemble_cccd = ensemble_method(), stop("no method ", name))
  }
  method_cache[[name]]
}

method_cache <- new.env(parent = emptyenv())

method_names <- function() c("pcccd", "rwcccd", "ensemble_cccd")

# The methods whose fits are single covers, which an ensemble's members are.
cover_method_names <- function() c("pcccd", "rwcccd")

# The method of a fit (fits of quorvel 0.2 have their method's class first,
# as today's do).
fit_method <- function(fit) cccd_method(class(fit)[1])

# A parameter: its `range` (see number_range()), its default `grid` of
# values for cv_cccd(), its `default`, the fitter's own default for the
# fitter argument `argument`, whether it can be applied at predict time
# without refitting (`at_predict`), and the range a framework's tuner should
# search (`tune`).
method_param <- function(name, range, grid, fitter, argument = name, at_predict = FALSE,
                         tune = c(min(grid), max(grid))) {
  default <- formals(get(fitter, mode = "function"))[[argument]]
  list(name = name, range = range, grid = grid, default = eval(default), argument = argument,
       at_predict = at_predict, tune = tune)
}

# The class weights' gamma, which every method has: applied to the scores,
# so at predict time and, in cross-validation, without another fit.
gamma_param <- function(fitter) {
  method_param("gamma", gamma_range, (0:20) / 20, fitter, argument = "class_weights",
               at_predict = TRUE, tune = c(0, 1))
}

new_method <- function(name, label, fitter, params, tie, prefer_larger, score, fold,
                       prepare = NULL, fit_class = NULL, class_bytes = NULL, extra = character(),
                       summary_columns = NULL, probabilities = NULL, options = list(),
                       draw = NULL, fold_peak = single_fit_peak, refit_peak = single_fit_peak) {
  names(params) <- vapply(params, `[[`, "", "name")
  list(name = name, label = label, fitter = fitter, params = params, tie = tie,
       prefer_larger = prefer_larger, axis = names(params)[1], prepare = prepare,
       fit_class = fit_class, class_bytes = class_bytes, score = score, fold = fold,
       extra = extra,
       summary_columns = summary_columns, probabilities = probabilities, options = options,
       draw = draw, fold_peak = fold_peak, refit_peak = refit_peak)
}

# The peak bytes of a cross-validation fold or a refit of a method fitted
# once on all its classes (of `counts` points, in d features).
single_fit_peak <- function(method, counts, d, options) fit_peak(method, counts, d)

# The names of the parameters a fold's fit depends on, and of those applied
# to its scores.
fit_params <- function(method) names(method$params)[names(method$params) != "gamma"]

# The method's parameters given to a fitter, each checked against its range.
check_params <- function(method, values) {
  for (name in names(values)) {
    values[[name]] <- check_range(values[[name]], name, method$params[[name]]$range)
  }
  values
}

# The text of a fit's settings: "metric euclidean, proportion 1, tau 1", with
# the class weights' gamma when it weights the classes.
fit_settings <- function(fit) {
  method <- fit_method(fit)
  own <- setdiff(names(method$params), c("proportion", "gamma"))
  paste0(settings_text(fit$metric, fit$p, fit$proportion, fit[own]), weights_text(fit))
}

# "metric euclidean, proportion 1, tau 1": the power p only for Minkowski,
# then the method's own parameters (a named list).
settings_text <- function(metric, p, proportion, own) {
  sprintf("metric %s%s, proportion %s%s", metric,
          if (metric == "minkowski") sprintf(" (p = %s)", format(p)) else "", format(proportion),
          if (length(own) == 0) "" else
            paste0(", ", names(own), " ", vapply(own, format, ""), collapse = ""))
}

# Whether a fit weights its classes (fits of quorvel 0.2 do not).
weighted <- function(fit) !is.null(fit$class_weights) && any(fit$class_weights != 1)

# --- Fitting ---------------------------------------------------------------

# A fit of `method` on checked inputs (see fit_inputs()) with its own
# settings: the method's shared work, then one class at a time, the largest
# first, so that a class too large for memory fails at its first
# allocation, before the long passes. Distances sum the columns in their
# canonical order; the centres are kept in the given one.
fit_classes <- function(method, inputs, settings, call) {
  y <- inputs$y
  classes <- levels(y)
  sizes <- tabulate(y, length(classes))
  parallel <- parallel_classes(method, sizes, nrow(inputs$x))
  check_memory(fit_peak(method, sizes, ncol(inputs$x), if (parallel) plan_workers() else 1),
               sprintf("A %s fit on classes of up to %d points", method$label, max(sizes)),
               ensemble_advice())
  columns <- canonical_columns(inputs$x)
  settings <- c(list(proportion = inputs$proportion, metric = inputs$metric, p = inputs$p),
                settings)
  shared <- method$prepare(inputs$x[, columns, drop = FALSE], y, settings, inputs$progress)
  by_size <- order(sizes, decreasing = TRUE)
  fit_one <- function(k) {
    own <- which(as.integer(y) == k)
    fit <- timed(method$fit_class(shared, own, settings), inputs$progress,
                 "class %s: %d points, %d centres", classes[k], length(own),
                 function(f) length(f$index))
    fit$centres <- fit$centres[, order(columns), drop = FALSE]
    fit
  }
  fits <- if (parallel) parallel_lapply(by_size, fit_one) else lapply(by_size, fit_one)
  weights <- list(class_weights = inputs$weights$weights, gamma = inputs$weights$gamma)
  new_fit(fits[order(by_size)], classes, c(settings, list(columns = columns), weights),
          inputs$x, inputs$scaling, call, method$name, extra = method$extra)
}

# Whether the classes are fitted in parallel: through future.apply when it
# is installed and the plan has several workers (inside a fold or member run
# by future the plan is sequential), when a class besides the largest is
# large enough for the parallel work to pay (32 MB of working set), and when
# the working sets of as many of the largest classes as there are workers
# fit in half the memory available. Results do not depend on it.
parallel_classes <- function(method, sizes, n_all) {
  if (length(sizes) < 2 || is.null(method$class_bytes)) return(FALSE)
  sizes <- sort(sizes, decreasing = TRUE)
  small <- method$class_bytes(sizes[2], n_all) < 2^25
  if (small || !requireNamespace("future.apply", quietly = TRUE)) return(FALSE)
  workers <- min(plan_workers(), length(sizes))
  if (workers < 2) return(FALSE)
  have <- usable_memory()
  # Where the system does not say, 2 GB.
  if (is.na(have)) have <- 2^31
  sum(method$class_bytes(sizes[seq_len(workers)], n_all)) <= have / 2
}
