#' Fit an ensemble of class cover catch digraphs on balanced subsamples
#'
#' Fits `members` P-CCCD (or RW-CCCD) covers, each on a random sample of
#' every class as large as 0.632 of the smallest class, optionally on a
#' random subset of the features, and averages their class probabilities.
#' For imbalanced classes this is usually the strongest classifier of the
#' package; since every member is fitted on a small balanced sample, it is
#' also the way to data of any size.
#'
#' @details
#' **The samples.** With \eqn{n_{min}}{n_min} the size of the smallest class,
#' each member holds a sample of \eqn{s = \lceil 0.632 n_{min} \rceil}{s =
#' ceiling(0.632 n_min)} points of every class (at most 1000), drawn without
#' replacement: as many distinct points as a bootstrap sample holds, so that
#' the members differ on the smallest class too (from 0.4; before, every
#' member held all of it), and every class is left out of some members (see
#' Out of bag). And, when `features < 1`, `ceiling(features * d)` of the d features,
#' drawn without replacement (at least one): undersampling as in Liu, Wu and
#' Zhou (2009) and random subspaces as in Ho (1998). All the samples are
#' drawn before any member is fitted, so a fit is reproducible under
#' [set.seed()] whatever runs the members; each member's `rows` and
#' `columns` are recorded (as indices, not data).
#'
#' **Cascade.** With `sampling = "cascade"` the members are fitted one
#' after another, as in BalanceCascade (Liu, Wu and Zhou 2009): after each
#' member, the points of the sampled classes (those of more than
#' `sample_size` points) that the members so far predict correctly and most
#' confidently leave the pool that later members draw from. A class of
#' \eqn{N} points keeps the share \eqn{f = (s / N)^{1 / (M - 1)}}{f = (s /
#' N)^(1 / (M - 1))} of its pool at each step (\eqn{s} the sample size,
#' \eqn{M} the members), so that the last member draws from \eqn{s} points;
#' points predicted wrongly never leave. Confidence is the combined
#' probability of the point's own class (as `combine` and the class weights
#' make it). The members cannot be fitted at once, so a cascade runs them in
#' turn whatever the plan.
#'
#' **Out of bag.** With `oob = TRUE` each training point is predicted by
#' the members that did not draw it, combined as the ensemble combines
#' them, and `fit$oob` holds those predictions and the balanced accuracy
#' and ROC AUC they give: an estimate of the ensemble's performance on new
#' points without a cross-validation, as a random forest gives one. It needs
#' every class left out of some members, as the default `sample_size` leaves
#' it (or two or more classes of at most `sample_size` points, which are then
#' drawn as bootstrap samples). Each point's estimate comes
#' from the members that left it out, for a point of the smallest class
#' about \eqn{(1 - s / n_{min}) M}{(1 - s / n_min) M} of them, so with few
#' members it is pessimistic, as a forest's is with few trees: on
#' `bench/oob.R`, with a sample of 0.8 of the smallest class, it agreed with
#' 5-fold cross-validation within one standard error on all 12 data sets
#' with 200 members, and was low on the hardest set with 50. With a cascade,
#' whether a point leaves the pools depends on its own label, which biases
#' the estimate: cross-validate a cascade instead.
#'
#' **The features.** Distances treat every feature alike, and tabular data
#' are mostly weak or irrelevant columns (indicators, codes, skewed counts).
#' So by default the features are scaled (`scale`), each is weighted by its
#' relevance to the classes on the training rows (`feature_weights`), and
#' the discriminant coordinates of the training rows are appended: the
#' directions that best separate the class means against the spread within
#' the classes, one fewer than the classes (Fisher's linear discriminants,
#' with the within-class covariance shrunk by 1/1000 towards its mean
#' variance so that they exist with constant or collinear features or more
#' features than rows; diagonal beyond 1000 features; a direction along
#' which the training rows do not vary is left at 0). Each coordinate is
#' scaled to standard deviation `discriminant`, and a member draws among
#' them as among the other features. The fit keeps `feature_weights` and
#' `directions` and applies them to new points.
#'
#' **The defaults** (0.4) were chosen on `bench/tabular.R` (real-world
#' tabular sets) and `bench/benchmarks.R` (numeric sets) together: the
#' feature weights and coordinates, members' samples of 0.632 of the
#' smallest class, P-CCCD members with `tau = 0.9` and 100 members each
#' improved both. Smaller `tau` (0.6 to 0.8) or 200 members did better on
#' the tabular sets and worse on the numeric ones' most imbalanced sets; see
#' NEWS for the figures.
#'
#' **The members** are fitted with [pcccd()] or [rwcccd()] (`method`) and
#' the arguments in `...`. When the \pkg{future.apply} package is installed
#' they run through it, so that `future::plan()` decides where (cores, or a
#' cluster through future's backends); each worker is sent its members'
#' samples only, not the whole data, and the result does not depend on the
#' plan. `scale = TRUE` scales the features once, on all the data.
#'
#' **Prediction.** Each member gives its class probabilities and its
#' decision (its most probable class) on its own features. With `combine =
#' "vote"` the ensemble's probability of a class is
#' \eqn{(v_c + \bar p_c) / (M + 1)}{(v_c + mean p_c) / (M + 1)}, with
#' \eqn{v_c} the members voting for it, \eqn{\bar p_c}{mean p_c} their mean
#' probability and \eqn{M} the members: the share of the votes, with the mean
#' probability breaking ties between equal shares (it is below 1 unless
#' every member voted for the class, so it never outweighs a vote). With
#' `"mean"` it is the mean probability. The class is the most probable (the
#' first among equals). Class weights multiply the combined probabilities,
#' which are then renormalised. `type = "score"` gives the
#' mean of the members' scores, whose smallest need not be the predicted
#' class. Log scores are never averaged: scores of 0 are common on data on a
#' grid and would dominate.
#'
#' **Large data.** With a class of \eqn{N} points and a smallest class of
#' \eqn{n_{min}}{n_min}, a member of K classes costs what a fit on \eqn{K s}{K
#' s} points costs (\eqn{s} its sample size, at most 1000 by default),
#' whatever \eqn{N} is: memory never grows with \eqn{N^2}.
#'
#' @param x A numeric matrix or data frame of numeric columns, one row per
#'   point; or, for the formula method, a formula such as `Species ~ .`.
#' @param y The class labels, one per row of `x`.
#' @param members The number of members, a whole number of at least 1; by
#'   default 100 (from 0.4; 50 before).
#' @param features The fraction of the features each member sees, in
#'   (0, 1]; by default half of them (from 0.4, all of them).
#' @param combine How the members' predictions are combined: `"mean"` (the
#'   default), the mean of the members' probabilities; or `"vote"`, a
#'   class's probability is its share of the members' votes, with the
#'   members' mean probability breaking ties between equal shares. On
#'   `bench/benchmarks.R` the mean had the better balanced accuracy.
#' @param method The members' classifier: `"pcccd"` or `"rwcccd"`.
#' @param ... Arguments of each member's fitter: `tau` (P-CCCD, by default 0.9
#'   in an ensemble, from 0.4) or `e`
#'   (RW-CCCD), `proportion`, `metric` and `p`, checked as the fitters check
#'   them; for the formula method, also the arguments of the default method.
#' @param sample_size The points drawn from each class for each member, a
#'   whole number of at least 1 (a class with fewer points gives all of
#'   them); by default 0.632 of the smallest class's size, rounded up, up to
#'   1000 points (from 0.4; the whole smallest class before).
#' @param sampling How the members' samples are drawn: `"balanced"` (the
#'   default), each independently of the others; or `"cascade"`, each from
#'   the points that the members before it did not yet predict correctly
#'   with confidence (see Details).
#' @param oob Whether to compute the out-of-bag predictions and measures
#'   (see Details), stored as `oob` in the fit.
#' @param class_weights The class weights of the decision, as in [pcccd()],
#'   on the class sizes of all the training data.
#' @param scale Whether to centre and scale each feature, as in [pcccd()],
#'   once for all the members; by default `TRUE` (from 0.4).
#' @param feature_weights `"relevance"` (the default, from 0.4) or `"none"`:
#'   whether each feature is weighted by its relevance to the classes, as in
#'   [pcccd()], once for all the members, on all the training rows.
#' @param discriminant The standard deviation of the discriminant
#'   coordinates appended to the features (see Details), in units of the most
#'   relevant feature, from 0 (none) to 1000. By default 0.5 (from 0.4).
#' @param progress Whether to report the fit; by default
#'   `getOption("quorvel.progress", interactive())`.
#' @param formula,data,subset,na.action For the formula method, as in
#'   [pcccd()].
#'
#' @return An object of class `c("ensemble_cccd", "quorvel_cccd")`: a list
#'   with `members` (the member fits, whose rows and columns are those of
#'   their samples), `rows` and `columns` (each member's rows of `x` and
#'   columns, as indices), `member_method`, `member_args` (what the members
#'   were fitted with), `feature_fraction`, `sample_size` (the points per
#'   class in each member), `sampling`, `classes`, `n` (points per class), `n_features`,
#'   `features` (the column names), `class_weights`, `gamma`, `center`,
#'   `scale` and `call`; with `oob = TRUE`, also `oob`, a list with `prob`
#'   and `class` (each point's out-of-bag probabilities and class, `NA` for
#'   a point in every member), `members` (the members that left each point
#'   out) and `measures` (the out-of-bag balanced accuracy and ROC AUC).
#'   [predict()][predict.quorvel_cccd], [print()],
#'   [summary()], [plot()], [update()] and [nobs()] work on it.
#'
#' @references
#' Liu, X.-Y., Wu, J. and Zhou, Z.-H. (2009). Exploratory undersampling for
#' class-imbalance learning. *IEEE Transactions on Systems, Man, and
#' Cybernetics, Part B* 39(2), 539--550.
#'
#' Ho, T. K. (1998). The random subspace method for constructing decision
#' forests. *IEEE Transactions on Pattern Analysis and Machine
#' Intelligence* 20(8), 832--844.
#'
#' @seealso [pcccd()], [rwcccd()], [cv_cccd()] with `method =
#'   "ensemble_cccd"` to choose `features` and `proportion`
#' @examples
#' set.seed(1)
#' x <- rbind(matrix(rnorm(2000), ncol = 2), matrix(rnorm(60, 1.5), ncol = 2))
#' y <- factor(rep(c("common", "rare"), c(1000, 30)))
#' fit <- ensemble_cccd(x, y, members = 20)
#' fit
#' table(predict(fit, x), y)
#' @export
ensemble_cccd <- function(x, ...) UseMethod("ensemble_cccd")

