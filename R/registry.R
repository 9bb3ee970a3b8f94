# The registry: every classifier method is described once, by a method
# object that the fitters' shared skeleton, predict(), print(), summary(),
# plot(), cv_cccd(), the ensemble and the framework adapters read; none of
# them names a method's parameter or branches on a method. To add a method,
# write its file with a builder like pcccd_method() and name it in
# method_builders(); CONTRIBUTING.md shows a worked example.
#
# A method object (new_method(), which checks what it is given) holds what
# every method gives:
# * `name`, `label` ("pcccd", "P-CCCD") and `fitter`, the name of its
#   default method (looked up when called, so that it is always the
#   namespace's current one); `member` and `framework`: whether it may be
#   an ensemble's member, and whether the framework adapters offer it;
#   `scale`: whether cv_cccd() scales the features by default for it;
#   `about`, what its fitter fits, for the package's help page;
# * `params`, its parameters (method_param()), in grid order: the first is
#   the axis plot() of a cross-validation draws along, and ties between
#   equally good grid rows go, after fewer centres, by each parameter's
#   `prefer` in this order; `options`: its arguments that are not grid
#   parameters, each made by method_option();
# * `score(fit, z)`: the n x K matrix of scores of new points z (smaller is
#   nearer, 0 to Inf, never NA), one column per class; or, for a method
#   that scores one cover, `class_score(fit, z, centres)`, which gets the
#   points and centres in the fit's canonical column order;
# * for a method fitted by the shared skeleton (fit_classes()):
#   `prepare(x, y, settings, progress)`, the work its classes share, on the
#   features in their canonical column order, and `fit_class(shared, own,
#   settings)`, the cover of one class: a list with centres, radii, index,
#   covered (the count covered after each pick), n, cover_proportion and
#   the fields named in the hook `extra`.
#
# and its optional `hooks` (method_hooks() has their defaults):
# * `fold(train_x, train_y, test_x, grid, metric, p, options, draws)`: one
#   cross-validation fold for the grid rows of its parameters other than
#   the class weights' (`grid`, unique rows): a list with `scores` (the
#   unweighted test scores per grid row, columns the training classes) or
#   `prob` (probabilities of its own), and `centres` per grid row. Without
#   one, default_fold() fits the method for each row that changes the fit
#   and scores the test points with `score`;
# * `fold_part(..., part, parts)` and `fold_join(shares, train_y, grid,
#   options, draws)`, for a fold whose work can be cut for workers: with the
#   fold's arguments, the shares of run `part` of `parts`, and the fold's
#   result from all its shares in order, the same as `fold`'s; and
#   `fold_cuts(draws, grid, test_rows, classes)`, Inf where a fold cannot
#   be cut, else the entries its shares hold at once, at most;
# * `draw(y, d, grid, options)`: the random draws a fold needs, made before
#   the folds are dispatched;
# * memory: `class_bytes(n, n_all)`, about the memory a class of n of n_all
#   points takes; `parallel_bytes`, the working set of a class from which
#   fitting classes on workers pays; `fold_peak` and `refit_peak`, the
#   bytes of one fold's work and of the refit (see cv_peak() and
#   single_fit_peak()); `fold_copies(classes)`, how many class working sets
#   a fold holds at once;
# * `class_share(shared, own)`: what the class of the points `own` needs of
#   `prepare()`'s result, with its points numbered 1.. within it, sent to a
#   worker fitting that class instead of the whole (its fit's `index` is
#   then renumbered);
# * `value(fit, name)`, `cut(fit, name, value)` and `count_centres(fit)`:
#   how a fit holds its parameters, how it is cut to a smaller value of its
#   prefix parameter, and how many centres it has (the ensemble's live in
#   its members);
# * `prefix_scores(fit, z, values)`: the scores of the fit cut to each of
#   the ascending `values` of its prefix parameter, at once, as `score`
#   gives them for each cut, with the attribute `centres` (the centres each
#   cut keeps; default_fold() then scores a fit's prefixes in one pass
#   without cutting it);
# * `probabilities(fit, z)`, for a method whose probabilities are not those
#   of its scores (the ensemble's mean);
# * `summary_columns(fit, per_class)`: its own columns of summary()'s table;
#   `extra`: the fields its fit keeps per centre beyond the shared ones;
# * `grid_params(options)`: the parameters of its grid in cv_cccd() (by
#   default `params`; the ensemble's add its members' own).

