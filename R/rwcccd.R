#' Fit a random-walk class cover catch digraph classifier
#'
#' Covers each class with closed balls centred on some of its own points,
#' which, unlike those of [pcccd()], may hold a few points of other classes
#' when that lets them catch many more of their own. This suits classes that
#' overlap, and strong imbalance, where pure balls shrink to slivers.
#'
#' Each class in turn is the target class \eqn{X} (\eqn{n} points) and the
#' points of all other classes are \eqn{Y} (\eqn{m} points). For a target
#' point \eqn{x} and a radius \eqn{r}, the random walk is
#' \deqn{R_x(r) = \frac{m}{n} |\{z \in H_0 : d(x, z) \le r\}|
#'   - |\{z \in H_1 : d(x, z) \le r\}|,}{R_x(r) = (m / n) #{z in H0 : d(x, z) <= r}
#'   - #{z in H1 : d(x, z) <= r},}
#' where \eqn{H_0} and \eqn{H_1} are the target and non-target points not yet
#' covered (\eqn{x} itself counts while it is in \eqn{H_0}); it is computed
#' as \eqn{(m |\ldots| - n |\ldots|) / n} from exact counts. It is evaluated
#' at \eqn{r = 0} and at the distances from \eqn{x} to the uncovered points,
#' after whole groups of equal distances, and the radius \eqn{r_x} is the
#' smallest at which it reaches its maximum. The ball's score is
#' \deqn{T_x = R_x(r_x) - \frac{r_x n_u}{2 d_m(x)},}{T_x = R_x(r_x) - r_x n_u / (2 d_m(x)),}
#' with \eqn{n_u = |H_0|} and \eqn{d_m(x)} the largest distance from \eqn{x}
#' to a point of its class (the penalty is 0 when \eqn{d_m(x) = 0}).
#'
#' The cover is greedy: the uncovered target point with the largest score
#' (the lowest index among equals) becomes a centre; every point within its
#' radius (itself included) is covered and leaves \eqn{H_0} or \eqn{H_1}; the
#' walks, radii and scores of the remaining points are recomputed, until
#' every target point is covered or `proportion` of them are. Centres of
#' radius 0 are kept: they catch only themselves.
#'
#' A new point \eqn{z} is scored for each class by
#' \eqn{s_c(z) = \min_x \rho(z, x)} over the class's centres, with
#' \eqn{\rho(z, x) = d(z, x) / r_x} (0 when \eqn{d = 0}, infinite when
#' \eqn{r_x = 0 < d}); with `e > 0`, a ball of score \eqn{T_x > 0} uses
#' \eqn{\rho^{T_x^e}}{rho^(T_x^e)} (balls with \eqn{T_x \le 0} keep plain
#' \eqn{\rho}). The predicted class has the smallest score; probabilities are
#' as in [predict.quorvel_cccd()].
#'
#' Distances are computed directly (the walk compares them for ties); a fit
#' holds, for one class at a time, a few matrices of its points against all
#' points.
#'
#' @inheritParams pcccd
#' @param e The weight of the ball scores in classification, in \[0, 1\];
#'   0 (the default) scores every ball by its scaled distance alone.
#' @param proportion The fraction of each class that its balls must cover,
#'   in (0, 1].
#'
#' @return An object of class `c("rwcccd", "quorvel_cccd")`: a list with, each a list
#'   named by class in level order, `centres`, `radii`, `scores` (the ball
#'   scores \eqn{T_x}) and `index` (the centres' rows in the training data,
#'   in the order chosen); and `classes`, `n`, `cover_proportion` (the
#'   fraction of each class covered), `proportion`, `metric`, `p`, `e`,
#'   `columns`, `features`, `class_weights`, `gamma`, `center`, `scale` and
#'   `call`, as for [pcccd()].
#'
#' @inherit quorvel-package references
#' @seealso [predict.quorvel_cccd()], [pcccd()], [cv_cccd()]
#' @examples
#' # Two overlapping classes, one of them rare
#' set.seed(1)
#' x <- rbind(matrix(rnorm(600), ncol = 2), matrix(rnorm(40, 1), ncol = 2))
#' y <- factor(rep(c("common", "rare"), c(300, 20)))
#' fit <- rwcccd(x, y)
#' fit
#' table(predict(fit, x), y)
#' @export
rwcccd <- function(x, ...) UseMethod("rwcccd")

