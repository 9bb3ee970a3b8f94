#' Fit a pure and proper class cover catch digraph classifier
#'
#' Covers each class with open balls centred on some of its own points. The
#' ball of a point reaches, with the default `tau = 1`, up to the nearest point
#' of another class, so it holds points of its own class only. The centres are
#' chosen greedily, the point whose ball catches most first, until the chosen
#' balls cover `proportion` of the class.
#'
#' @details
#' **The balls.** For a point \eqn{x} of class \eqn{c}, let \eqn{u(x)} be
#' the nearest point of another class and \eqn{l(x)} the farthest point of
#' class \eqn{c} strictly closer to \eqn{x} than \eqn{u(x)}. The radius of
#' its ball is
#' \deqn{r(x) = (1 - \tau) d(x, l(x)) + \tau d(x, u(x)).}
#' The ball is open: it catches the points strictly closer than \eqn{r(x)}.
#' Since no own point lies between \eqn{l(x)} and \eqn{u(x)}, every `tau`
#' gives the same catches; it only changes the radii, and so the scores of
#' new points. Duplicate points in different classes are allowed; their
#' radius is 0.
#'
#' **The cover.** The points of a class and their catches form the class
#' cover catch digraph. Its dominating set is approximated greedily: the
#' catch counts are computed once, and the point that catches most (the
#' lowest index among equals) among those not yet covered becomes a centre,
#' covering what its ball catches and itself, until `proportion` of the class
#' is covered. This step is the package's native routine.
#'
#' **Classification.** A new point's score for a class is its smallest
#' distance to a centre of the class divided by that centre's radius; the
#' predicted class has the smallest score, and probabilities are the
#' normalised inverse scores (see [predict.quorvel_cccd()]).
#'
#' **Exactness and cost.** Every decision (what a ball catches, \eqn{u(x)},
#' \eqn{l(x)}) is the one made on distances computed directly, as
#' `sqrt(sum((a - b)^2))` gives them. For the Euclidean distance the bulk
#' of the work is one BLAS product per class of the expanded form
#' \eqn{|a|^2 + |b|^2 - 2 a \cdot b}, whose rounding error is bounded from the
#' points' squared norms; only the entries whose decision the bound leaves
#' open are computed directly. The largest object held is one
#' \eqn{n_c \times n_c}{n_c x n_c} matrix for a class of \eqn{n_c} points.
#'
#' @param x A numeric matrix or a data frame of numeric columns, one row per
#'   point; or, for the formula method, a formula such as `Species ~ .`.
#' @param y The class labels, one per row of `x`: a factor, character,
#'   logical or integer vector. Unused factor levels are dropped.
#' @param proportion The fraction of each class that its balls must cover,
#'   in (0, 1]. Smaller values give fewer centres.
#' @param metric The distance: `"euclidean"`, `"manhattan"`, `"maximum"` or
#'   `"minkowski"`, as in [stats::dist()].
#' @param p The power of the Minkowski distance.
#' @param tau The radius parameter in (0, 1]; 1 gives the largest pure balls.
#' @param class_weights The class weights of the decision (see
#'   [predict()][predict.quorvel_cccd]): positive weights named by class, or
#'   a single number `gamma` for \eqn{w_c = (n_{max} / n_c)^\gamma}{w_c =
#'   (n_max / n_c)^gamma} with \eqn{n_c} the class sizes: 0 (the default)
#'   weights every class 1, 1 by the inverse of its size. They change the
#'   predicted classes and probabilities, never the cover; `cv_cccd()` tunes
#'   `gamma` with the other parameters.
#' @param scale Whether to centre and scale each feature on the training
#'   rows first: by its median and its standard deviation (a constant feature
#'   keeps scale 1). The fit stores them as `center` and `scale` and applies
#'   them to new points in [predict()][predict.quorvel_cccd] and
#'   [plot()][plot.quorvel_cccd]; its centres and radii are in the scaled units.
#'   The median rather than the mean, so that shifting a feature leaves every
#'   scaled value, and so every tie, exactly as it was. The indicator columns
#'   of a formula's factors are not centred and get scale \eqn{\sqrt 2}{sqrt(2)},
#'   so that points of two different categories are one unit apart, as points
#'   one standard deviation apart in a numeric feature are, however rare the
#'   categories (scaled by their standard deviations, a rare category would
#'   be many units from every other).
#' @param feature_weights `"none"` (the default) or `"relevance"`: each
#'   feature (after the scaling) multiplied by its relevance to the classes on
#'   the training rows, \eqn{\sqrt{|2 A_j - 1| / m}}{sqrt(|2 A_j - 1| / m)} with
#'   \eqn{A_j} the ROC AUC of feature \eqn{j} alone for a class against the
#'   rest (the largest over the classes) and \eqn{m} the largest such value
#'   among the features (the square root kept weak but useful features in
#'   play better than the plain value on `bench/benchmarks.R`): distances then
#'   weigh the features by what they say about the class, and a feature that
#'   says nothing drops out. The fit stores the weights as `feature_weights`
#'   and applies them to new points; `cv_cccd()` computes them on each fold's
#'   training rows.
#' @param progress Whether to report each class as it is fitted; by default
#'   `getOption("quorvel.progress", interactive())`, so that scripts and
#'   wrappers can silence every fit at once.
#' @param data A data frame holding the variables of `formula`.
#' @param subset,na.action As in [stats::lm()]: which rows to use, and what
#'   to do with missing values (without `na.action` they are an error).
#' @param ... Passed to the default method.
#'
#' @return An object of class `c("pcccd", "quorvel_cccd")`, a list with, each
#'   a list named by class in level order: `centres` (a matrix of the centre
#'   points), `radii` (their radii) and `index` (their row numbers in the
#'   training data, in the order chosen); and `classes` (the levels), `n`
#'   (points per class), `cover_proportion` (the fraction of each class
#'   covered), `proportion`, `metric`, `p`, `tau`, `columns` (the canonical
#'   order the distances sum the columns in), `features` (the column names),
#'   `class_weights` (the weight of each class) and `gamma` (when the
#'   weights were given by it), `center` and `scale` (NULL without `scale`)
#'   and `call`.
#'
#' @inherit quorvel-package references
#' @seealso [predict.quorvel_cccd()], [summary.quorvel_cccd()], [plot.quorvel_cccd()];
#'   [rwcccd()] for classes that overlap; [cv_cccd()] to choose `tau` and
#'   `proportion`
#' @examples
#' fit <- pcccd(Species ~ ., data = iris)
#' fit
#' table(predict(fit, iris), iris$Species)
#'
#' # An imbalanced two-class problem
#' set.seed(1)
#' x <- rbind(matrix(rnorm(400), ncol = 2), matrix(rnorm(40, 2), ncol = 2))
#' y <- factor(rep(c("major", "minor"), c(200, 20)))
#' fit <- pcccd(x, y, proportion = 0.95)
#' summary(fit)
#'
#' # Diabetes in Pima women: train on Pima.tr, test on Pima.te
#' if (requireNamespace("MASS", quietly = TRUE)) {
#'   fit <- pcccd(type ~ ., data = MASS::Pima.tr, scale = TRUE)
#'   pred <- predict(fit, MASS::Pima.te)
#'   table(predicted = pred, true = MASS::Pima.te$type)
#' }
#' @concept fitting
#' @export
pcccd <- function(x, ...) UseMethod("pcccd")