#' @rdname ensemble_cccd
#' @export
ensemble_cccd.default <- function(x, y, members = 100, features = 0.5, method = "pcccd", ...,
                                  combine = "mean", sample_size = NULL,
                                  sampling = "balanced", oob = FALSE, class_weights = 0,
                                  scale = TRUE, feature_weights = "relevance",
                                  discriminant = 0.5,
                                  progress = getOption("quorvel.progress", interactive())) {
  call <- fit_call(match.call(), "ensemble_cccd")
  ensemble <- cccd_method("ensemble_cccd")
  options <- check_options(ensemble, list(members = members, member_method = method,
                                          sample_size = sample_size, sampling = sampling,
                                          feature_weights = feature_weights,
                                          discriminant = discriminant),
                           by = "argument")
  oob <- check_flag(oob, "oob")
  members <- options$members
  member_method <- cccd_method(options$member_method)
  features <- check_param(ensemble$params$features, features)
  combine <- check_param(ensemble$params$combine, combine)
  args <- member_args(member_method, list(...))
  prefix <- prefix_param(member_method)
  what <- sprintf("An ensemble of %d members", members)
  advice <- "fewer `members` or a smaller `sample_size` hold less"
  cascade <- options$sampling == "cascade"
  # A cascade predicts its pools after each member, the out-of-bag estimate
  # each member's points left out (measured, with their tallies: 110 and
  # 150 doubles per point for 10 features, two classes; 130 and 170
  # with the discriminant coordinate among the members' 6 columns).
  held_of <- function(counts, d) {
    n <- 8 * as.double(sum(counts))
    d_member <- if (features < 1) max(1, ceiling(features * d)) else d
    k <- length(counts)
    (if (cascade) n * (13 * d_member + 28 * k) else 0) +
      (if (oob) n * (15 * d_member + 40 * k) else 0)
  }
  spec <- feature_spec(scale, options$feature_weights, options$discriminant)
  inputs <- fit_inputs(ensemble, x, y, args$metric, args$p, spec, progress,
                       stats::setNames(list(features, args[[prefix]], class_weights),
                                       c("features", prefix, weight_param(ensemble))),
                       peak = function(counts, d) {
                         # The members see the discriminant coordinates too.
                         d <- d + discriminant_width(counts, d, options$discriminant)
                         ensemble_peak(member_method, counts,
                                       member_sample_size(options$sample_size, counts), members,
                                       d, features) + held_of(counts, d)
                       }, what = what, advice = advice)
  args$metric <- inputs$metric
  counts <- tabulate(inputs$y, nlevels(inputs$y))
  size <- member_sample_size(options$sample_size, counts)
  if (oob) check_out_of_bag(counts, size, levels(inputs$y))
  run <- allocating(if (cascade) {
    cascade_members(member_method, inputs$x, inputs$y, members, features, size, args,
                    combine, inputs$weights$weights, inputs$progress)
  } else {
    draws <- draw_members(inputs$y, ncol(inputs$x), members, features, size)
    list(draws = draws,
         fits = fit_members(member_method, inputs$x, inputs$y, draws, args, inputs$progress))
  }, what, advice)
  draws <- run$draws
  fits <- run$fits
  discriminants <- coordinates_of(inputs$scaling)
  fit <- structure(list(
    members = fits,
    rows = lapply(draws, `[[`, "rows"),
    columns = lapply(draws, `[[`, "columns"),
    member_method = member_method$name,
    member_args = args,
    feature_fraction = features,
    combine = combine,
    sample_size = size,
    sampling = options$sampling,
    classes = levels(inputs$y),
    n = stats::setNames(tabulate(inputs$y, nlevels(inputs$y)), levels(inputs$y)),
    n_features = ncol(inputs$x) - discriminants,
    features = colnames(inputs$x)[seq_len(ncol(inputs$x) - discriminants)],
    class_weights = inputs$weights$weights,
    gamma = inputs$weights$gamma,
    center = inputs$scaling$center,
    scale = inputs$scaling$scale
  ), class = c("ensemble_cccd", "quorvel_cccd"))
  # The relevance weights and discriminant directions, where used: new
  # points go through them as the training points did.
  fit$feature_weights <- inputs$scaling$feature_weights
  fit$directions <- inputs$scaling$directions
  fit$call <- call
  if (oob) fit$oob <- allocating(out_of_bag(fit, inputs$x, inputs$y), what, advice)
  fit
}

