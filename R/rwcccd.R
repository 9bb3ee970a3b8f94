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
#' \deqn{R_x(r) = \frac{m}{n} |\{z \in H_0 : d(x, z) \le r\}| - |\{z \in H_1 : d(x, z) \le r\}|,}{R_x(r) = (m / n) #{z in H0 : d(x, z) <= r} - #{z in H1 : d(x, z) <= r},}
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
#'   `columns`, `features`, `center`, `scale` and `call`, as for [pcccd()].
#'
#' @references
#' DeVinney, J., Priebe, C., Marchette, D. and Socolinsky, D. (2002). Random
#' walks and catch digraphs in classification. *Computing Science and
#' Statistics* 34 (Proceedings of the 34th Symposium on the Interface).
#'
#' Manukyan, A. and Ceyhan, E. (2016). Classification of imbalanced data
#' with a geometric digraph family. *Journal of Machine Learning Research*
#' 17(189), 1--40.
#'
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
                           scale = FALSE,
                           progress = getOption("quorvel.progress", interactive()), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "rwcccd")
  data <- check_xy(x, y)
  y <- data$y
  proportion <- check_unit_interval(proportion, "proportion")
  metric <- check_metric(metric, p)
  p <- as.double(p)
  e <- check_share(e, "e")
  scaling <- if (check_flag(scale, "scale")) feature_scaling(data$x)
  x <- apply_scaling(data$x, scaling)
  progress <- isTRUE(progress)

  classes <- levels(y)
  columns <- canonical_columns(x)
  xc <- x[, columns, drop = FALSE]
  fits <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(y) == k)
    fit <- timed(walk_cover(xc, own, proportion, metric, p), progress,
                 "class %s: %d points, %d centres", classes[k], length(own),
                 function(f) length(f$index))
    # The class's sorted lists are the largest objects of a fit: large ones
    # are collected before the next class builds its own.
    if (as.double(length(own)) * nrow(x) > 2^24) invisible(gc(verbose = FALSE))
    fit$centres <- fit$centres[, order(columns), drop = FALSE]
    fit
  })
  new_fit(fits, classes, list(proportion = proportion, metric = metric, p = p, e = e,
                              columns = columns), x, scaling, call, "rwcccd", extra = "scores")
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

check_share <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value < 0 ||
      value > 1) {
    abort(sprintf("`%s` must be a single number in [0, 1]", name))
  }
  as.double(value)
}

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
  N <- nrow(x)
  n <- length(own)
  m <- N - n
  is_own <- logical(N)
  is_own[own] <- TRUE
  exact_int <- as.double(n) * m * 2 < .Machine$integer.max
  weight <- if (exact_int) c(-n, m) else c(-as.double(n), as.double(m))
  sorted <- sorted_neighbours(x, own, is_own, metric, p, weight)
  w <- sorted$weight
  sorted$weight <- NULL
  zero <- weight[1] * 0L

  # Per row: n times the walk's maximum, the rank where it is first reached
  # and the distance there (the radius).
  best_s <- numeric(n)
  best_rank <- integer(n)
  best_r <- numeric(n)
  refresh <- function(rows) {
    # In blocks of target points, so that the temporaries stay small beside
    # the sorted lists.
    for (part in blocks(length(rows), block_rows(N, "walk"))) {
      at <- rows[part]
      run <- matrixStats::colCumsums(w, cols = at)
      # Within the first group there is no earlier candidate to bound the
      # running sum: its ranks before the group's end are left out.
      at_first <- match(sorted$first_partial[, 2], at)
      if (any(!is.na(at_first))) {
        run[cbind(sorted$first_partial[, 1], at_first)[!is.na(at_first), , drop = FALSE]] <- -Inf
      }
      # The first maximum lies in the first group that reaches it.
      first <- vapply(seq_along(at), function(k) which.max(run[, k]), 0L)
      rank <- sorted$group_end[cbind(first, at)]
      best_s[at] <<- run[cbind(first, seq_along(at))]
      best_rank[at] <<- rank
      best_r[at] <<- row_dist(x[own[at], , drop = FALSE],
                              x[sorted$point[cbind(rank, at)], , drop = FALSE], metric, p)
    }
  }
  refresh(seq_len(n))

  covered <- logical(N)
  removed <- 0L
  chosen <- integer()
  radii <- numeric()
  scores <- numeric()
  covered_after <- integer()
  while (removed < proportion * n) {
    rows <- which(!covered[own])
    if (length(rows) == 0) break
    r <- best_r[rows]
    dm <- sorted$farthest_own[rows]
    t_score <- best_s[rows] / n - ifelse(dm > 0, r * length(rows) / (2 * dm), 0)
    best <- which.max(t_score)
    at <- rows[best]
    chosen <- c(chosen, at)
    radii <- c(radii, r[best])
    scores <- c(scores, t_score[best])
    inside <- which(sorted$rank_of[, at] <= best_rank[at])
    newly <- inside[!covered[inside]]
    covered[newly] <- TRUE
    removed <- removed + sum(is_own[newly])
    covered_after <- c(covered_after, removed)
    w[cbind(as.vector(sorted$rank_of[newly, , drop = FALSE]), rep(seq_len(n), each = length(newly)))] <- zero

    # A walk's maximum stays where it was unless a removed point came at or
    # before it: beyond it, removed target points only lower the walk. A
    # removed other point raises the rest of every walk.
    rows <- which(!covered[own])
    if (length(rows) == 0) next
    if (!all(is_own[newly])) {
      refresh(rows)
    } else {
      ranks <- sorted$rank_of[newly, rows, drop = FALSE]
      stale <- rows[matrixStats::colMins(ranks) <= best_rank[rows]]
      if (length(stale) > 0) refresh(stale)
    }
  }
  list(centres = x[own[chosen], , drop = FALSE], radii = radii, scores = scores,
       index = own[chosen], n = n, cover_proportion = removed / n,
       covered_after = covered_after)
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
  N <- nrow(x)
  n <- length(own)
  weight <- matrix(weights[1] * 0L, N, n)
  point <- matrix(0L, N, n)
  group_end <- matrix(0L, N, n)
  rank_of <- matrix(0L, N, n)
  farthest_own <- numeric(n)
  ranks <- seq_len(N)
  for (rows in blocks(n, block_rows(N * max(1, ncol(x)), "walk"))) {
    d <- direct_distances(x[own[rows], , drop = FALSE], x, metric, p)
    farthest_own[rows] <- matrixStats::rowMaxs(d[, own, drop = FALSE])
    for (k in seq_along(rows)) {
      o <- order(d[k, ], is_own)
      i <- rows[k]
      weight[, i] <- weights[is_own[o] + 1L]
      point[, i] <- o
      ds <- d[k, o]
      last <- c(ds[-1] != ds[-N], TRUE)
      group_end[, i] <- rev(cummin(rev(ifelse(last, ranks, N + 1L))))
      rank_of[o, i] <- ranks
    }
  }
  before <- group_end[1, ] - 1L
  first_partial <- cbind(sequence(before), rep(seq_len(n), before))
  list(weight = weight, point = point, group_end = group_end, rank_of = rank_of,
       first_partial = first_partial, farthest_own = farthest_own)
}