#' @rdname pcccd
#' @export
pcccd.default <- function(x, y, proportion = 1, metric = "euclidean", p = 2,
                          tau = 1, class_weights = 0, scale = FALSE, feature_weights = "none",
                          progress = getOption("quorvel.progress", interactive()), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "pcccd")
  method <- cccd_method("pcccd")
  inputs <- fit_inputs(method, x, y, metric, p, feature_spec(scale, feature_weights), progress,
                       list(proportion = proportion, tau = tau, gamma = class_weights),
                       peak = fit_estimate(method), what = fit_what(method),
                       advice = ensemble_advice())
  fit_classes(method, inputs, call)
}

#' @rdname pcccd
#' @param formula A formula `class ~ features`. A factor (or character)
#'   feature enters as one indicator column per level, in the order of the
#'   level labels, so that neither its baseline nor the order of its levels
#'   changes a distance (with a warning when it has a distinct value in
#'   almost every row, as an identifier has); with `scale = TRUE` two
#'   different categories are one unit apart (see `scale`). An ordered
#'   factor enters as one column of its level numbers, in its level order,
#'   and a logical one as a column of 0 and 1, both scaled as numbers.
#' @export
pcccd.formula <- function(formula, data, subset, na.action, ...) {
  formula_fit(match.call(expand.dots = FALSE), match.call(), parent.frame(), "pcccd",
              function(mf) with_formula(pcccd.default(mf$x, mf$y, ...), mf))
}