#' @rdname ensemble_cccd
#' @export
ensemble_cccd.formula <- function(formula, data, subset, na.action, ...) {
  formula_fit(match.call(expand.dots = FALSE), match.call(), parent.frame(), "ensemble_cccd",
              function(mf) with_formula(ensemble_cccd.default(mf$x, mf$y, ...), mf))
}

ensemble_method <- function() {
  fitter <- "ensemble_cccd.default"
  new_method(
    "ensemble_cccd", "CCCD ensemble", fitter,
    params = list(
      # Among equals, more features: the plain undersampling ensemble.
      # The default grid keeps the default fraction: each value is another
      # set of members to fit (see grid_params below).
      method_param("features", unit_range, 0.5, fitter, tune = c(0.3, 1),
                   prefer = "larger", label = "Fraction of the features per member",
                   dials = "ensemble_features"),
      # Among equals, the mean: the smoother probabilities.
      method_param("combine", choice_range(c("vote", "mean")), c("vote", "mean"), fitter,
                   prefer = "mean", label = "How the members are combined",
                   dials = "ensemble_combine"),
      # Among equals, fewer members: less to fit and to store.
      method_param("members", whole_range(1), 100, fitter, prefer = "smaller", tune = c(10, 200),
                   label = "Members", dials = "ensemble_members", settings = FALSE),
      proportion_param(fitter, default = 1),
      gamma_param(fitter)
    ),
    options = c(list(
      method_option("members", 100, function(v, name) check_range(v, name, whole_range(1))),
      method_option("member_method", "pcccd", argument = "method",
                    function(v, name) check_choice(v, member_methods(), name)),
      method_option("sample_size", NULL, function(v, name) check_range(v, name, whole_range(1))),
      method_option("sampling", "balanced",
                    function(v, name) check_choice(v, c("balanced", "cascade"), name))
    ), feature_options("relevance", 0.5)),
    score = ensemble_scores, probabilities = ensemble_probabilities, fold = ensemble_fold,
    fold_part = ensemble_fold_part, fold_join = ensemble_fold_join,
    fold_cuts = ensemble_fold_cuts, draw = ensemble_draws,
    # The grid also takes the members' own parameters (tau, e), shared by
    # every member; by default at their defaults only, so that a fold fits
    # each member once, and every row of the default grid (combine,
    # proportion, gamma) comes from its predictions: 5 folds then cost about
    # 10 untuned fits, where the 0.3 grid over tau and features cost 160
    # (bench/cv.R).
    grid_params = function(options) {
      member <- cccd_method(options$member_method)
      own <- member$params[setdiff(fit_params(member), prefix_param(member))]
      defaults <- member_defaults(member)
      own <- lapply(own, function(spec) {
        if (!is.null(defaults[[spec$name]])) spec$default <- defaults[[spec$name]]
        spec$grid <- spec$default
        spec
      })
      params <- cccd_method("ensemble_cccd")$params
      at <- match(prefix_param(member), names(params))
      c(params[seq_len(at - 1)], own, params[at:length(params)])
    },
    # Its parameters live in its members' arguments, and a cut cuts each
    # member.
    value = function(fit, name) {
      switch(name, features = fit$feature_fraction, gamma = fit$gamma,
             combine = fit_combine(fit), members = length(fit$members),
             fit$member_args[[name]])
    },
    cut = function(fit, name, value) {
      fit$members <- lapply(fit$members, fit_prefix, value = value)
      fit$member_args[[name]] <- value
      fit
    },
    count_centres = function(fit) sum(vapply(fit$members, fit_centres, 0)),
    fold_peak = ensemble_fold_peak,
    # The refit holds all the members, as many as the grid's most.
    refit_peak = function(method, counts, d, options, grid = NULL) {
      members <- if (is.null(grid)) options$members else max(grid$members)
      ensemble_peak(cccd_method(options$member_method), counts,
                    member_sample_size(options$sample_size, counts), members, d, 1)
    },
    member = FALSE, scale = TRUE
  )
}

#' @rdname tuning_parameters
#' @export
ensemble_features <- function(range = cccd_method("ensemble_cccd")$params$features$tune,
                              trans = NULL) {
  dials_parameter(cccd_method("ensemble_cccd")$params$features, range, trans)
}

#' @rdname tuning_parameters
#' @export
ensemble_members <- function(range = cccd_method("ensemble_cccd")$params$members$tune,
                             trans = NULL) {
  dials_parameter(cccd_method("ensemble_cccd")$params$members, range, trans)
}

#' @rdname tuning_parameters
#' @export
ensemble_combine <- function(values = c("mean", "vote")) {
  dials::new_qual_param(type = "character", values = values,
                        label = c(ensemble_combine = "How the members are combined"))
}

