# The skeleton every fitter runs, from its arguments to its fit object:
# the checked inputs, the classes' covers and the fit.

# The checked values of the arguments the fitters share: the features
# (scaled when asked, with their `scaling`), the labels, the metric and its
# power, progress, and the values of `method`'s parameters (`values`, by
# parameter name): `params`, each checked against its range, and
# `weights`, the class weights its weights parameter gives (a list with
# the named weights and gamma).
#
# `peak(counts, d)`, where given, is the bytes the method's work holds
# beside the checked features: with what the checks and the scaling hold,
# it is checked against the memory available before any copy is made, as
# `what` (or `what(counts)`) says.
fit_inputs <- function(method, x, y, metric, p, scale, progress, values = list(),
                       peak = NULL, what = NULL, advice = NULL) {
  spec <- if (is.list(scale)) scale else feature_spec(scale)
  if (!is.null(peak)) check_input_memory(x, y, spec, peak, what, advice)
  indicators <- formula_indicators(x)
  data <- check_xy(x, y)
  weights_name <- weight_param(method)
  params <- check_params(method, values[setdiff(names(values), weights_name)])
  weights <- values[[weights_name]]
  if (!is.null(weights)) {
    weights <- resolve_class_weights(weights, levels(data$y), tabulate(data$y, nlevels(data$y)),
                                     method$params[[weights_name]]$argument)
  }
  metric <- check_choice(metric, metrics, "metric")
  p <- check_range(p, "p", positive_range)
  spec$indicators <- indicators
  mapped <- feature_map(data$x, data$y, spec)
  list(x = mapped$x, y = data$y, scaling = mapped$map, params = params, indicators = indicators,
       training = data_signature(data$x),
       weights = weights, metric = metric, p = p, progress = check_progress(progress))
}

# The one-hot columns of a formula's factors, which the formula interface
# marks on its feature matrix (NULL for features given as they are).
formula_indicators <- function(x) attr(x, "quorvel_indicators", exact = TRUE)

# The memory of a fit on x and y, checked before x is copied: the class
# sizes read from y as it is (when it can be read; else its own check
# fails later), the peak of the checks and the feature map (copies of x,
# measured: about 1 for the checks, 3.3 more for the scaling, 1.6 more for
# a data frame, and map_copies() for the weights and coordinates), or the
# checked copy held with the method's `peak`.
check_input_memory <- function(x, y, spec, peak, what, advice) {
  n <- NROW(x)
  d <- if (is.data.frame(x)) length(x) else NCOL(x)
  counts <- tryCatch(if (!missing(y) && length(y) == n) tabulate(as.factor(y)),
                     error = function(e) NULL)
  if (is.null(counts) || n == 0 || d == 0) return(invisible())
  x_bytes <- 8 * as.double(n) * d
  inputs <- x_bytes * (1 + 3.3 * spec$scale + 1.6 * is.data.frame(x) + map_copies(spec))
  if (is.function(what)) what <- what(counts)
  check_memory(max(inputs, x_bytes + peak(counts[counts > 0], d)), what, advice)
}

# A fit of `method` on checked inputs (see fit_inputs()), its parameters
# among them: the method's shared work, then one class at a time, the largest
# first, so that a class too large for memory fails at its first
# allocation, before the long passes. Distances sum the columns in their
# canonical order; the centres are kept in the given one.
fit_classes <- function(method, inputs, call) {
  y <- inputs$y
  classes <- levels(y)
  sizes <- tabulate(y, length(classes))
  # Its memory was checked before the features were copied (fit_estimate()).
  allocating(fit_checked(method, inputs, call, parallel_classes(method, sizes, nrow(inputs$x))),
             fit_what(method)(sizes), ensemble_advice())
}

# The fit of fit_classes(), its memory checked.
fit_checked <- function(method, inputs, call, parallel) {
  y <- inputs$y
  classes <- levels(y)
  sizes <- tabulate(y, length(classes))
  columns <- canonical_columns(inputs$x)
  settings <- c(inputs$params, list(metric = inputs$metric, p = inputs$p))
  ticker <- progress_ticker(length(classes), inputs$progress)
  shared <- timed(method$prepare(inputs$x[, columns, drop = FALSE], y, settings, inputs$progress),
                  inputs$progress, "%s: shared work on %d points", method$label, nrow(inputs$x),
                  ticker = ticker, amount = 0)
  by_size <- order(sizes, decreasing = TRUE)
  job <- list(method = method$name, shared = shared, y = y, settings = settings,
              columns = columns, progress = inputs$progress, ticker = ticker)
  fits <- if (parallel) {
    # Each class with its own share of the shared work, where the method
    # can cut it (a job then carries its class's rows, not all of them).
    share <- method$class_share
    classes_sent <- if (is.null(share)) by_size else lapply(by_size, function(k) {
      own <- which(as.integer(y) == k)
      list(k = k, own = own, shared = share(shared, own))
    })
    if (!is.null(share)) job$shared <- NULL
    parallel_lapply(classes_sent, fit_one_class, job = job)
  } else {
    lapply(by_size, fit_one_class, job = job)
  }
  weights <- c(list(class_weights = inputs$weights$weights),
               stats::setNames(list(inputs$weights$gamma), weight_param(method)))
  new_fit(fits[order(by_size)], classes, c(settings, list(columns = columns), weights),
          inputs$x, inputs$scaling, call, method$name, extra = method$extra,
          training = inputs$training)
}