pcccd_method <- function() {
  fitter <- "pcccd.default"
  new_method(
    "pcccd", "P-CCCD", fitter,
    params = list(
      # Among equals, the larger tau: the larger balls.
      method_param("tau", unit_range, (1:10) / 10, fitter, tune = c(0.05, 1), prefer = "larger",
                   label = "Ball radius mix (tau)", dials = "cover_tau"),
      proportion_param(fitter),
      gamma_param(fitter)
    ),
    about = "fits pure and proper covers, whose balls hold no point of another class",
    prepare = pcccd_prepare, fit_class = pcccd_class, class_score = pcccd_scores,
    options = feature_options(),
    hooks = list(
      # The catch matrix and a copy of its size, and some of what the class
      # before leaves for the collector (measured: up to 17 bytes per pair).
      class_bytes = function(n, n_all) 17 * as.double(n)^2,
      # A fold keeps the catches at tau = 1 for the other taus, remakes them,
      # and covers them, class after class (measured: 2 copies for two
      # classes, 3.1 for three).
      fold_copies = function(classes) classes + 0.5,
      # Two classes of 2000 points (61 MB) fitted in 0.22 s alone and 0.33 s
      # on workers; of 3000 (137 MB), 0.87 s and 0.63 s.
      parallel_bytes = 2^27,
      prefix_scores = pcccd_prefix_scores, fold = pcccd_fold, class_share = pcccd_class_share
    )
  )
}

# What the classes share: the distance frame and each point's nearest point
# of another class.
pcccd_prepare <- function(x, y, settings, progress) {
  frame <- distance_frame(x, settings$metric)
  u <- timed(nearest_other(frame, y, settings$metric, settings$p), progress,
             "nearest points of other classes: %d points", nrow(x))
  list(frame = frame, u = u)
}

# What the class of the points `own` needs of the shared work: their rows
# of the frame (its shift, unit and plainness those of all the points, so
# that the cover is the one made on the whole) and their nearest other
# distances. A worker fitting the class is sent this, not every point.
pcccd_class_share <- function(shared, own) {
  frame <- shared$frame
  frame$x <- frame$x[own, , drop = FALSE]
  if (!is.null(frame$xc)) {
    frame$xc <- frame$xc[own, , drop = FALSE]
    frame$sq <- frame$sq[own]
  }
  list(frame = frame, u = shared$u[own])
}

# The cover of one class: radii, the native cover step, and its centres.
pcccd_class <- function(shared, own, settings) {
  n <- length(own)
  input <- class_cover_input(shared$frame, own, shared$u[own], settings$metric, settings$p,
                             settings$tau)
  res <- cover_pcccd_cpp(cover_target(settings$proportion, n), input$catch, input$reach)
  chosen <- res$i_dominant
  # The count covered after each pick, so that predict() can stop the
  # cover earlier, as a smaller proportion would.
  covered <- covered_after(input$catch, input$reach, chosen)
  radii <- input$radii
  rm(input)
  collect_large(n)
  list(centres = shared$frame$x[own[chosen], , drop = FALSE],
       radii = radii[chosen],
       covered = covered,
       index = own[chosen],
       n = n,
       cover_proportion = res$cover_proportion)
}