# The members' own defaults where they differ from their fitter's: P-CCCD
# members with tau = 0.9, whose slightly smaller balls, averaged over many
# members, gave better probabilities on both benchmarks (see the help's
# Details).
member_defaults <- function(member_method) {
  if (member_method$name == "pcccd") list(tau = 0.9) else list()
}

# The members' arguments from `...`, each checked, with the members'
# defaults for those left out.
member_args <- function(member_method, given) {
  prefix <- prefix_param(member_method)
  own_params <- setdiff(fit_params(member_method), prefix)
  allowed <- c(prefix, "metric", "p", own_params)
  unknown <- setdiff(names(given), allowed)
  if (length(unknown) > 0 || (length(given) > 0 && is.null(names(given)))) {
    shown <- if (length(unknown) > 0) paste(unknown, collapse = ", ") else "(unnamed)"
    abort(sprintf("%s members take %s, not %s", member_method$label,
                  paste(allowed, collapse = ", "), shown))
  }
  defaults <- lapply(formals(get(member_method$fitter, mode = "function"))[allowed], eval)
  defaults <- utils::modifyList(defaults, member_defaults(member_method))
  args <- utils::modifyList(defaults, given)
  checked <- check_params(member_method, args[c(prefix, own_params)])
  c(checked[prefix], args[c("metric", "p")], checked[own_params])
}

# The points per class in each member: `sample_size` as given, or by
# default 0.632 of the smallest class (rounded up; the share of distinct
# points in a bootstrap sample), up to 1000 points, which keeps a member's
# working set small (a 1000-point class's catch matrix is 8 MB) however
# large the data. On two Gaussian classes of a million points each (d = 10,
# 50 members) 1000 points were as accurate as 2000 or 3000, with a fit 2.5
# times as fast and predictions twice as fast. Members that each leave out
# part of the smallest class differ more, and every class is then left out
# of some members, so out-of-bag estimates exist.
member_sample_size <- function(sample_size, counts) {
  if (is.null(sample_size)) {
    return(as.integer(min(ceiling(0.632 * min(counts[counts > 0])), 1000L)))
  }
  check_range(sample_size, "sample_size", whole_range(1))
}

# The bytes an ensemble holds at its peak: the draws and the member fits it
# keeps (at most every sampled point a centre), and the working sets of the
# members fitted at once.
ensemble_peak <- function(member_method, counts, size, members, d, features) {
  per_class <- pmin(counts[counts > 0], size)
  rows <- sum(per_class)
  d_member <- if (features < 1) max(1, ceiling(features * d)) else d
  kept <- 4 * (rows + d_member) + 8192 + 8 * rows * (d_member + 4)
  as.double(members) * kept +
    min(members, shared_workers()) * fit_peak(member_method, per_class, d_member)
}

# The bytes of an ensemble's fold over `grid`: the rows drawn for the
# grid's most members, the held-out probabilities and votes summed per row
# of the grid (but gamma), and one member's share at a time, its fold among
# them. A cascade's fold fits whole ensembles in turn.
ensemble_fold_peak <- function(method, counts, d, options, grid, test_rows) {
  member <- cccd_method(options$member_method)
  size <- member_sample_size(options$sample_size, counts)
  classes <- length(counts)
  members <- max(grid$members)
  held <- 2 * 8 * as.double(test_rows) * classes
  if (identical(options$sampling, "cascade")) {
    return(ensemble_peak(member, counts, size, members, d, 1) +
             8 * as.double(sum(counts)) * (10 * d + 28 * classes) +
             predict_bytes(test_rows, d, classes, TRUE))
  }
  own_rows <- nrow(unique(grid[fit_params(member)]))
  rows <- sum(pmin(counts, size))
  # With one row of its own grid a member is fitted and predicted (measured:
  # with the fold's measures, about 200 doubles per held-out point for 10
  # features, two classes); else its fold scores the held-out points
  # against its centres (at most its points) once per value of the
  # parameters that change its cover (measured: about 1.5 copies of those
  # distances held at once).
  changing <- nrow(unique(grid[setdiff(fit_params(member), prefix_param(member))]))
  share <- fit_peak(member, pmin(counts, size), d) + if (own_rows == 1) {
    predict_bytes(test_rows, d, classes) + 8 * as.double(test_rows) * 40
  } else {
    1.8 * 8 * as.double(test_rows) * rows * changing
  }
  4 * as.double(members) * rows + held * nrow(unique(grid[fit_params(method)])) +
    held * own_rows + share
}

# Each member's rows, sorted, and its columns (all, or ceiling(features * d)
# of them drawn without replacement, sorted): member by member, rows first.
draw_members <- function(y, d, members, features, size) {
  draw <- row_drawer(y, size)
  lapply(seq_len(members), function(m) list(rows = draw(), columns = draw_columns(d, features)))
}

# A function that draws a member's rows: from each class present in y,
# `size` points drawn without replacement (from those of `pool`, the points
# still drawn from; by default all), or the whole class when it has at most
# `size` points. When two or more classes would thus enter every member
# whole (classes of equal size), the members would differ only in the other
# classes' samples: those classes are then drawn with replacement, a
# bootstrap sample of their size each. The classes' points are found once,
# not per member: on a million points that took most of a fit.
row_drawer <- function(y, size) {
  y <- droplevels(y)
  whole <- tabulate(y, nlevels(y)) <= size
  bootstrap <- sum(whole) > 1
  everyone <- split(seq_along(y), y)
  function(pool = NULL) {
    by_class <- if (is.null(pool)) everyone else split(pool, y[pool])
    sort(unlist(lapply(seq_along(by_class), function(k) {
      i <- by_class[[k]]
      if (!whole[k]) return(i[sample.int(length(i), size)])
      if (bootstrap) i[sample.int(length(i), length(i), replace = TRUE)] else i
    }), use.names = FALSE))
  }
}

draw_columns <- function(d, features) {
  if (features < 1) sort(sample.int(d, max(1, ceiling(features * d)))) else seq_len(d)
}