#' @rdname rwcccd
#' @export
rwcccd.default <- function(x, y, proportion = 1, metric = "euclidean", p = 2, e = 0,
                           class_weights = 0, scale = FALSE,
                           progress = getOption("quorvel.progress", interactive()), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "rwcccd")
  inputs <- fit_inputs(x, y, metric, p, scale, progress, proportion, class_weights)
  method <- cccd_method("rwcccd")
  fit_classes(method, inputs, check_params(method, list(e = e)), call)
}

#' @rdname rwcccd
#' @param formula A formula `class ~ features`; factor features enter as
#'   one indicator column per level, as for [pcccd()].
#' @param data,subset,na.action As in [stats::lm()]; without `na.action`,
#'   missing values are an error.
#' @export
rwcccd.formula <- function(formula, data, subset, na.action, ...) {
  formula_fit(match.call(expand.dots = FALSE), match.call(), parent.frame(), "rwcccd",
              function(mf) with_formula(rwcccd.default(mf$x, mf$y, ...), mf))
}

rwcccd_method <- function() {
  fitter <- "rwcccd.default"
  new_method(
    "rwcccd", "RW-CCCD", fitter,
    params = list(
      method_param("e", share_range, c(0, 0.25, 0.5, 0.75, 1), fitter, tune = c(0, 1)),
      method_param("proportion", unit_range, c(0.8, 0.9, 0.95, 1), fitter, at_predict = TRUE,
                   tune = c(0.5, 1)),
      gamma_param(fitter)
    ),
    # Among equals, the smaller e: the plain scaled distance.
    tie = "e", prefer_larger = FALSE,
    prepare = function(x, y, settings, progress) list(x = x),
    fit_class = rwcccd_class, score = canonical_scores(rwcccd_scores), fold = rwcccd_fold,
    extra = c("scores", "covered"),
    summary_columns = function(fit, per_class) {
      list(min_score = per_class(fit$scores, min), max_score = per_class(fit$scores, max))
    }
  )
}

rwcccd_class <- function(shared, own, settings) {
  fit <- walk_cover(shared$x, own, settings$proportion, settings$metric, settings$p)
  # The class's sorted lists are the largest objects of a fit: large ones
  # (beyond 2^24 entries, 64 MB each) are collected before the next class
  # builds its own.
  if (as.double(length(own)) * nrow(shared$x) > 2^24) invisible(gc(verbose = FALSE))
  fit
}

# --- The greedy random-walk cover ------------------------------------------

# The greedy random-walk cover of the class `own` (rows of x) against all
# other rows.
#
# Each target point's neighbours are sorted once, by distance and, among
# equal distances, non-target points first. The walk over the sorted list is
# a running sum of integer weights (m per target point, -n per other point,
# 0 once covered), so n R_x is exact. Its value after a whole group of equal
# distances is read at the group's last rank; within a later group, with
# the negative weights first, the running sum never exceeds the larger of
# the group's two ends. So the running sum's first maximum, once the first
# group's partial sums are left out, lies in the first group that reaches
# the walk's maximum, and its group end gives the radius.
walk_cover <- function(x, own, proportion, metric, p) {
  n_all <- nrow(x)
  n <- length(own)
  m <- n_all - n
  is_own <- logical(n_all)
  is_own[own] <- TRUE
  # A running sum is at most n m in size: in integers while twice that fits,
  # which keeps the large weight matrix half the size of doubles.
  exact_int <- as.double(n) * m * 2 < .Machine$integer.max
  weight <- if (exact_int) c(-n, m) else c(-as.double(n), as.double(m))
  sorted <- sorted_neighbours(x, own, is_own, metric, p, weight)
  w <- sorted$weight
  sorted$weight <- NULL
  # The weights' own zero: a double 0 written into an integer matrix would
  # convert (and copy) the whole matrix.
  zero <- weight[1] * 0L

  # Per row: n times the walk's maximum, the rank where it is first reached
  # and the distance there (the radius).
  peaks <- walk_peaks(w, sorted, seq_len(n), x, own, metric, p)
  target <- cover_target(proportion, n)
  covered <- logical(n_all)
  removed <- 0L
  picks <- list()
  while (keep_covering(target, removed)) {
    rows <- which(!covered[own])
    if (length(rows) == 0) break
    pick <- best_walk(peaks, rows, sorted$farthest_own, n)
    inside <- which(sorted$rank_of[, pick$at] <= peaks$rank[pick$at])
    newly <- inside[!covered[inside]]
    covered[newly] <- TRUE
    removed <- removed + sum(is_own[newly])
    picks[[length(picks) + 1]] <- c(pick, covered = removed)
    w[cbind(as.vector(sorted$rank_of[newly, , drop = FALSE]),
            rep(seq_len(n), each = length(newly)))] <- zero

    # A walk's maximum stays where it was unless a removed point came at or
    # before it: beyond it, removed target points only lower the walk. A
    # removed other point raises the rest of every walk.
    rows <- which(!covered[own])
    if (length(rows) == 0) next
    if (all(is_own[newly])) {
      ranks <- sorted$rank_of[newly, rows, drop = FALSE]
      rows <- rows[matrixStats::colMins(ranks) <= peaks$rank[rows]]
    }
    if (length(rows) > 0) {
      peaks <- update_peaks(peaks, walk_peaks(w, sorted, rows, x, own, metric, p))
    }
  }
  chosen <- vapply(picks, `[[`, 0L, "at")
  list(centres = x[own[chosen], , drop = FALSE],
       radii = vapply(picks, `[[`, 0, "radius"),
       scores = vapply(picks, `[[`, 0, "score"),
       covered = vapply(picks, `[[`, 0L, "covered"),
       index = own[chosen], n = n, cover_proportion = removed / n)
}