# The cover of class k, its centres in the given column order. A namespace
# function, so that a worker is sent `job` (the shared work, the labels, the
# settings, the method by name) and not the caller's frame with the
# features in it; future searches the globals of every function it is sent,
# which for a whole method object took longer than the work.
#
# `k` is a class, or a class with its share of the shared work (`k`, `own`,
# `shared`: see the method's `class_share`), whose fit numbers its points
# within the share and is renumbered here.
fit_one_class <- function(k, job) {
  cut <- is.list(k)
  if (cut) {
    own <- k$own
    shared <- k$shared
    k <- k$k
  } else {
    own <- which(as.integer(job$y) == k)
    shared <- job$shared
  }
  fit <- timed(cccd_method(job$method)$fit_class(shared, if (cut) seq_along(own) else own,
                                                 job$settings),
               job$progress, "class %s: %d points, %d centres", levels(job$y)[k], length(own),
               function(f) length(f$index), ticker = job$ticker)
  if (cut) fit$index <- own[fit$index]
  fit$centres <- fit$centres[, order(job$columns), drop = FALSE]
  fit
}

# Whether the classes are fitted in parallel: through future.apply when it
# is installed and the plan has several workers (inside a fold or member run
# by future the plan is sequential), when a class besides the largest is
# large enough for the parallel work to pay (the method's `parallel_bytes`
# of working set: dispatching the classes costs about 0.1 s), and when
# the working sets of as many of the largest classes as there are workers
# fit in half the memory available. Results do not depend on it.
parallel_classes <- function(method, sizes, n_all) {
  if (length(sizes) < 2 || is.null(method$class_bytes)) return(FALSE)
  sizes <- sort(sizes, decreasing = TRUE)
  small <- method$class_bytes(sizes[2], n_all) < method$parallel_bytes
  if (small || !requireNamespace("future.apply", quietly = TRUE)) return(FALSE)
  workers <- min(plan_workers(), length(sizes))
  if (workers < 2) return(FALSE)
  have <- usable_memory()
  # Where the system does not say, 2 GB.
  if (is.na(have)) have <- 2^31
  sum(method$class_bytes(sizes[seq_len(workers)], n_all)) <= have / 2
}

# A classifier fit: the per-class results of `fits` (each a list with
# centres, radii, index, covered, n, cover_proportion, and any of `extra`),
# named by class, with the settings it was fitted with and the scaling of
# its features (NULL for none).
new_fit <- function(fits, classes, settings, x, scaling, call, class, extra = character(),
                    training = NULL) {
  names(fits) <- classes
  pick <- function(field) lapply(fits, `[[`, field)
  fields <- per_class_fields(extra)
  absent <- setdiff(fields, unique(unlist(lapply(fits, names))))
  if (length(absent) > 0) {
    stop(sprintf("the method's fit_class() must return %s", paste(absent, collapse = ", ")),
         call. = FALSE)
  }
  per_class <- lapply(stats::setNames(fields, fields), pick)
  fit <- structure(c(per_class, list(
    classes = classes,
    n = vapply(fits, function(f) f$n, 0L),
    cover_proportion = vapply(fits, function(f) f$cover_proportion, 0)
  ), settings, list(features = colnames(x), center = scaling$center, scale = scaling$scale)),
  class = c(class, "quorvel_cccd"))
  # The relevance weights, where used (the field is absent otherwise).
  fit$feature_weights <- scaling$feature_weights
  fit$training <- training
  fit$call <- call
  fit
}

# A signature of the training features (their rows and column sums), by
# which plot() tells the fit's own points from new ones.
data_signature <- function(x) list(n = nrow(x), sums = unname(colSums(x)))

# Whether the features `x` (as new_features() gives them) are the fit's own.
is_training_data <- function(fit, x) {
  s <- fit$training
  !is.null(s) && nrow(x) == s$n && identical(unname(colSums(x)), s$sums)
}

# The fields a fit keeps per class, one entry per centre in pick order (the
# count covered after each pick among them, so that a fit can be cut to a
# smaller proportion).
per_class_fields <- function(extra = character()) {
  c("centres", "radii", extra, "covered", "index")
}

# An ensemble's fit: its members' fits (`run$fits`) with their rows and
# columns (`run$draws`), its `settings` (feature_fraction, combine,
# sample_size, sampling), and what new points go through as the training
# points did: the log of skewed features, the scaling, the relevance
# weights and discriminant directions (the fields absent where unused).
new_ensemble_fit <- function(run, inputs, member_method, member_args, settings, call) {
  discriminants <- coordinates_of(inputs$scaling)
  own <- seq_len(ncol(inputs$x) - discriminants)
  fit <- structure(c(list(
    members = run$fits,
    rows = lapply(run$draws, `[[`, "rows"),
    columns = lapply(run$draws, `[[`, "columns"),
    member_method = member_method,
    member_args = member_args
  ), settings[c("feature_fraction", "combine", "sample_size", "sampling", "duplicates",
                "sharpness")], list(
    classes = levels(inputs$y),
    n = stats::setNames(tabulate(inputs$y, nlevels(inputs$y)), levels(inputs$y)),
    n_features = length(own),
    features = colnames(inputs$x)[own],
    class_weights = inputs$weights$weights,
    gamma = inputs$weights$gamma,
    center = inputs$scaling$center,
    scale = inputs$scaling$scale
  )), class = c("ensemble_cccd", "quorvel_cccd"))
  fit$log_features <- inputs$scaling$log_features
  fit$feature_weights <- inputs$scaling$feature_weights
  fit$directions <- inputs$scaling$directions
  fit$training <- inputs$training
  fit$call <- call
  fit
}