# A class's catch matrix is the largest object of a fit: a large one (beyond
# 4096 points, 128 MB) is collected before the next class allocates its own.
collect_large <- function(n) if (n > 4096) invisible(gc(verbose = FALSE))

# --- Radii and the catch matrix ---------------------------------------------

# For a point x of the class, u(x) is the distance to the nearest point of
# another class and l(x) the distance to the farthest own point strictly
# closer than u(x) (0 if none); the radius is r = (1 - tau) l + tau u.
# class_cover_input() returns the radii with a matrix `catch` and a vector
# `reach` such that the ball of point i catches point j exactly when
# reach[i] > catch[j, i], which is how the native cover step reads them.
class_cover_input <- function(frame, own, u, metric, p, tau, need_l = tau < 1, l = NULL,
                              margin = NULL) {
  if (metric == "euclidean") {
    return(cover_input_euclidean(frame, own, u, function(l) ball_radius(l, u, tau), need_l, l,
                                 margin))
  }
  a <- frame$x[own, , drop = FALSE]
  n <- nrow(a)
  catch <- matrix(0, n, n)
  for (cols in blocks(n, block_rows(n))) {
    catch[, cols] <- dist_block(a, a[cols, , drop = FALSE], metric, p)
  }
  catch[cbind(seq_len(n), seq_len(n))] <- 0
  if (is.null(l) && need_l) l <- farthest_closer(catch, u)
  r <- ball_radius(l, u, tau)
  list(catch = catch, reach = r, radii = r, l = l)
}

# The radius of a ball between the farthest closer own point (l) and the
# nearest other point (u).
ball_radius <- function(l, u, tau) if (tau < 1) (1 - tau) * l + tau * u else u

# Own distances are at most l or at least u, so a ball of any radius in
# (l, u] catches just what the ball of radius u catches: tau changes the
# radii but not the catches, unless rounding brings a radius down to l.
radius_below_l <- function(u, l, r) u > 0 & r <= l

# Per column i of a distance matrix, the largest entry below limit[i], or 0.
farthest_closer <- function(d, limit) {
  n <- nrow(d)
  out <- numeric(n)
  for (cols in blocks(n, block_rows(n))) {
    part <- d[, cols, drop = FALSE]
    part[part >= rep(limit[cols], each = n)] <- 0
    out[cols] <- matrixStats::colMaxs(part)
  }
  out
}

# --- Scores -----------------------------------------------------------------

# The n x K matrix of scores: per class, the least d(z, x) / r over its
# centres x. All classes' centres are scored together, in blocks of new
# points, so that many small classes cost what their centres cost.
pcccd_scores <- function(fit, z, centres) {
  k <- length(fit$classes)
  scores <- ball_scores(z, do.call(rbind, centres), unlist(fit$radii, use.names = FALSE),
                        rep(seq_len(k), vapply(centres, nrow, 0L)), k, fit$metric, fit$p)
  dimnames(scores) <- list(NULL, fit$classes)
  scores
}

# Per row of z, the least d(z, x) / r over the rows x of `all_centres` with
# radii r, for each group of centres (`group`, in 1..k), as an n x k matrix;
# `chain` as for least_scaled_euclidean().
ball_scores <- function(z, all_centres, r, group, k, metric, p, chain = NULL) {
  pos <- r > 0
  scores <- matrix(Inf, nrow(z), k)
  if (any(pos)) {
    scores <- if (metric == "euclidean") {
      shift <- median_shift(all_centres)
      unit <- binary_unit(max(abs(by_column(all_centres, shift, `-`)), 0))
      frame <- expansion_frame(z, shift, unit)
      least_scaled_euclidean(z, frame, all_centres[pos, , drop = FALSE], r[pos], group[pos], k,
                             chain)
    } else {
      least_scaled(z, all_centres[pos, , drop = FALSE], r[pos], metric, p, group[pos], k)
    }
  }
  if (any(!pos)) scores <- pmin(scores, zero_ball_scores(z, all_centres[!pos, , drop = FALSE],
                                                         group[!pos], k))
  scores
}