# The uncovered target point whose ball scores best (the first among
# equals), with its radius and score T = R - r n_u / (2 d_m).
best_walk <- function(peaks, rows, farthest_own, n) {
  r <- peaks$radius[rows]
  dm <- farthest_own[rows]
  t_score <- peaks$sum[rows] / n - ifelse(dm > 0, r * length(rows) / (2 * dm), 0)
  best <- which.max(t_score)
  list(at = rows[best], radius = r[best], score = t_score[best])
}

# For the target points `rows`: n times the walk's maximum (`sum`), the rank
# where it is first reached and the distance there (`radius`). In blocks of
# target points, so that the temporaries stay small beside the sorted lists.
walk_peaks <- function(w, sorted, rows, x, own, metric, p) {
  out <- list(rows = rows, sum = numeric(length(rows)), rank = integer(length(rows)),
              radius = numeric(length(rows)))
  for (part in blocks(length(rows), block_rows(nrow(w), "walk"))) {
    at <- rows[part]
    run <- matrixStats::colCumsums(w, cols = at)
    # Within the first group there is no earlier candidate to bound the
    # running sum: its ranks before the group's end are left out.
    in_first <- match(sorted$first_partial[, 2], at)
    if (any(!is.na(in_first))) {
      run[cbind(sorted$first_partial[, 1], in_first)[!is.na(in_first), , drop = FALSE]] <- -Inf
    }
    # The first maximum lies in the first group that reaches it.
    peak <- first_column_max(run)
    rank <- sorted$group_end[cbind(peak, at)]
    out$sum[part] <- run[cbind(peak, seq_along(at))]
    out$rank[part] <- rank
    out$radius[part] <- row_dist(x[own[at], , drop = FALSE],
                                 x[sorted$point[cbind(rank, at)], , drop = FALSE], metric, p)
  }
  out
}

# The row of each column's first maximum. A function of its own: a closure
# made inside walk_peaks() would keep that call's frame, and with it a
# reference to the walk matrix, which would then be copied at its next
# in-place write.
first_column_max <- function(m) vapply(seq_len(ncol(m)), function(k) which.max(m[, k]), 0L)

# Peaks of all target points, with those of `fresh$rows` replaced.
update_peaks <- function(peaks, fresh) {
  for (field in c("sum", "rank", "radius")) peaks[[field]][fresh$rows] <- fresh[[field]]
  peaks
}