# The member fits. On a plan with workers each is sent the samples of its
# members only, as many at a time as a budget holds, so that the samples
# held at once stay bounded; sequentially each sample is taken as its
# member is fitted.
fit_members <- function(member_method, x, y, draws, args, progress = FALSE) {
  sample_of <- function(d) list(x = x[d$rows, d$columns, drop = FALSE], y = y[d$rows])
  ticker <- progress_ticker(length(draws), progress)
  report <- list(progress = progress, ticker = ticker, total = length(draws))
  started <- proc.time()[["elapsed"]]
  if (plan_workers() < 2) {
    fits <- lapply(seq_along(draws), function(m) {
      fit_member(sample_of(draws[[m]]), member_method$fitter, args, m, report)
    })
  } else {
    fits <- vector("list", length(draws))
    # As many members at once as their samples' budget holds, at least one
    # per worker: each round of futures costs a start-up on every worker.
    per_member <- length(draws[[1]]$rows) * (length(draws[[1]]$columns) + 1)
    at_once <- max(plan_workers(), block_rows(per_member, "samples"))
    for (chunk in blocks(length(draws), at_once)) {
      samples <- Map(function(d, m) c(sample_of(d), m = m), draws[chunk], chunk)
      # A function of the namespace, so that a worker gets these and no more.
      fits[chunk] <- parallel_lapply(samples, fit_sample, fitter = member_method$fitter,
                                     args = args, report = report)
    }
  }
  took <- proc.time()[["elapsed"]] - started
  if (isTRUE(progress) && is.null(ticker) && took >= 1) {
    message(sprintf("%d %s members on %d points each (%.1f s)", length(draws),
                    member_method$label, length(draws[[1]]$rows), took))
  }
  fits
}

fit_sample <- function(sample, fitter, args, report) {
  fit_member(sample, fitter, args, sample$m, report)
}

# Member m: a fit on its sample, without its call (which would hold the
# sample itself), reported as `report` says.
fit_member <- function(sample, fitter, args, m = 1, report = list(progress = FALSE)) {
  timed(without_call(do.call(fitter, c(list(sample$x, sample$y), args, list(progress = FALSE)))),
        report$progress, "member %d of %d: %d points", m, report$total, nrow(sample$x),
        ticker = report$ticker)
}

# BalanceCascade (Liu, Wu and Zhou 2009), for any number of classes: the
# members are fitted one after another, each on a balanced draw from what
# is left of each sampled class (a class of more than `size` points), and
# after each member the points of those classes that the members so far
# predict correctly and most confidently (the highest combined probability
# of their own class, under the class weights) leave the pool. A class of
# N points keeps the share f = (size / N)^(1 / (members - 1)) of its pool
# at each step, so that the last member draws from `size` points; points
# predicted wrongly never leave. Only the pool's points are predicted, so
# the work shrinks as the pools do.
cascade_members <- function(member_method, x, y, members, features, size, args, combine,
                            weights, progress = FALSE) {
  classes <- nlevels(y)
  counts <- tabulate(y, classes)
  pools <- split(seq_along(y), y)
  shrinking <- which(counts > size)
  keep <- if (members > 1) (size / counts)^(1 / (members - 1)) else rep(1, classes)
  tally <- empty_tally(length(y), classes)
  vote <- combine == "vote"
  draw <- row_drawer(y, size)
  ticker <- progress_ticker(members, progress)
  report <- list(progress = progress, ticker = ticker, total = members)
  draws <- fits <- vector("list", members)
  for (m in seq_len(members)) {
    draws[[m]] <- list(rows = draw(unlist(pools, use.names = FALSE)),
                       columns = draw_columns(ncol(x), features))
    rows <- draws[[m]]$rows
    cols <- draws[[m]]$columns
    fits[[m]] <- fit_member(list(x = x[rows, cols, drop = FALSE], y = y[rows]),
                            member_method$fitter, args, m, report)
    if (m == members || length(shrinking) == 0) next
    at <- unlist(pools[shrinking], use.names = FALSE)
    tally <- add_member(tally, class_scores(fits[[m]], x[at, cols, drop = FALSE]), at, vote)
    prob <- weighted_prob(combine_members(tally$total[at, , drop = FALSE],
                                          tally$votes[at, , drop = FALSE], m, combine), weights)
    decided <- max.col(prob, ties.method = "first")
    for (k in shrinking) {
      pool <- pools[[k]]
      own <- match(pool, at)
      target <- max(size, ceiling(counts[k] * keep[k]^m))
      correct <- which(decided[own] == k)
      leave <- min(length(pool) - target, length(correct))
      if (leave <= 0) next
      confident <- correct[order(-prob[own[correct], k], pool[correct])][seq_len(leave)]
      pools[[k]] <- pool[-confident]
    }
  }
  list(fits = fits, draws = draws)
}

# A running tally of members' predictions for n points of k classes: their
# probabilities summed (`total`) and their decisions (`votes`, counted only
# where the members are combined by vote), which add_member() adds to for
# the rows `at` that a member predicted, from its scores `s`.
empty_tally <- function(n, k) list(total = matrix(0, n, k), votes = matrix(0, n, k))

add_member <- function(tally, s, at, vote) {
  tally$total[at, ] <- tally$total[at, , drop = FALSE] + score_prob(s)
  if (vote) tally$votes[at, ] <- tally$votes[at, , drop = FALSE] + decision_matrix(s)
  tally
}

# Out-of-bag estimates need every class left out of some members: a class
# of at most `size` points enters every member whole, unless two or more
# such classes are drawn as bootstrap samples.
check_out_of_bag <- function(counts, size, classes) {
  whole <- counts > 0 & counts <= size
  if (sum(whole) == 1) {
    abort(sprintf(paste("`oob = TRUE` needs points of every class left out of some members;",
                        "class \"%s\" (%d points) enters every member whole: give a",
                        "`sample_size` below %d"),
                  classes[whole], counts[whole], counts[whole]))
  }
  # A bootstrap sample of one point always draws it.
  if (all(counts <= 1)) {
    abort("`oob = TRUE` needs points that some members leave out, but every class has a ",
          "single point, which every member draws: give classes of two or more points")
  }
}

# The out-of-bag predictions of the training points (each from the members
# that did not draw it, combined as the fit combines its members, under its
# class weights) and the balanced accuracy and ROC AUC they give, over the
# points that some member left out.
out_of_bag <- function(fit, x, y) {
  n <- length(y)
  combine <- fit_combine(fit)
  tally <- empty_tally(n, length(fit$classes))
  out_of <- numeric(n)
  for (m in seq_along(fit$members)) {
    out <- which(!seq_len(n) %in% fit$rows[[m]])
    if (length(out) == 0) next
    s <- class_scores(fit$members[[m]], x[out, fit$columns[[m]], drop = FALSE])
    tally <- add_member(tally, s, out, combine == "vote")
    out_of[out] <- out_of[out] + 1
  }
  known <- out_of > 0
  prob <- matrix(NA_real_, n, length(fit$classes), dimnames = list(NULL, fit$classes))
  prob[known, ] <- weighted_prob(combine_members(tally$total[known, , drop = FALSE],
                                                 tally$votes[known, , drop = FALSE],
                                                 out_of[known], combine),
                                 fit$class_weights)
  class <- factor(rep(NA_integer_, n), seq_along(fit$classes), fit$classes)
  class[known] <- fit$classes[max.col(prob[known, , drop = FALSE], ties.method = "first")]
  truth <- y[known]
  measures <- c(balanced_accuracy = balanced_accuracy(as.integer(class[known]), truth),
                roc_auc = multiclass_auc(prob[known, , drop = FALSE], truth))
  list(prob = prob, class = class, members = as.integer(out_of), measures = measures)
}