# The methods, by name, with their builders: a new method is added here.
method_builders <- function() {
  list(pcccd = pcccd_method, rwcccd = rwcccd_method, ensemble_cccd = ensemble_method)
}

method_names <- function() names(method_builders())

# The method named `name`, built when first asked for.
cccd_method <- function(name) {
  if (is.null(method_cache[[name]])) {
    builder <- method_builders()[[name]]
    if (is.null(builder)) stop("no method ", name)
    method_cache[[name]] <- builder()
  }
  method_cache[[name]]
}

method_cache <- new.env(parent = emptyenv())

# The methods that may be an ensemble's members, and those the framework
# adapters offer.
member_methods <- function() Filter(function(n) cccd_method(n)$member, method_names())
framework_methods <- function() Filter(function(n) cccd_method(n)$framework, method_names())

# A method as the frameworks see it: its parameters those of its grid in
# cv_cccd() with its default options (the ensemble's with its P-CCCD
# members' tau).
framework_method <- function(name) {
  method <- cccd_method(name)
  grid_method(method, check_options(method, list()))
}

# The method of a fit: its class's first.
fit_method <- function(fit) cccd_method(class(fit)[1])

# A parameter of a method:
# * `range` (see number_range()), the default `grid` of cv_cccd(), the range
#   a framework's tuner searches (`tune`), and `default`, by default the
#   fitter's own default for its argument `argument`;
# * `label`, the name frameworks show, and `dials`, the exported dials
#   parameter function of the tidymodels adapter;
# * `at_predict`: the predict() argument that applies it to a fit without
#   refitting (NULL when it changes the fit); `prefix`: a fit with a smaller
#   value is the first centres of a fit with a larger one (so it is a
#   framework's submodel, and tunes backward from the largest); `weights`:
#   its value gives the class weights of the decision;
# * `prefer`: which value wins a tie between equally good grid rows
#   ("larger", "smaller", or NULL for none);
# * `settings`: whether print() shows it among the fit's settings;
# * `tune_data(counts)`: where the useful range depends on the class sizes
#   (gamma's), the tuning range for classes of `counts` points;
# * `kind`, from the range: "double", "integer" or "choice" (param_kind()).
method_param <- function(name, range, grid, fitter, label, dials, argument = name,
                         default = NULL, at_predict = NULL, prefix = FALSE, weights = FALSE,
                         tune = if (is.numeric(grid)) c(min(grid), max(grid)), prefer = NULL,
                         settings = !weights, tune_data = NULL) {
  if (is.null(default)) default <- eval(formals(get(fitter, mode = "function"))[[argument]])
  list(name = name, range = range, grid = grid, default = default, argument = argument,
       at_predict = at_predict, prefix = prefix, weights = weights, tune = tune, label = label,
       dials = dials, prefer = prefer, settings = settings, kind = param_kind(range),
       tune_data = tune_data)
}

# A parameter's tuning range for training classes of `counts` points: its
# `tune_data(counts)` where it has one, else its fixed `tune`.
tune_range <- function(spec, counts = NULL) {
  if (is.null(spec$tune_data) || is.null(counts)) spec$tune else spec$tune_data(counts)
}

# A parameter's kind, which each framework maps to its own: "choice" (a
# categorical parameter), "integer" (whole numbers) or "double".
param_kind <- function(range) {
  if (!is.null(range$choices)) "choice" else if (isTRUE(range$whole)) "integer" else "double"
}