# For each target point (a column, so that its list is contiguous), all
# points sorted by distance: the points in that order, the walk's weights in
# that order (`weight`: weights[1] for other points, weights[2] for target
# points), each rank's group end (the last rank of its group of equal
# distances), each point's rank (rank_of, point rows by target columns), the
# ranks before the end of each list's first group (first_partial: rank,
# target) and the largest distance to an own point. Built in blocks of
# target points, from distances computed directly.
sorted_neighbours <- function(x, own, is_own, metric, p, weights) {
  n_all <- nrow(x)
  n <- length(own)
  weight <- matrix(weights[1] * 0L, n_all, n)
  point <- matrix(0L, n_all, n)
  group_end <- matrix(0L, n_all, n)
  rank_of <- matrix(0L, n_all, n)
  farthest_own <- numeric(n)
  ranks <- seq_len(n_all)
  for (rows in blocks(n, block_rows(n_all * max(1, ncol(x)), "walk"))) {
    d <- direct_distances(x[own[rows], , drop = FALSE], x, metric, p)
    farthest_own[rows] <- matrixStats::rowMaxs(d[, own, drop = FALSE])
    for (k in seq_along(rows)) {
      o <- order(d[k, ], is_own)
      i <- rows[k]
      weight[, i] <- weights[is_own[o] + 1L]
      point[, i] <- o
      ds <- d[k, o]
      last <- c(ds[-1] != ds[-n_all], TRUE)
      group_end[, i] <- rev(cummin(rev(ifelse(last, ranks, n_all + 1L))))
      rank_of[o, i] <- ranks
    }
  }
  before <- group_end[1, ] - 1L
  first_partial <- cbind(sequence(before), rep(seq_len(n), before))
  list(weight = weight, point = point, group_end = group_end, rank_of = rank_of,
       first_partial = first_partial, farthest_own = farthest_own)
}

# --- Scores -----------------------------------------------------------------

# RW-CCCD scores: every distance to a centre is computed directly, since
# with e > 0 each ball transforms its scaled distance differently.
rwcccd_scores <- function(fit, z, centres) {
  scores <- matrix(Inf, nrow(z), length(fit$classes), dimnames = list(NULL, fit$classes))
  for (k in seq_along(fit$classes)) {
    if (nrow(centres[[k]]) == 0) next
    power <- walk_power(fit$scores[[k]], fit$e)
    for (rows in blocks(nrow(z), block_rows(nrow(centres[[k]]), "test"))) {
      d <- t(direct_distances(z[rows, , drop = FALSE], centres[[k]], fit$metric, fit$p))
      scores[rows, k] <- matrixStats::colMins(walk_rho(d, fit$radii[[k]])^power)
    }
  }
  scores
}

# rho for RW-CCCD balls: d holds the distances from each ball's centre (a
# row) to the points (columns); rho = d / r, 0 at the centre (the ball is
# closed, so a ball of radius 0 holds its centre).
walk_rho <- function(d, radii) {
  rho <- d / radii
  rho[d == 0] <- 0
  rho
}

# The power each ball raises its rho to: T^e for a ball of score T > 0, 1
# for the others and for e = 0.
walk_power <- function(scores, e) if (e > 0) ifelse(scores > 0, scores^e, 1) else 1

# --- One cross-validation fold ---------------------------------------------

# A fold for a whole grid of e and proportion: one fit with proportion 1 per
# class, whose prefixes are the fits with smaller proportions, and the
# distances from the test points to its centres; e only changes how they
# are scored.
rwcccd_fold <- function(train_x, train_y, test_x, grid, metric, p, ...) {
  classes <- levels(train_y)
  es <- sort(unique(grid$e))
  props <- sort(unique(grid$proportion))
  columns <- canonical_columns(train_x)
  train_x <- train_x[, columns, drop = FALSE]
  test_x <- test_x[, columns, drop = FALSE]
  per_class <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(train_y) == k)
    cover <- walk_cover(train_x, own, 1, metric, p)
    stops <- prefix_stops(cover$covered, props, length(own))
    rho <- walk_rho(t(direct_distances(test_x, cover$centres, metric, p)), cover$radii)
    scores <- lapply(es, function(e) {
      t(matrixStats::colCummins(rho^walk_power(cover$scores, e))[stops, , drop = FALSE])
    })
    list(stops = rep(list(stops), length(es)), scores = scores)
  })
  fold_grid(per_class, match(grid$e, es), match(grid$proportion, props), classes,
            nrow(test_x))
}