# --- Prediction -------------------------------------------------------------

# The members' class probabilities, each on its own features, combined
# (see combine_members()); on a plan with workers, in blocks of rows.
ensemble_probabilities <- function(fit, z) {
  rows_in_parallel(z, ensemble_block, fit = without_call(fit), what = "prob")
}

# The mean over the members of their scores.
ensemble_scores <- function(fit, z) {
  rows_in_parallel(z, ensemble_block, fit = without_call(fit), what = "score")
}

# FUN(z, ...) for the rows of z: on a plan with workers and enough rows, in
# as many blocks of rows as there are workers, each sent its rows and the
# fit. Every row is scored on its own, so the result is the same bit for
# bit however the rows are cut.
rows_in_parallel <- function(z, FUN, ...) { # nolint: object_name_linter.
  workers <- plan_workers()
  if (workers < 2 || nrow(z) < 1000) return(FUN(z, ...))
  parts <- blocks(nrow(z), ceiling(nrow(z) / workers))
  do.call(rbind, parallel_lapply(lapply(parts, function(r) z[r, , drop = FALSE]), FUN, ...))
}

# The members' probabilities combined (`what = "prob"`) or their mean scores
# for the rows of z.
ensemble_block <- function(z, fit, what) {
  if (what == "score") return(ensemble_member_scores(fit, z))
  total <- votes <- 0
  vote <- fit_combine(fit) == "vote"
  for (m in seq_along(fit$members)) {
    s <- class_scores(fit$members[[m]], z[, fit$columns[[m]], drop = FALSE])
    total <- total + score_prob(s)
    if (vote) votes <- votes + decision_matrix(s)
  }
  combine_members(total, votes, length(fit$members), fit_combine(fit))
}

# How a fit combines its members: fits of quorvel 0.3 took the mean.
fit_combine <- function(fit) if (is.null(fit$combine)) "mean" else fit$combine

# Each row's decision (the least score, the first among equals) as a row of
# 0s with a 1.
decision_matrix <- function(scores) {
  out <- matrix(0, nrow(scores), ncol(scores))
  out[cbind(seq_len(nrow(scores)), max.col(-scores, ties.method = "first"))] <- 1
  out
}

# The combined probabilities of `members` members from the sum of their
# probabilities (`total`) and of their decisions (`votes`): "mean", the mean
# probability; "vote", (votes + mean probability) / (members + 1), the share
# of the votes with the mean probability breaking ties between equal
# shares. A mean probability is below 1 unless every member gave the class
# all of it, and so voted for it: it never outweighs a vote.
combine_members <- function(total, votes, members, combine) {
  mean <- total / members
  if (combine == "mean") mean else (votes + mean) / (members + 1)
}

ensemble_member_scores <- function(fit, z) {
  total <- 0
  for (m in seq_along(fit$members)) {
    total <- total + class_scores(fit$members[[m]], z[, fit$columns[[m]], drop = FALSE])
  }
  total / length(fit$members)
}

# --- Print, summary and plot ------------------------------------------------

#' Print, summarise and plot an ensemble of class cover catch digraphs
#'
#' `print()` gives the members, their sample sizes, the features each sees
#' and their centres per class on average. `summary()` gives the same as a
#' table, with the spread of the centres over the members. `plot()` draws
#' the points' scores (with `data`), the members' covers on two features,
#' or the numbers of centres of the members (with `centres = TRUE`).
#'
#' @param x,object A fit from [ensemble_cccd()].
#' @param digits Significant digits.
#' @param data,y,features,col,main,xlab,ylab,legend As for
#'   [plot()][plot.quorvel_cccd]: the points to draw and how.
#' @param view `"scores"` (the default with `data`): the points' scores, as
#'   for [plot()][plot.quorvel_cccd], which hold for the whole ensemble; or
#'   `"features"` (the default without): the shadows of the balls of the
#'   members that see both of two features.
#' @param members Which members to draw (by default up to 10).
#' @param centres Whether to draw the members' numbers of centres instead.
#' @param ... Unused by `print()` and `summary()`; passed to
#'   [graphics::plot.default()] by `plot()`.
#' @return `print()` and `plot()` return `x` invisibly, `summary()` an object
#'   of class `"summary.ensemble_cccd"`.
#' @examples
#' set.seed(1)
#' x <- rbind(matrix(rnorm(600), ncol = 2), matrix(rnorm(40, 1.5), ncol = 2))
#' y <- rep(c("common", "rare"), c(300, 20))
#' fit <- ensemble_cccd(x, y, members = 10)
#' summary(fit)
#' plot(fit, x, y)
#' @name ensemble_cccd-methods
NULL

#' @rdname ensemble_cccd-methods
#' @export
print.ensemble_cccd <- function(x, digits = 3, ...) {
  check_dots(...)
  s <- summary(x)
  q <- coordinates_of(x)
  cat(sprintf("Ensemble of %d %s members: %d classes, %d points, %d of %d features%s per member\n",
              length(x$members), cccd_method(x$member_method)$label, length(x$classes),
              sum(x$n), length(x$columns[[1]]), x$n_features + q,
              if (q > 0) " and discriminant coordinates" else ""))
  cat(s$settings, "\n", sep = "")
  print(s$table[c("points", "sample", "centres")], digits = digits)
  if (!is.null(x$oob)) cat(oob_text(x$oob, digits), "\n", sep = "")
  invisible(x)
}

#' @rdname ensemble_cccd-methods
#' @export
summary.ensemble_cccd <- function(object, ...) {
  check_dots(...)
  counts <- member_centres(object)
  table <- data.frame(points = object$n, sample = pmin(object$n, object$sample_size),
                      centres = rowMeans(counts), min_centres = apply(counts, 1, min),
                      max_centres = apply(counts, 1, max), row.names = object$classes)
  if (is_weighted(object)) table$weight <- object$class_weights
  args <- object$member_args
  settings <- paste0(settings_text(args$metric, args$p,
                                   args[settings_params(cccd_method(object$member_method))]),
                     ", combined by ", fit_combine(object),
                     if (identical(object$sampling, "cascade")) ", cascade sampling",
                     weights_text(object), map_text(object))
  structure(list(table = table, settings = settings, members = length(object$members),
                 label = cccd_method(object$member_method)$label, oob = object$oob),
            class = "summary.ensemble_cccd")
}