# The scores of the fit cut to each of `values` of its proportion
# (ascending), from one pass over its centres: each centre belongs to the
# first cut that keeps it, the least scaled distance is taken per class and
# cut, and a cut's score is the least over it and the cuts before it. The
# same values as scoring each cut, for the prefixes' rows of a fold.
pcccd_prefix_scores <- function(fit, z, values) {
  k <- length(fit$classes)
  s <- length(values)
  # The centres each cut keeps, from the stop rule alone (as cut_cover()
  # cuts, without copying the fit for each value).
  whole <- is_fitted_value(values, fit$proportion)
  kept <- vapply(seq_len(k), function(c) {
    stops <- prefix_stops(fit$covered[[c]], values, fit$n[[c]])
    stops[whole] <- length(fit$index[[c]])
    stops
  }, integer(s))
  kept <- matrix(kept, k, s, byrow = TRUE)
  group <- unlist(lapply(seq_len(k), function(c) {
    stage <- findInterval(seq_along(fit$index[[c]]) - 1, kept[c, ]) + 1
    (stage - 1) * k + c
  }))
  columns <- fit$columns
  centres <- lapply(fit$centres, function(m) m[, columns, drop = FALSE])
  # Centres of no cut (beyond the largest value) are left out.
  keep <- group <= k * s
  all_centres <- do.call(rbind, centres)[keep, , drop = FALSE]
  r <- unlist(fit$radii, use.names = FALSE)[keep]
  # Each class's cuts are a chain: only their running least is needed.
  staged <- ball_scores(z[, columns, drop = FALSE], all_centres, r, group[keep], k * s,
                        fit$metric, fit$p, chain = k)
  out <- vector("list", s)
  best <- matrix(Inf, nrow(z), k)
  for (j in seq_len(s)) {
    best <- pmin(best, staged[, (j - 1) * k + seq_len(k), drop = FALSE])
    out[[j]] <- best
    dimnames(out[[j]]) <- list(NULL, fit$classes)
  }
  attr(out, "centres") <- colSums(kept)
  out
}

# A ball of radius 0 holds nothing: its centre is on its boundary (score 1)
# and every other point outside it for good (Inf). Centre means equal
# coordinates. Per row of z, the least over such balls of each group of
# centres (`group`, in 1..k), as an n x k matrix.
zero_ball_scores <- function(z, centres, group = rep(1L, nrow(centres)), k = 1L) {
  out <- matrix(Inf, nrow(z), k)
  if (nrow(centres) == 0) return(out)
  if (ncol(z) == 0) {
    out[, unique(group)] <- 1
    return(out)
  }
  # Only rows that share a first coordinate with a centre can equal one;
  # those are matched on exact keys (hexadecimal, -0 as 0).
  near <- which(z[, 1] %in% centres[, 1])
  if (length(near) == 0) return(out)
  key <- function(m) {
    do.call(paste, lapply(seq_len(ncol(m)), function(j) sprintf("%a", m[, j] + 0)))
  }
  z_key <- key(z[near, , drop = FALSE])
  centre_key <- key(centres)
  for (g in unique(group)) out[near[z_key %in% centre_key[group == g]], g] <- 1
  out
}

# Per row of z, the least d(z, x) / r over the rows x of `centres`, for each
# group of centres (`group`, in 1..k), as an n x k matrix.
least_scaled <- function(z, centres, r, metric, p, group = rep(1L, nrow(centres)), k = 1L) {
  out <- matrix(Inf, nrow(z), k)
  plan <- column_groups(group)
  for (rows in blocks(nrow(z), block_rows(nrow(centres)))) {
    s <- dist_block(z[rows, , drop = FALSE], centres, metric, p) / rep(r, each = length(rows))
    out[rows, ] <- group_row_mins(s, plan, k)
  }
  out
}