# The fraction of each class its cover must cover, which every method has:
# a prefix of the greedy order, so applied at predict time too.
proportion_param <- function(fitter = NULL, default = NULL) {
  method_param("proportion", unit_range, c(0.8, 0.9, 0.95, 1), fitter, default = default,
               label = "Proportion covered", dials = "cover_proportion",
               at_predict = "proportion", prefix = TRUE, tune = c(0.5, 1))
}

# The class weights' gamma, which every method has: applied to the scores,
# so at predict time and, in cross-validation, without another fit.
gamma_param <- function(fitter = NULL, default = NULL) {
  method_param("gamma", gamma_interval, (0:20) / 20, fitter, argument = "class_weights",
               default = default,
               label = "Class weight exponent (gamma)", dials = "weight_gamma",
               at_predict = "class_weights", weights = TRUE, tune = c(0, 1), prefer = "smaller",
               tune_data = function(counts) c(0, gamma_upper(counts)))
}

# An option of a method: an argument of its fitter (and of cv_cccd()) that
# is not a grid parameter, with its default and its `check(value, name)`.
method_option <- function(name, default, check, argument = name) {
  list(name = name, default = default, check = check, argument = argument)
}

# The options of the features a fit sees (see feature_map()): the relevance
# weights, and for the ensemble the weight of the discriminant coordinates.
feature_options <- function(weights = "none", discriminant = NULL, skewed = NULL) {
  c(list(method_option("feature_weights", weights,
                       function(v, name) check_choice(v, feature_weightings, name))),
    if (!is.null(discriminant)) {
      list(method_option("discriminant", discriminant,
                         function(v, name) check_range(v, name, discriminant_range)))
    },
    if (!is.null(skewed)) {
      list(method_option("skewed", skewed,
                         function(v, name) check_choice(v, skewed_transforms, name)))
    })
}

# The options of a fold's fit, whose points come mapped as cv_cccd() chose:
# never again.
unmapped <- function(options) {
  if (!is.null(options$feature_weights)) options$feature_weights <- "none"
  if (!is.null(options$discriminant)) options$discriminant <- 0
  if (!is.null(options$skewed)) options$skewed <- "none"
  options
}

new_method <- function(name, label, fitter, params, score = NULL, class_score = NULL,
                       prepare = NULL, fit_class = NULL, options = list(), member = TRUE,
                       framework = TRUE, scale = FALSE, about = paste("the", label),
                       hooks = list()) {
  check_method(name, label, fitter, params, options, score, class_score, prepare, fit_class,
               hooks)
  names(params) <- vapply(params, `[[`, "", "name")
  names(options) <- vapply(options, `[[`, "", "name")
  if (is.null(score)) score <- canonical_scores(class_score)
  method <- c(list(name = name, label = label, fitter = fitter, params = params,
                   options = options, prepare = prepare, fit_class = fit_class, score = score,
                   member = member, framework = framework, scale = scale, about = about),
              utils::modifyList(method_hooks(), hooks))
  if (is.null(method$fold)) method$fold <- default_fold(method)
  if (is.null(method$grid_params)) method$grid_params <- function(options) method$params
  method
}

# The optional hooks of a method, with their defaults (NULL: none, or, for
# `fold` and `grid_params`, one built from the method).
method_hooks <- function() {
  list(fold = NULL, fold_part = NULL, fold_join = NULL, fold_cuts = NULL, draw = NULL,
       fold_peak = single_fit_peak, refit_peak = single_fit_peak, fold_copies = NULL,
       class_bytes = NULL, parallel_bytes = 2^25, extra = character(),
       summary_columns = NULL, probabilities = NULL, value = function(fit, name) fit[[name]],
       cut = cut_cover, count_centres = function(fit) sum(lengths(fit$index)),
       grid_params = NULL, prefix_scores = NULL, class_share = NULL)
}