#' @rdname ensemble_cccd-methods
#' @export
print.summary.ensemble_cccd <- function(x, digits = 3, ...) {
  cat(sprintf("Ensemble of %d %s members (%s)\n\n", x$members, x$label, x$settings))
  print(x$table, digits = digits)
  cat("\ncentres: per member on average, with the fewest and the most\n")
  if (!is.null(x$oob)) cat(oob_text(x$oob, digits), "\n", sep = "")
  invisible(x)
}

# "out of bag: balanced accuracy 0.87, ROC AUC 0.93 (1030 points)"
oob_text <- function(oob, digits) {
  shown <- vapply(oob$measures, function(v) format(v, digits = digits), "")
  sprintf("out of bag: balanced accuracy %s, ROC AUC %s (%d points)", shown[["balanced_accuracy"]],
          shown[["roc_auc"]], sum(oob$members > 0))
}

#' @rdname ensemble_cccd-methods
#' @export
plot.ensemble_cccd <- function(x, data = NULL, y = NULL, view = NULL, features = NULL,
                               members = seq_len(min(10, length(x$members))), centres = FALSE,
                               legend = TRUE, col = NULL, main = NULL, xlab = NULL, ylab = NULL,
                               ...) {
  col <- palette_of(col, length(x$classes))
  if (centres) {
    with_legend_margin(legend, labels = x$classes, code = {
      graphics::matplot(t(member_centres(x)), type = "b", pch = 20, lty = 1,
                        col = col, xlab = if (is.null(xlab)) "member" else xlab,
                        ylab = if (is.null(ylab)) "centres" else ylab,
                        main = if (is.null(main)) "Centres per member" else main, ...)
      if (legend) outside_legend(x$classes, col = col, lty = 1)
    })
    return(invisible(x))
  }
  # The members' balls live in their own subsets of the features: only the
  # scores hold for the whole ensemble.
  if (is.null(view)) view <- if (is.null(data)) "features" else "scores"
  view <- check_choice(view, c("scores", "features"), "view")
  points <- if (!is.null(data)) plot_points(x, data, y)
  if (view == "scores") {
    if (is.null(points)) {
      abort("`view = \"scores\"` draws the scores of points: give them as `data`")
    }
    return(invisible(plot_scores(x, points, col, legend, main, xlab, ylab, ...)))
  }
  if (is.null(features) && is.null(points)) features <- seen_pair(x, members)
  plane <- feature_plane(x, features, points)
  covers <- member_covers(x, members, plane, points)
  span <- do.call(rbind, lapply(covers, function(cover) {
    do.call(rbind, Map(function(c, r) rbind(c - r, c + r), cover$centres, cover$radii))
  }))
  if (!is.null(points)) span <- rbind(span, points$x[, plane$chosen, drop = FALSE])
  span <- span[is.finite(rowSums(span)), , drop = FALSE]
  with_legend_margin(legend, labels = x$classes, code = {
    graphics::plot(span, type = "n", asp = 1, ...,
                   main = if (is.null(main)) paste(length(covers), "members' covers") else main,
                   xlab = if (is.null(xlab)) plane$labels[1] else xlab,
                   ylab = if (is.null(ylab)) plane$labels[2] else ylab)
    graphics::mtext(sprintf("shadows of the balls of the members that see both features, on %d",
                            x$n_features), side = 3, line = 0.3, cex = 0.75)
    for (cover in covers) {
      draw_balls(cover$centres, cover$radii, cover$shape, grDevices::adjustcolor(col, 0.6),
                 cover$shown, cover$counts)
    }
    if (!is.null(points)) {
      graphics::points(points$x[, plane$chosen, drop = FALSE], pch = 20, cex = 0.6,
                       col = grDevices::adjustcolor(col[as.integer(points$y)], alpha.f = 0.8))
    }
    if (legend) outside_legend(x$classes, col = col, pch = 20)
  })
  invisible(x)
}

# The balls of the drawn members that see both features of the plane.
member_covers <- function(fit, members, plane, points) {
  covers <- Filter(Negate(is.null), lapply(members, function(m) member_cover(fit, m, plane$chosen)))
  if (length(covers) == 0 && is.null(points)) {
    abort(sprintf("`features`: none of the members drawn sees both %s and %s; ",
                  plane$labels[1], plane$labels[2]), "choose others, or give `data`")
  }
  covers
}

# Without points to choose from, the two features that most of the drawn
# members see together (their balls are what the view shows).
seen_pair <- function(fit, members) {
  d <- fit$n_features
  together <- matrix(0, d, d)
  for (m in members) {
    # The discriminant coordinates come after the features: not a plane.
    seen <- fit$columns[[m]][fit$columns[[m]] <= d]
    together[seen, seen] <- together[seen, seen] + 1
  }
  diag(together) <- 0
  if (max(together) == 0) {
    abort(sprintf("no member sees two features together (each sees %d of the %d); ",
                  sum(fit$columns[[members[1]]] <= d), d),
          "give `data` and `view = \"scores\"` to plot the ensemble's scores")
  }
  sort(which(together == max(together), arr.ind = TRUE)[1, ])
}

# The centres of each member (a column) per class (a row).
member_centres <- function(fit) {
  counts <- vapply(fit$members, function(m) lengths(m$index), numeric(length(fit$classes)))
  matrix(counts, length(fit$classes))
}

# Member m's balls on the two features `at` of the ensemble (NULL when it
# does not see both).
member_cover <- function(fit, m, at) {
  local_at <- match(at, fit$columns[[m]])
  if (anyNA(local_at)) return(NULL)
  member <- fit$members[[m]]
  list(centres = lapply(member$centres, function(c) c[, local_at, drop = FALSE]),
       radii = member$radii, shape = ball_shape(member$metric, member$p),
       shown = shown_balls(member, 30), counts = ball_counts(member))
}

# --- Cross-validation --------------------------------------------------------