# The columns of each group (`group`: a group in 1..k per column): `ids`
# the groups that have columns, `cols` their columns.
column_groups <- function(group) {
  # The groups as a factor's codes: split() would make the factor from the
  # values' strings, most of its time on a member's few centres.
  f <- as.integer(group)
  ids <- which(tabulate(f) > 0)
  attr(f, "levels") <- as.character(seq_len(max(0L, ids)))
  class(f) <- "factor"
  list(ids = ids, cols = unname(split.default(seq_along(group), f))[ids])
}

# Per row of m, the least entry over each group of columns (a
# column_groups() plan), Inf for a group without columns: n x k.
group_row_mins <- function(m, plan, k) {
  out <- matrix(Inf, nrow(m), k)
  for (g in seq_along(plan$ids)) {
    out[, plan$ids[g]] <- matrixStats::rowMins(m, cols = plan$cols[[g]])
  }
  out
}

# --- One cross-validation fold ---------------------------------------------

# A fold for a whole grid of tau and proportion: the nearest points of other
# classes, each class's catches and greedy order, and the distances from the
# test points to the centres are shared (see cv_cccd()).
pcccd_fold <- function(train_x, train_y, test_x, grid, metric, p, ...) {
  classes <- levels(train_y)
  columns <- canonical_columns(train_x)
  frame <- distance_frame(train_x[, columns, drop = FALSE], metric)
  test_x <- test_x[, columns, drop = FALSE]
  u <- nearest_other(frame, train_y, metric, p)
  taus <- sort(unique(grid$tau))
  props <- sort(unique(grid$proportion))
  per_class <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(train_y) == k)
    fold_class(frame, own, u[own], test_x, taus, props, metric, p)
  })
  fold_grid(per_class, match(grid$tau, taus), match(grid$proportion, props), classes,
            nrow(test_x))
}

# One class of a fold: per tau, where each proportion stops (`stops`) and
# the test scores (a matrix with a column per proportion). One greedy cover
# (with proportion 1, whose prefixes are the covers with smaller
# proportions) serves every tau whose radii catch what u does; a tau whose
# rounding brings a radius down to l(x) catches differently, and this class
# alone gets its own cover for it, as a refit at that tau would.
fold_class <- function(frame, own, u, test_x, taus, props, metric, p) {
  n <- length(own)
  small <- metric == "euclidean" && as.double(n)^2 <= block_budget[["kept_catch"]]
  margin <- near_margin(frame, u, taus)
  lazy <- small && !is.null(margin)
  input <- class_cover_input(frame, own, u, metric, p, tau = 1, need_l = !lazy && any(taus < 1),
                             margin = if (lazy) margin)
  l <- input$l
  shared <- tau_cover(input$catch, input$reach, frame, own, u, test_x, props, metric, p)
  # Kept, when small, for the taus that catch differently: their catches
  # are these but in the columns whose radius rounding takes to l or past u
  # (between them, a ball catches the own points closer than u). Taken out
  # of the list, so that it is the only reference and those columns can be
  # changed and put back in place: a copy of the whole matrix per such tau
  # was most of a fold's time (with the collections it brought).
  catch <- if (small) input$catch
  input$catch <- NULL
  # With the matrix kept, l is found only where a radius needs it: at the
  # covers' centres, and where rounding may take a radius to l or past u.
  if (lazy) {
    l <- rep(NA_real_, n)
    known <- which(input$near | u == 0)
    want <- union(known, shared$chosen)
    l[want] <- farthest_closer_of(catch, frame, own, u, want)
  }
  rm(input)
  collect_large(n)
  per_tau <- vector("list", length(taus))
  for (t in seq_along(taus)) {
    r <- ball_radius(l, u, taus[t])
    # Where l is unknown (NA), the margin keeps the radius above l and at
    # most u.
    below <- radius_below_l(u, l, r)
    if (taus[t] == 1 || !any(below %in% TRUE)) {
      cover <- shared
    } else if (is.null(catch)) {
      input <- class_cover_input(frame, own, u, metric, p, taus[t], l = l)
      cover <- tau_cover(input$catch, input$reach, frame, own, u, test_x, props, metric, p)
      rm(input)
    } else {
      cols <- which(below | r > u)
      at_u <- catch[, cols, drop = FALSE]
      # Only the columns' own radii decide their catches; unknown ones
      # stand in as u.
      catch[, cols] <- recatch_columns(frame, own, ifelse(is.na(r), u, r), cols)
      cover <- tau_cover(catch, numeric(n), frame, own, u, test_x, props, metric, p)
      catch[, cols] <- at_u
      fresh <- setdiff(cover$chosen, which(!is.na(l)))
      if (length(fresh) > 0) {
        l[fresh] <- farthest_closer_of(catch, frame, own, u, fresh)
        r <- ball_radius(l, u, taus[t])
      }
    }
    per_tau[[t]] <- cover$scores(r)
  }
  list(stops = lapply(per_tau, `[[`, "stops"), scores = lapply(per_tau, `[[`, "scores"))
}