# The leading arguments each piece of a method is called with.
method_formals <- list(
  score = c("fit", "z"), class_score = c("fit", "z", "centres"),
  prepare = c("x", "y", "settings", "progress"), fit_class = c("shared", "own", "settings"),
  fold = c("train_x", "train_y", "test_x", "grid", "metric", "p"),
  fold_part = c("train_x", "train_y", "test_x", "grid", "metric", "p"),
  fold_join = c("shares", "train_y", "grid", "options", "draws"),
  fold_cuts = c("draws", "grid", "test_rows", "classes"), draw = c("y", "d", "grid", "options"),
  fold_peak = c("method", "counts", "d", "options", "grid", "test_rows"),
  refit_peak = c("method", "counts", "d", "options", "grid"), fold_copies = "classes",
  class_bytes = c("n", "n_all"), summary_columns = c("fit", "per_class"),
  probabilities = c("fit", "z"), value = c("fit", "name"), cut = c("fit", "name", "value"),
  count_centres = "fit", grid_params = "options", prefix_scores = c("fit", "z", "values"),
  class_share = c("shared", "own")
)

# A method checked where it is defined, so that a malformed one fails there
# and not far away in a fit: its names, its parameters and options, one way
# to score, and each piece a function taking what it is called with.
check_method <- function(name, label, fitter, params, options, score, class_score, prepare,
                         fit_class, hooks) {
  fail <- function(...) {
    stop(sprintf("method \"%s\": %s", paste(name, collapse = " "), paste0(...)), call. = FALSE)
  }
  strings <- list(name = name, label = label, fitter = fitter)
  single <- vapply(strings, function(v) is.character(v) && length(v) == 1 && isTRUE(nzchar(v)), NA)
  if (!all(single)) fail(sprintf("`%s` must be a single string", names(strings)[!single][1]))
  check_method_params(params, fail)
  if (!is.list(options) || !all(vapply(options, is_option, NA))) {
    fail("`options` must be a list of method_option()")
  }
  if (is.null(score) == is.null(class_score)) fail("give one of `score` and `class_score`")
  if (is.null(prepare) != is.null(fit_class)) {
    fail("give both `prepare` and `fit_class`, or neither")
  }
  check_method_hooks(hooks, fail)
  pieces <- c(list(score = score, class_score = class_score, prepare = prepare,
                   fit_class = fit_class), hooks)
  for (piece in intersect(names(pieces), names(method_formals))) {
    f <- pieces[[piece]]
    if (!is.null(f)) check_piece(f, method_formals[[piece]], piece, fail)
  }
}

# The hooks: known names, and the values that are not functions.
check_method_hooks <- function(hooks, fail) {
  unknown <- setdiff(names(hooks), names(method_hooks()))
  if (length(hooks) > 0 && (is.null(names(hooks)) || length(unknown) > 0)) {
    fail("unknown hooks: ", paste(unknown, collapse = ", "),
         " (known: ", paste(names(method_hooks()), collapse = ", "), ")")
  }
  bytes <- hooks$parallel_bytes
  if (!is.null(bytes) && !(is.numeric(bytes) && length(bytes) == 1 && isTRUE(bytes > 0))) {
    fail("`parallel_bytes` must be a positive number")
  }
  if (!is.null(hooks$extra) && !is.character(hooks$extra)) fail("`extra` must be field names")
}

# A piece of a method: a function whose arguments start with `expected`
# (or take them through `...`).
check_piece <- function(f, expected, piece, fail) {
  if (!is.function(f)) fail(sprintf("`%s` must be a function", piece))
  given <- names(formals(f))
  dots <- match("...", given)
  lead <- if (is.na(dots)) given else given[seq_len(dots - 1)]
  n <- min(length(lead), length(expected))
  if (!identical(lead[seq_len(n)], expected[seq_len(n)]) ||
        (is.na(dots) && length(lead) < length(expected))) {
    fail(sprintf("`%s` must take (%s), not (%s)", piece, paste(expected, collapse = ", "),
                 paste(given, collapse = ", ")))
  }
}