# What a fold needs drawn beforehand: the members' rows among the fold's
# training points, once for every grid row, and their columns, once per
# value of `features` (in the order of `fractions`: values are matched by
# position, never by how they print).
ensemble_draws <- function(y, d, grid, options) {
  # A cascade's draws depend on its members' predictions: its fold fits
  # each ensemble from a seed drawn here.
  if (identical(options$sampling, "cascade")) {
    return(list(seed = sample.int(.Machine$integer.max, 1)))
  }
  y <- droplevels(y)
  size <- member_sample_size(options$sample_size, tabulate(y, nlevels(y)))
  # The members draw from the discriminant coordinates too.
  d <- d + discriminant_width(tabulate(y, nlevels(y)), d, options$discriminant)
  fractions <- sort(unique(grid$features))
  # The first k members of a larger draw are a k-member draw.
  members <- max(grid$members)
  draw <- row_drawer(y, size)
  rows <- lapply(seq_len(members), function(m) draw())
  columns <- lapply(fractions, function(f) {
    lapply(seq_len(members), function(m) draw_columns(d, f))
  })
  list(rows = rows, columns = columns, fractions = fractions)
}

# A fold for a grid of features, combine, members, the members' own
# parameters and proportion: per value of features, each member's own fold
# over its parameters (one cover per value of the parameters that change
# it, whose prefixes serve every proportion), its probabilities and
# decisions summed over the first members of each grid row, and per grid
# row the members combined as the row says.
ensemble_fold <- function(train_x, train_y, test_x, grid, metric, p, options, draws) {
  if (!is.null(draws$seed)) {
    fold <- default_fold(cccd_method("ensemble_cccd"))
    return(with_seed(draws$seed, fold(train_x, train_y, test_x, grid, metric, p, options)))
  }
  members <- fold_members(grid, options, draws)
  # Each share is added as it comes, so that only one is held at a time.
  sum_shares(members, grid, train_y, function(k) {
    member_share(members$pairs[[k]], members, train_x, train_y, test_x, grid, metric, p, draws)
  })
}

# The members of a fold cut into `parts` runs of about equal length, for
# workers: the shares of the members of run `part`, in their order.
ensemble_fold_part <- function(train_x, train_y, test_x, grid, metric, p, options, draws, part,
                               parts) {
  members <- fold_members(grid, options, draws)
  mine <- blocks(length(members$pairs), ceiling(length(members$pairs) / parts))[part][[1]]
  lapply(members$pairs[mine], member_share, members = members, train_x = train_x,
         train_y = train_y, test_x = test_x, grid = grid, metric = metric, p = p, draws = draws)
}

# The fold from the shares of all its members' runs, summed in the order
# ensemble_fold() sums them, so that the fold is the same bit for bit.
ensemble_fold_join <- function(shares, train_y, grid, options, draws) {
  sum_shares(fold_members(grid, options, draws), grid, train_y, function(k) shares[[k]])
}

# Whether a fold's work can be cut into runs of members (a cascade's
# members depend on each other), and the entries of the held-out
# probabilities and decisions that its shares hold at once, at most.
ensemble_fold_cuts <- function(draws, grid, test_rows, classes) {
  if (!is.null(draws$seed)) return(Inf)
  2 * as.double(length(draws$rows)) * nrow(grid) * test_rows * classes
}

# The member folds a fold runs (`pairs`: per value of features f, in order,
# each member m that some grid row uses, with those rows), and the grid of
# the members' own parameters that they run.
fold_members <- function(grid, options, draws) {
  member_method <- cccd_method(options$member_method)
  member_cols <- fit_params(member_method)
  member_of <- row_groups(grid[member_cols])
  member_grid <- grid[!duplicated(member_of), member_cols, drop = FALSE]
  rownames(member_grid) <- NULL
  pairs <- list()
  for (f in seq_along(draws$fractions)) {
    at <- which(grid$features == draws$fractions[f])
    for (m in seq_along(draws$rows)) {
      uses <- at[grid$members[at] >= m]
      if (length(uses) > 0) pairs[[length(pairs) + 1]] <- list(f = f, m = m, uses = uses)
    }
  }
  list(method = member_method, member_of = member_of, grid = member_grid, pairs = pairs)
}

# One member's fold: its probabilities, and its decisions where a row
# votes, for each of its own grid rows that the rows it serves use (rows
# that differ only in combine or members share them), and its centres.
member_share <- function(pair, members, train_x, train_y, test_x, grid, metric, p, draws) {
  rows <- draws$rows[[pair$m]]
  cols <- draws$columns[[pair$f]][[pair$m]]
  # A member's shared fold covers its points for every value of its own
  # parameters from shared distances and scores every held-out point against
  # every centre; a fit per value, cut to each prefix and predicted (which
  # finds the nearest centres faster), gives the same, and is faster for up
  # to 3 values (measured on 2000 rows, 5 folds: 2.7 s against 9.8 s for one
  # tau and 4 proportions, 5.5 s against 9.9 s for two taus, 26.8 s against
  # 10.9 s for ten).
  own <- setdiff(names(members$grid), prefix_param(members$method))
  fits <- max(row_groups(members$grid[own]))
  fold <- if (fits <= 3) default_fold(members$method) else members$method$fold
  out <- fold(train_x[rows, cols, drop = FALSE], droplevels(train_y[rows]),
              test_x[, cols, drop = FALSE], members$grid, metric, p)
  prob <- votes <- vector("list", nrow(members$grid))
  for (j in unique(members$member_of[pair$uses])) prob[[j]] <- score_prob(out$scores[[j]])
  voting <- pair$uses[grid$combine[pair$uses] == "vote"]
  for (j in unique(members$member_of[voting])) votes[[j]] <- decision_matrix(out$scores[[j]])
  list(prob = prob, votes = votes, centres = out$centres)
}

# The fold from its members' shares (`share_of(k)`, the share of pair k),
# summed into the grid rows each serves in the pairs' order, then combined
# per grid row as the row says.
sum_shares <- function(members, grid, train_y, share_of) {
  total <- votes <- vector("list", nrow(grid))
  centres <- numeric(nrow(grid))
  for (k in seq_along(members$pairs)) {
    share <- share_of(k)
    for (g in members$pairs[[k]]$uses) {
      j <- members$member_of[g]
      total[[g]] <- add_to(total[[g]], share$prob[[j]])
      if (grid$combine[g] == "vote") votes[[g]] <- add_to(votes[[g]], share$votes[[j]])
      centres[g] <- centres[g] + share$centres[j]
    }
  }
  prob <- lapply(seq_len(nrow(grid)), function(g) {
    combined <- combine_members(total[[g]], votes[[g]], grid$members[g], grid$combine[g])
    dimnames(combined) <- list(NULL, levels(droplevels(train_y)))
    combined
  })
  list(prob = prob, centres = centres)
}

add_to <- function(sum, value) if (is.null(sum)) value else sum + value