# Per point, the margin (in the units of the catch matrix at u, which the
# bound ties to the direct distances) beyond which an own point closer than
# u leaves the radius of every tau of the grid strictly above it and at
# most u. Rounding moves r = (1 - tau) l + tau u by at most 3 ulps of u, so
# u - l > 4 eps u / min(tau, 1 - tau) is enough; as u^2 - l^2 <= 2 u (u - l),
# a gap of 2 u m in the squares is one of m in the distances. Twice that,
# and 8 eps u more, to spare. NULL when every tau is 1 (no l is needed) or
# one is 0 (every radius is l).
near_margin <- function(frame, u, taus) {
  inner <- taus[taus < 1]
  if (length(inner) == 0 || any(inner <= 0) || is.null(frame$unit)) return(NULL)
  least <- min(pmin(inner, 1 - inner))
  (8 / least + 8) * .Machine$double.eps * (u / frame$unit)^2
}

# A class's greedy cover from its catch matrix and reach, with a function
# that scores the test points for given radii of its points: the least
# score over each prefix of the centres, for every proportion's stop.
tau_cover <- function(catch, reach, frame, own, u, test_x, props, metric, p) {
  n <- length(own)
  picks <- cover_pcccd_cpp(n, catch, reach)$i_dominant
  stops <- prefix_stops(covered_after(catch, reach, picks), props, n)
  prefix_scorer(picks[seq_len(max(stops))], stops, frame, own, u, test_x, metric, p)
}

# The scoring function (`scores`) of a cover's first centres `chosen`
# (stopping at `stops`), made apart from tau_cover() so that it holds no
# reference to the catch matrix.
prefix_scorer <- function(chosen, stops, frame, own, u, test_x, metric, p) {
  # Every argument forced: one left unforced would keep tau_cover()'s frame,
  # and so the catch matrix, alive with the function.
  invisible(list(chosen, stops, frame, own, u, test_x, metric, p))
  centres <- frame$x[own[chosen], , drop = FALSE]
  # Centres in rows, test points in columns: the radii then divide row-wise.
  # In blocks of test points, so that the differences held stay bounded.
  d <- matrix(0, nrow(centres), nrow(test_x))
  for (rows in blocks(nrow(test_x), block_rows(nrow(centres) * ncol(test_x), "test"))) {
    d[, rows] <- t(direct_distances(test_x[rows, , drop = FALSE], centres, metric, p))
  }
  # A ball of radius 0 (u = 0, whatever tau).
  zero <- which(u[chosen] == 0)
  zero_scores <- zero_ball_scores(test_x, centres[zero, , drop = FALSE], seq_along(zero),
                                  length(zero))
  list(chosen = chosen, scores = function(r) {
    s <- d / r[chosen]
    s[zero, ] <- t(zero_scores)
    # Each stop's least from the centres since the one before: the running
    # least over all centres would be written out for every tau.
    scores <- matrix(Inf, ncol(s), length(stops))
    best <- rep(Inf, ncol(s))
    from <- 1L
    for (j in seq_along(stops)) {
      if (stops[j] >= from) best <- pmin(best, matrixStats::colMins(s, rows = from:stops[j]))
      from <- max(from, stops[j] + 1L)
      scores[, j] <- best
    }
    list(stops = stops, scores = scores)
  })
}
