#' Fit an ensemble of class cover catch digraphs on balanced subsamples
#'
#' Fits `members` covers (P-CCCD by default), each on a random sample of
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
#' So by default a feature whose training values are none negative, take
#' more than two values and have a skewness above 1 is replaced by
#' \eqn{\log(1 + x / m)}{log(1 + x / m)}, with \eqn{m} the median of its
#' positive training values (so that the feature's units do not matter; a
#' new point's value \eqn{x} becomes \eqn{\mathrm{sign}(x) \log(1 + |x| /
#' m)}{sign(x) log(1 + |x| / m)}, defined for any value), a formula's
#' indicator columns left as they are (`skewed`); then the features are
#' scaled (`scale`), each is weighted by its
#' relevance to the classes on the training rows (`feature_weights`), and
#' the discriminant coordinates of the training rows are appended: the
#' directions that best separate the class means against the spread within
#' the classes, one fewer than the classes (Fisher's linear discriminants,
#' with the within-class covariance shrunk by 1/1000 towards its mean
#' variance so that they exist with constant or collinear features or more
#' features than rows; diagonal beyond 1000 features; a direction along
#' which the training rows do not vary is left at 0). Each coordinate is
#' scaled to standard deviation `discriminant`, and a member draws among
#' them as among the other features. The fit keeps `log_features` (the
#' columns and their medians), `feature_weights` and `directions` and
#' applies them to new points.
#'
#' **Repeated places.** Tabular data often repeat a point's exact
#' features, and more so in a member's subset of them; where points of two
#' classes share a place no pure ball can hold them apart, so each becomes a
#' ball of radius 0 that bounds every ball near it, and the member's
#' probability there is even. With `duplicates = "majority"` the points at
#' a place that holds more points of another class in the member's sample
#' leave that sample (classes equally many there all stay, and nothing
#' leaves where a class would leave whole), so that each member takes the
#' place for its sample's majority and the members together estimate the
#' classes' shares there. Data without repeated places fit as with
#' `"keep"`.
#'
#' **The defaults** (0.4) were chosen on `bench/tabular.R` (real-world
#' tabular sets) and `bench/benchmarks.R` (numeric sets) together: the
#' log of skewed features, the
#' feature weights and coordinates, members' samples of 0.632 of the
#' smallest class, P-CCCD members with `tau = 0.9` and 100 members each
#' improved both. The majority at repeated places and the members'
#' sharpness 3 improved the tabular sets (to the balanced forest's mean
#' ROC AUC) at a small cost on the numeric ones, which stay ahead of both
#' forests. Smaller `tau` (0.6 to 0.8) or 200 members did better on
#' the tabular sets and worse on the numeric ones' most imbalanced sets; see
#' NEWS for the figures.
#'
#' **The members** are fitted with `r fitter_links(member_methods())` (`method`) and
#' the arguments in `...`. When the \pkg{future.apply} package is installed
#' they run through it, so that `future::plan()` decides where (cores, or a
#' cluster through future's backends); each worker is sent its members'
#' samples only, not the whole data, and the result does not depend on the
#' plan. `scale = TRUE` scales the features once, on all the data.
#'
#' **Large data.** A prediction costs the new points times the centres of
#' all the members, which grow with `sample_size`: where the classes overlap
#' most sampled points become centres. A smaller `sample_size`, or
#' [predict()] with a smaller `proportion` (each member cut to fewer
#' centres, without a refit), make it cheaper; on two overlapping classes of
#' 50,000 points `sample_size = 500` halved the time of the fit and of the
#' prediction at the same accuracy, and `proportion = 0.9` took a fifth off
#' the prediction (`bench/predict.R`).
#'
#' **Prediction.** Each member gives its class probabilities (in proportion
#' to its scores to the power `-sharpness`) and its decision (its most
#' probable class) on its own features. With `combine =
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
#' @param skewed `"log"` (the default, from 0.4) or `"none"`: whether
#'   skewed features with no negative value (counts, amounts, durations) are
#'   replaced by their logarithm before the scaling (see Details).
#' @param duplicates `"majority"` (the default, from 0.4) or `"keep"`: whether
#'   the points of a member's sample that share their exact place (in the
#'   member's features) with more points of another class leave the sample
#'   (see Details).
#' @param sharpness The power of the members' scores in their class
#'   probabilities, in (0, 100]: a member gives class \eqn{k}, of score
#'   \eqn{s_k}, a probability in proportion to \eqn{s_k^{-a}}{s_k^(-a)},
#'   with \eqn{a} the sharpness. By default 3 (from 0.4; 1 before, as a
#'   single cover's probabilities are).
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
#'   a point in every member), `truth` (the training classes), `members`
#'   (the members that left each point out) and `measures` (the out-of-bag
#'   balanced accuracy and ROC AUC), which [cccd_curve()] draws.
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
                                  discriminant = 0.5, skewed = "log", duplicates = "majority",
                                  sharpness = 3,
                                  progress = getOption("quorvel.progress", interactive())) {
  call <- fit_call(match.call(), "ensemble_cccd")
  ensemble <- cccd_method("ensemble_cccd")
  options <- check_options(ensemble, list(members = members, member_method = method,
                                          sample_size = sample_size, sampling = sampling,
                                          feature_weights = feature_weights,
                                          discriminant = discriminant, skewed = skewed,
                                          duplicates = duplicates, sharpness = sharpness),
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
  spec <- feature_spec(scale, options$feature_weights, options$discriminant,
                       skewed = options$skewed)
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
                    combine, inputs$weights$weights, inputs$progress, options)
  } else {
    draws <- draw_members(inputs$y, ncol(inputs$x), members, features, size)
    list(draws = draws,
         fits = fit_members(member_method, inputs$x, inputs$y, draws, args, inputs$progress,
                            options$duplicates))
  }, what, advice)
  fit <- new_ensemble_fit(run, inputs, member_method$name, args,
                          list(feature_fraction = features, combine = combine,
                               sample_size = size, sampling = options$sampling,
                               duplicates = options$duplicates, sharpness = options$sharpness),
                          call)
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
                    function(v, name) check_choice(v, c("balanced", "cascade"), name)),
      method_option("duplicates", "majority",
                    function(v, name) check_choice(v, duplicate_rules, name)),
      method_option("sharpness", 3, function(v, name) check_range(v, name, sharpness_range))
    ), feature_options("relevance", 0.5, "log")),
    about = paste("fits covers of balanced samples of the classes on random subsets of the",
                  "features and averages them: the strongest classifier here for imbalanced",
                  "classes, and the way to data of any size"),
    score = ensemble_scores, member = FALSE, scale = TRUE,
    hooks = list(
      probabilities = ensemble_probabilities, fold = ensemble_fold,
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
               combine = fit$combine, members = length(fit$members),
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
      }
    )
  )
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