# The parameters: method_param()s with distinct names, at most one prefix
# and one weights parameter, each default and grid value within its range.
check_method_params <- function(params, fail) {
  if (!is.list(params) || length(params) == 0 || !all(vapply(params, is_param, NA))) {
    fail("`params` must be a list of method_param()")
  }
  param_names <- vapply(params, `[[`, "", "name")
  if (anyDuplicated(param_names)) {
    fail("parameters named twice: ", paste(param_names[duplicated(param_names)], collapse = ", "))
  }
  for (role in c("prefix", "weights")) {
    if (sum(vapply(params, `[[`, NA, role)) > 1) fail("more than one ", role, " parameter")
  }
  for (spec in params) {
    values <- c(list(spec$default), as.list(spec$grid))
    inside <- vapply(values, function(v) isTRUE(all(in_range(v, spec$range))), NA)
    if (!all(inside)) {
      fail(sprintf("parameter `%s`: its default and grid must lie in %s", spec$name,
                   spec$range$interval))
    }
  }
}

is_param <- function(spec) {
  is.list(spec) && all(c("name", "range", "grid", "kind") %in% names(spec))
}
is_option <- function(option) {
  is.list(option) && all(c("name", "default", "check") %in% names(option))
}

# The method as cv_cccd() sees it with `options`: its grid's parameters are
# its own, or (the ensemble's) with its members' among them.
grid_method <- function(method, options) {
  method$params <- method$grid_params(options)
  method
}

# The names of a method's parameters a fit depends on (all but the class
# weights'), of the one a fit is cut to (the prefix), and of the one that
# gives the class weights.
fit_params <- function(method) names(Filter(function(p) !p$weights, method$params))
prefix_param <- function(method) names(Filter(function(p) p$prefix, method$params))
weight_param <- function(method) names(Filter(function(p) p$weights, method$params))

# A parameter's value checked against its range, naming it.
check_param <- function(spec, value, name = spec$name) check_range(value, name, spec$range)

# The method's parameters given to a fitter (named by parameter), each
# checked against its range; the class weights are resolved on the data.
check_params <- function(method, values) {
  for (name in intersect(names(values), fit_params(method))) {
    values[[name]] <- check_param(method$params[[name]], values[[name]])
  }
  values
}

# The method's options (a named list; those left out get their defaults),
# each checked, its errors naming the option by its name (as cv_cccd()
# takes it) or by its fitter's argument (`by = "argument"`); other names
# are errors.
check_options <- function(method, given, by = "name") {
  unknown <- setdiff(names(given), names(method$options))
  if (length(given) > 0 && (is.null(names(given)) || any(!nzchar(names(given))) ||
                              length(unknown) > 0)) {
    shown <- if (is.null(names(given))) "(unnamed)" else paste(unknown, collapse = ", ")
    abort(sprintf("unused argument%s: %s", if (length(given) > 1) "s" else "", shown))
  }
  options <- lapply(method$options, `[[`, "default")
  options[names(given)] <- given
  for (option in method$options) {
    value <- options[[option$name]]
    if (!is.null(value)) options[[option$name]] <- option$check(value, option[[by]])
  }
  options
}

# The arguments of the method's fitter for parameter and option values; an
# option that is also a parameter (the ensemble's members) gives way to it.
fitter_args <- function(method, params, options = list()) {
  # Parameters the method does not declare (an ensemble's members' own) go
  # by their own names.
  argument <- vapply(names(params), function(name) {
    if (is.null(method$params[[name]])) name else method$params[[name]]$argument
  }, "")
  params <- stats::setNames(params, argument)
  options <- stats::setNames(options, vapply(method$options[names(options)], `[[`, "",
                                             "argument"))
  c(params, options[!names(options) %in% names(params)])
}
