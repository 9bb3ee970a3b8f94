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
#' @concept fitting
#' @export
rwcccd <- function(x, ...) UseMethod("rwcccd")

#' @rdname rwcccd
#' @export
rwcccd.default <- function(x, y, proportion = 1, metric = "euclidean", p = 2, e = 0,
                           class_weights = 0, scale = FALSE, feature_weights = "none",
                           progress = getOption("quorvel.progress", interactive()), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "rwcccd")
  method <- cccd_method("rwcccd")
  inputs <- fit_inputs(method, x, y, metric, p, feature_spec(scale, feature_weights), progress,
                       list(proportion = proportion, e = e, gamma = class_weights),
                       peak = fit_estimate(method), what = fit_what(method),
                       advice = ensemble_advice())
  unit <- walk_unit(inputs$x)
  if (unit == 1) return(fit_classes(method, inputs, call))
  inputs$x <- inputs$x / unit
  fit <- fit_classes(method, inputs, call)
  fit$radii <- lapply(fit$radii, `*`, unit)
  fit$centres <- lapply(fit$centres, `*`, unit)
  fit
}

# The walk's bounds multiply distances by counts, which overflows for values
# near the largest double. Such data are walked in units of a power of two,
# which divides them exactly (and leaves every decision as it was) as long
# as no value becomes subnormal; the caller gives radii and centres back in
# the data's units. Else 1, or an error for data that no unit keeps exact.
walk_unit <- function(x, name = "x") {
  largest <- max(abs(x), na.rm = TRUE)
  if (!is.finite(largest) || largest <= 2^960) return(1)
  unit <- 2^(ceiling(log2(largest)) - 960)
  smallest <- min(abs(x[x != 0]), na.rm = TRUE)
  if (smallest / unit < .Machine$double.xmin) {
    abort(sprintf(paste("`%s` holds values from %s to %s, too far apart in magnitude for",
                        "RW-CCCD's distances to stay exact; give `scale = TRUE` or rescale",
                        "the features"), name, format(smallest, digits = 3),
                  format(largest, digits = 3)))
  }
  unit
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
      # Among equals, the smaller e: the plain scaled distance.
      method_param("e", share_range, c(0, 0.25, 0.5, 0.75, 1), fitter, tune = c(0, 1),
                   prefer = "smaller", label = "Weight of the ball scores (e)",
                   dials = "walk_weight"),
      proportion_param(fitter),
      gamma_param(fitter)
    ),
    prepare = function(x, y, settings, progress) list(x = x),
    fit_class = rwcccd_class,
    # The four integer matrices of sorted lists, and a block's temporaries
    # (measured: 30 bytes per pair and about 140 MB).
    class_bytes = function(n, n_all) 32 * as.double(n) * n_all + 2^27,
    class_score = rwcccd_scores, fold = rwcccd_fold,
    extra = "scores",
    summary_columns = function(fit, per_class) {
      list(min_score = per_class(fit$scores, min), max_score = per_class(fit$scores, max))
    },
    options = feature_options()
  )
}

#' @rdname tuning_parameters
#' @export
walk_weight <- function(range = cccd_method("rwcccd")$params$e$tune, trans = NULL) {
  dials_parameter(cccd_method("rwcccd")$params$e, range, trans)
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
#
# Each list is cut into blocks of about sqrt(length) ranks, each summed and
# with its largest running sum from its start: the walk's maximum is then
# the best block's, found from the blocks' sums. A pick changes only the
# blocks that held a covered point; they are marked and summed again when
# their walk is next needed. Once covered points are most of the lists, the
# lists are rebuilt without them and without the covered targets' columns.
#
# Most picks cover a few target points that lie within most walks' peaks,
# which are far and score low. Those peaks are kept out of date, by up to
# max(slack) target points, as long as a bound shows that they cannot score
# best (best_walk()).
walk_cover <- function(x, own, proportion, metric, p, slack = c(8L, 32L, 128L)) {
  walk <- walk_start(x, own, metric, p, slack)
  target <- cover_target(proportion, walk$n)
  changed <- seq_len(walk$n)
  repeat {
    if (length(changed) > 0) walk_refresh(walk, changed)
    if (!keep_covering(target, walk$removed)) break
    rows <- which(!walk$covered[own])
    if (length(rows) == 0) break
    changed <- walk_pick(walk, best_walk(walk, rows))
  }
  chosen <- vapply(walk$picks, `[[`, 0L, "at")
  list(centres = x[own[chosen], , drop = FALSE],
       radii = vapply(walk$picks, `[[`, 0, "radius"),
       scores = vapply(walk$picks, `[[`, 0, "score"),
       covered = vapply(walk$picks, `[[`, 0L, "covered"),
       index = own[chosen], n = walk$n, cover_proportion = walk$removed / walk$n)
}

# The state of a walk cover, in an environment, so that the large weight
# matrix `w` is changed in place pick after pick: the sorted lists, the
# walks' weights and block summaries, each target's peak (n times the
# walk's maximum, the rank where it is first reached and the distance
# there, the radius), what is covered and the picks so far.
walk_start <- function(x, own, metric, p, slack = c(8L, 32L, 128L)) {
  walk <- new.env(parent = emptyenv())
  walk$x <- x
  walk$own <- own
  walk$metric <- metric
  walk$p <- p
  # Whether every pair's Euclidean distance takes the plain form.
  walk$plain <- metric == "euclidean" && plain_euclidean(x)
  walk$n <- n <- length(own)
  n_all <- nrow(x)
  walk$is_own <- logical(n_all)
  walk$is_own[own] <- TRUE
  # A running sum is at most n m in size: in integers while twice that fits,
  # which keeps the large weight matrix half the size of doubles.
  m <- n_all - n
  exact_int <- as.double(n) * m * 2 < .Machine$integer.max
  weight <- if (exact_int) c(-n, m) else c(-as.double(n), as.double(m))
  walk$size <- walk_block_size(n_all)
  lists <- sorted_neighbours(x, own, walk$is_own, metric, p, weight, walk$size)
  walk$farthest_own <- lists$farthest_own
  walk$w <- lists$weight
  lists$farthest_own <- lists$weight <- NULL
  # The weights' own zero: a double 0 written into an integer matrix would
  # convert (and copy) the whole matrix.
  walk$zero <- weight[1] * 0L
  walk$weight <- weight
  # Which x row each list entry is, and which list column each target has.
  lists$pts <- seq_len(n_all)
  lists$column <- seq_len(n)
  walk$lists <- lists
  walk$blocks <- walk_blocks(walk$w, walk$size)
  walk$peaks <- list(sum = numeric(n), rank = integer(n), radius = numeric(n),
                     floor = matrix(0, n, length(slack)))
  # Targets whose peaks are out of date, by `lag` and `gain` in the walk's
  # units (see walk_pick() and best_walk()); the lags allowed, in those
  # units; and the weights of a target point (m) and of another point (n).
  walk$stale <- logical(n)
  walk$lag <- numeric(n)
  walk$gain <- numeric(n)
  walk$step <- as.double(weight[2])
  walk$other_step <- -as.double(weight[1])
  walk$slack <- sort(slack) * walk$step
  walk$covered <- logical(n_all)
  walk$removed <- 0L
  walk$picks <- list()
  walk
}

# The peaks of the targets `changed`, from their walks' blocks (those marked
# summed again and kept).
walk_refresh <- function(walk, changed) {
  found <- walk_peaks(walk$w, walk$lists, changed, walk$x, walk$own, walk$metric, walk$p,
                      walk$plain, walk$size, walk$blocks, walk$slack)
  walk$peaks <- update_peaks(walk$peaks, found)
  walk$stale[changed] <- FALSE
  walk$lag[changed] <- 0
  walk$gain[changed] <- 0
  blocks <- take(walk, "blocks")
  blocks$top[found$blocks] <- found$block_top
  blocks$dirty[found$blocks] <- FALSE
  walk$blocks <- blocks
}

# The value of `name` in `env`, its binding there removed: the caller then
# holds the only reference, so that changing it changes it in place instead
# of copying it (an environment's binding would be a second reference).
take <- function(env, name) {
  value <- env[[name]]
  env[[name]] <- NULL
  value
}

# A pick: what its ball holds is covered and leaves every walk; the targets
# whose peaks may have changed are returned.
walk_pick <- function(walk, pick) {
  lists <- walk$lists
  inside <- which(lists$rank_of[, lists$column[pick$at]] <= walk$peaks$rank[pick$at])
  fresh <- inside[!walk$covered[lists$pts[inside]]]
  newly <- lists$pts[fresh]
  walk$covered[newly] <- TRUE
  # A pick's centre, uncovered until now, lies in its own ball; a pick
  # that missed it would be made again and again.
  if (!walk$covered[walk$own[pick$at]]) {
    abort("internal error: a random-walk ball missed its own centre; please report it",
          class = "quorvel_error_internal")
  }
  walk$removed <- walk$removed + sum(walk$is_own[newly])
  walk$picks[[length(walk$picks) + 1]] <- c(pick, covered = walk$removed)
  rows <- which(!walk$covered[walk$own])
  if (length(rows) == 0) return(rows)
  ranks <- lists$rank_of[fresh, , drop = FALSE]
  own_fresh <- walk$is_own[newly]
  refresh <- walk_moved(walk, ranks[own_fresh, lists$column[rows], drop = FALSE],
                        sum(!own_fresh), rows)
  # Once covered points are most of the lists, the lists are rebuilt without
  # them. The walks keep their values at the points left, so the peaks only
  # take their new ranks; the blocks are summed again as they are needed.
  if (2 * sum(!walk$covered) * length(rows) <= length(walk$w)) {
    lists <- drop_covered(lists, !walk$covered[lists$pts], rows, walk$peaks$rank[rows])
    walk$peaks$rank[rows] <- lists$peak_rank
    lists$peak_rank <- NULL
    walk$size <- walk_block_size(nrow(lists$point))
    walk$w <- NULL
    walk$w <- list_weights(lists$point, walk$weight[walk$is_own[lists$pts] + 1L], walk$size,
                           walk$zero)
    walk$lists <- lists
    walk$blocks <- walk_blocks(walk$w, walk$size)
    return(refresh)
  }
  w <- take(walk, "w")
  at_col <- rep(seq_len(ncol(w)), each = length(fresh))
  w[flat_index(as.vector(ranks), at_col, nrow(w))] <- walk$zero
  walk$w <- w
  blocks <- take(walk, "blocks")
  at_block <- flat_index((as.vector(ranks) - 1L) %/% walk$size + 1L, at_col, nrow(blocks$dirty))
  blocks$dirty[at_block] <- TRUE
  # The blocks' sums stay exact, one removed point at a time (two may share
  # a block). A block's best running sum can only have lost by a target
  # point removed, and gained at most n by another point: its old value,
  # plus that, bounds it until it is found again.
  for (i in seq_along(fresh)) {
    at <- at_block[seq.int(i, by = length(fresh), length.out = ncol(w))]
    blocks$sum[at] <- blocks$sum[at] - walk$weight[own_fresh[i] + 1L]
    if (!own_fresh[i]) blocks$top[at] <- blocks$top[at] + walk$other_step
  }
  walk$blocks <- blocks
  refresh
}

# After a pick that removed target points at ranks `own_ranks` (a row per
# point, a column per target of `rows`) and `others` other points: the
# targets whose peaks it may have moved, kept out of date, and those out of
# date by more than the largest slack, returned to be found again now.
#
# A walk's maximum stays where it was unless a removed point came at or
# before it: beyond it, removed target points only lower the walk. A removed
# other point raises the rest of every walk. Such peaks are out of date (see
# best_walk()) by what the walk's value at the old peak lost, m per target
# point removed within it, and by n per other point removed anywhere, which
# is also the most its maximum can have gained.
walk_moved <- function(walk, own_ranks, others, rows) {
  within <- matrixStats::colSums2(own_ranks <= rep(walk$peaks$rank[rows], each = nrow(own_ranks)))
  moved <- within > 0 | others > 0
  rows <- rows[moved]
  lag <- walk$lag
  lag[rows] <- lag[rows] + within[moved] * walk$step + others * walk$other_step
  walk$lag <- lag
  walk$gain[rows] <- walk$gain[rows] + others * walk$other_step
  walk$stale[rows] <- TRUE
  rows[lag[rows] > max(walk$slack)]
}

# The uncovered target point whose ball scores best (the first among
# equals), with its radius and score T = R - r n_u / (2 d_m).
#
# A stale peak (walk_pick()): since it was found, the walk's value there has
# lost at most `lag` (at most the slack s), and its maximum has gained at
# most `gain`. Its new first maximum is where the new walk is at least its
# value at the old peak, so where the old walk was within s of its maximum:
# no nearer than its floor for s, the first rank where the old walk came
# that close. Its score is then at most that of the maximum plus the gain
# at the floor of the least slack at or above its lag; only the stale
# peaks whose bound reaches the best current score are found again.
best_walk <- function(walk, rows) {
  n_u <- length(rows)
  score <- function(at, radius, gain = NULL) {
    dm <- walk$farthest_own[at]
    top <- walk$peaks$sum[at]
    if (!is.null(gain)) top <- top + gain
    top / walk$n - ifelse(dm > 0, radius * n_u / (2 * dm), 0)
  }
  stale <- walk$stale[rows]
  if (any(stale)) {
    exact <- rows[!stale]
    best <- if (length(exact) > 0) max(score(exact, walk$peaks$radius[exact])) else -Inf
    lagging <- rows[stale]
    level <- findInterval(walk$lag[lagging], walk$slack, left.open = TRUE) + 1L
    floor <- walk$peaks$floor[flat_index(lagging, level, walk$n)]
    need <- lagging[score(lagging, floor, walk$gain[lagging]) >= best]
    if (length(need) > 0) walk_refresh(walk, need)
    rows <- rows[!walk$stale[rows]]
  }
  r <- walk$peaks$radius[rows]
  t_score <- score(rows, r)
  best <- which.max(t_score)
  list(at = rows[best], radius = r[best], score = t_score[best])
}

# Ranks per block of a list of n_list: about sqrt(n_list) balances a block's
# rescan (its size) against the sum over the blocks (their number); twice
# that favours the sum over blocks, one vectorised pass over all the lists.
walk_block_size <- function(n_list) max(8L, as.integer(ceiling(2 * sqrt(n_list))))

# The walks' weights of sorted lists `point`, from each point's weight,
# padded with zero weights to whole blocks of `size` ranks.
list_weights <- function(point, weight, size, zero) {
  k <- nrow(point)
  w <- matrix(zero, k + (-k) %% size, ncol(point))
  for (part in blocks(ncol(point), block_rows(k, "walk"))) {
    w[seq_len(k), part] <- weight[point[, part, drop = FALSE]]
  }
  w
}

# Block summaries of the (padded) lists `w` in blocks of `size` ranks: each
# block's sum, kept exact, and its best running sum from its start, an upper
# bound while the block is marked `dirty`, as all are here.
walk_blocks <- function(w, size) {
  nb <- nrow(w) %/% size
  sum <- matrixStats::colSums2(w, dim. = c(size, length(w) %/% size))
  storage.mode(sum) <- typeof(w)
  dim(sum) <- c(nb, ncol(w))
  list(sum = sum, top = matrix(Inf, nb, ncol(w)), dirty = matrix(TRUE, nb, ncol(w)))
}

# For the target points `rows`: n times the walk's maximum (`sum`), the rank
# where it is first reached and the distance there (`radius`), and the
# distances at the floors; and the blocks' best running sums found on the
# way (`blocks`, a block-by-column index, with `block_top`), for the caller
# to keep.
#
# A walk's maximum is at least its value at every block end past its first
# group, and at least each exact block's best. Only the marked blocks whose
# bound reaches that are summed again: the others cannot hold the maximum.
# A floor that falls in a block not summed again is taken at the block's
# first rank, which is no farther than the floor itself, so the bound
# best_walk() makes of it still holds.
walk_peaks <- function(w, lists, rows, x, own, metric, p, plain, size, blocks_of, slack) {
  cols <- lists$column[rows]
  k <- length(cols)
  first_end <- group_end_at(lists, rep(1L, ncol(lists$point)), seq_len(ncol(lists$point)))
  nb <- nrow(blocks_of$sum)
  sums <- blocks_of$sum[, cols, drop = FALSE]
  tops <- blocks_of$top[, cols, drop = FALSE]
  unknown <- blocks_of$dirty[, cols, drop = FALSE]
  before <- matrixStats::colCumsums(sums) - sums
  at_end <- before + sums
  at_end[seq_len(nb) * size < rep(first_end[cols], each = nb)] <- -Inf
  # Each block's best running sum, or its bound where the block is marked.
  best <- before + tops
  least <- pmax(matrixStats::colMaxs(at_end),
                matrixStats::colMaxs(replace(best, which(unknown), -Inf)))
  redo <- which(unknown & best >= rep(least, each = nb))
  blk <- flat_rows(redo, nb)
  at <- cols[flat_cols(redo, nb)]
  fresh <- scan_walk_blocks(w, first_end, blk, at, size)
  best[redo] <- before[redo] + fresh$top
  unknown[redo] <- FALSE
  top <- matrixStats::colMaxs(best)
  # The ranks of the peak, as group ends, and of the floors; then their
  # distances in one pass.
  ranks <- first_reaching(w, first_end, cols, size, before, best, unknown,
                          c(top, rep(top, length(slack)) - rep(slack, each = k)))
  rank <- group_end_at(lists, ranks[seq_len(k)], cols)
  ranks[seq_len(k)] <- rank
  ends <- lists$pts[lists$point[flat_index(ranks, rep(cols, length(slack) + 1L),
                                           nrow(lists$point))]]
  d <- row_dist(x[rep(own[rows], length(slack) + 1L), , drop = FALSE], x[ends, , drop = FALSE],
                metric, p, plain)
  list(rows = rows, sum = top, rank = rank, radius = d[seq_len(k)],
       floor = matrix(d[-seq_len(k)], k), blocks = flat_index(blk, at, nb),
       block_top = fresh$top)
}

# The first rank of each list column `cols` whose running sum reaches
# `goal`, from the columns' block summaries (the running sum before each
# block, and the block's best running sum from there): the first block that
# reaches a value holds the first rank that does. `goal` may hold several
# goals per column (the columns' first goals, then their second, ...), all
# found in one scan. In a block whose best is only bounded (`unknown`), the
# rank given is the block's first. Closures here would keep a reference to
# `w` and make the next pick copy it.
first_reaching <- function(w, first_end, cols, size, before, cand, unknown, goal) {
  j <- rep.int(seq_along(cols), length(goal) %/% length(cols))
  blk <- first_rows_reaching(cand[, j, drop = FALSE], goal)
  at <- flat_index(blk, j, nrow(before))
  rank <- (blk - 1L) * size + 1L
  scan <- which(!unknown[at])
  rank[scan] <- (blk[scan] - 1L) * size +
    scan_walk_blocks(w, first_end, blk[scan], cols[j[scan]], size, goal[scan] - before[at[scan]])$at
  rank
}

# For blocks `blk` of list columns `col` (pairs): each block's largest
# running sum from the block's start, ranks before the end of the
# list's first group (`first_end`) left out, since within that group there
# is no earlier candidate to bound the running sum; with `goal` (one per
# pair), instead the first position in the block where the running sum
# reaches it. The lists are padded with zero weights to whole blocks.
scan_walk_blocks <- function(w, first_end, blk, col, size, goal = NULL) {
  out <- if (is.null(goal)) {
    list(top = numeric(length(blk)))
  } else {
    list(at = integer(length(blk)))
  }
  if (length(blk) == 0) return(out)
  # One block of ranks at a time, over all its columns at once (grouped by
  # a radix order: split() would build a factor).
  ord <- order(blk, method = "radix")
  last <- c(which(diff(blk[ord]) != 0L), length(blk))
  for (g in seq_along(last)) {
    same <- ord[(if (g == 1L) 1L else last[g - 1L] + 1L):last[g]]
    start <- (blk[same[1]] - 1L) * size
    cols <- col[same]
    run <- matrixStats::colCumsums(w, rows = start + seq_len(size), cols = cols)
    early <- which(start + 1L < first_end[cols])
    # As doubles, which can hold the -Inf written below (integer sums
    # cannot); only lists with several points at distance 0 have any.
    if (length(early) > 0) run <- run + 0
    for (k in early) run[seq_len(min(size, first_end[cols[k]] - start - 1L)), k] <- -Inf
    if (is.null(goal)) {
      out$top[same] <- matrixStats::colMaxs(run)
    } else {
      out$at[same] <- first_rows_reaching(run, goal[same])
    }
  }
  out
}

# The row of each column's first entry at least `goal` (exact sums, so at
# a column's maximum it is the first maximum); one pass over the whole
# matrix, which for short columns beats a call per column. Every column
# reaches its goal.
first_rows_reaching <- function(m, goal) {
  hit <- which(m >= rep(goal, each = nrow(m)))
  cols <- flat_cols(hit, nrow(m))
  flat_rows(hit[c(TRUE, cols[-1] != cols[-length(cols)])], nrow(m))
}

# Peaks of all target points, with those of `fresh$rows` replaced.
update_peaks <- function(peaks, fresh) {
  for (field in c("sum", "rank", "radius")) peaks[[field]][fresh$rows] <- fresh[[field]]
  peaks$floor[fresh$rows, ] <- fresh$floor
  peaks
}

# For each target point (a column, so that its list is contiguous), all
# points sorted by distance: the points in that order, the walk's weights in
# that order (`weight`: weights[1] for other points, weights[2] for target
# points), each rank's group end (the last rank of its group of equal
# distances), each point's rank (rank_of, point rows by target columns), and
# the largest distance to an own point. Built in blocks of target points,
# from distances computed directly; each block is sorted in one call. The
# weights are padded with zeros to a whole number of blocks of `size` ranks.
sorted_neighbours <- function(x, own, is_own, metric, p, weights, size = 1L) {
  n_all <- nrow(x)
  n <- length(own)
  weight <- matrix(weights[1] * 0L, n_all + (-n_all) %% size, n)
  point <- matrix(0L, n_all, n)
  # Made at the first tie: until then each rank is its own group end.
  group_end <- NULL
  rank_of <- matrix(0L, n_all, n)
  farthest_own <- numeric(n)
  # The points in their order among equal distances: other points first,
  # each part by row. A stable sort by distance alone then keeps it.
  perm <- c(which(!is_own), which(is_own))
  xp <- x[perm, , drop = FALSE]
  own_part <- seq.int(n_all - n + 1L, length.out = n)
  spread <- NULL
  # The blocks' points are x's own, so what holds for x holds for each.
  plain <- plain_euclidean(x)
  for (rows in blocks(n, block_rows(n_all * max(1, ncol(x)), "walk"))) {
    b <- length(rows)
    # A block's targets are its rows, so that the points' side of the
    # differences is the same for every block of that size.
    if (is.null(spread) || spread$times != b) spread <- spread_columns(xp, b)
    d <- direct_distances(x[own[rows], , drop = FALSE], xp, metric, p, spread, plain)
    farthest_own[rows] <- matrixStats::rowMaxs(d, cols = own_part)
    # By distance, then stably by target: two one-key radix sorts beat one
    # two-key sort.
    o <- sort.list(d, method = "radix")
    o <- o[sort.list((o - 1L) %% b, method = "radix")]
    pts <- perm[flat_cols(o, b)]
    weight[seq_len(n_all), rows] <- weights[is_own[pts] + 1L]
    point[, rows] <- pts
    ends <- group_ends(d[o], n_all)
    if (!is.null(ends)) {
      if (is.null(group_end)) group_end <- matrix(seq_len(n_all), n_all, n)
      group_end[, rows] <- ends
    }
    rank_of[, rows] <- list_ranks(with_rows(pts, n_all))
  }
  list(weight = weight, point = point, group_end = group_end, rank_of = rank_of,
       farthest_own = farthest_own)
}

# For `key` holding columns of k sorted values (as one vector), each rank's
# group end: the last rank of its run of equal keys; NULL when no run has
# more than one, as each rank is then its own. Only the runs need work, and
# continuous data has few.
group_ends <- function(key, k) {
  total <- length(key)
  tied <- which(diff(key) == 0)
  tied <- tied[tied %% k != 0]
  if (length(tied) == 0) return(NULL)
  ends <- rep(seq_len(k), total %/% k)
  # Consecutive tied positions form one run, which ends one after its last.
  run_last <- tied[c(diff(tied) != 1, TRUE)]
  run_of <- cumsum(c(TRUE, diff(tied) != 1))
  ends[tied] <- as.integer((run_last[run_of] %% k) + 1L)
  ends
}

# The group ends of ranks `rank` in list columns `cols`: the ranks
# themselves in lists without equal distances.
group_end_at <- function(lists, rank, cols) {
  if (is.null(lists$group_end)) rank else lists$group_end[flat_index(rank, cols, nrow(lists$point))]
}

# The sorted lists with only the points where `keep` (over the list entries)
# and only the columns of the targets `rows`. Every list holds every point,
# so each column keeps the same number of entries, in their order; and the
# targets' `peak_rank` in the new lists: the number of entries kept up to
# each. A peak's rank is the end of a group
# that keeps the entry where the walk first reaches its maximum (a target
# point, or the list's first group), so the new rank is that group's end.
# Made in blocks of lists, so that the temporaries stay small enough to be
# reused rather than mapped afresh for each.
drop_covered <- function(lists, keep, rows, peak_rank) {
  cols <- lists$column[rows]
  n_all <- nrow(lists$point)
  u <- sum(keep)
  k <- length(cols)
  new_id <- cumsum(keep)
  point <- rank_of <- matrix(0L, u, k)
  group_end <- NULL
  for (part in blocks(k, block_rows(n_all, "walk"))) {
    old <- lists$point[, cols[part], drop = FALSE]
    kept <- keep[old]
    peak_rank[part] <- kept_up_to(kept, n_all, peak_rank[part])
    kept_point <- with_rows(new_id[old[kept]], u)
    point[, part] <- kept_point
    rank_of[, part] <- list_ranks(kept_point)
    if (is.null(lists$group_end)) next
    ends <- group_ends(lists$group_end[, cols[part], drop = FALSE][kept], u)
    if (is.null(ends)) next
    if (is.null(group_end)) group_end <- matrix(seq_len(u), u, k)
    group_end[, part] <- ends
  }
  column <- lists$column
  column[rows] <- seq_along(rows)
  list(point = point, group_end = group_end, rank_of = rank_of, pts = lists$pts[keep],
       column = column, peak_rank = peak_rank)
}

# For each column of `kept` (columns of n logicals, as one vector, a block
# of lists), how many of its first `upto` entries are TRUE, from one running
# count over all.
kept_up_to <- function(kept, n, upto) {
  count <- cumsum(kept)
  at_end <- count[flat_index(upto, seq_along(upto), n)]
  before <- c(0, count[as.double(seq_len(length(upto) - 1L)) * n])
  as.integer(at_end - before)
}

# A vector as a matrix of k rows, shaped by dim<-, which unlike matrix()
# does not copy a vector that nothing else holds.
with_rows <- function(v, k) {
  dim(v) <- c(k, length(v) %/% k)
  v
}

# Each point's rank in each sorted list: the inverse of each column of
# `point` (a permutation of the list's points).
list_ranks <- function(point) {
  k <- nrow(point)
  lists <- ncol(point)
  rank_of <- matrix(0L, k, lists)
  # Flat indices in integers while they fit, which halves what is written.
  offset <- seq.int(0L, by = k, length.out = lists)
  if (as.double(k) * lists > .Machine$integer.max) offset <- as.double(offset)
  at <- point + rep(offset, each = k)
  dim(at) <- NULL
  rank_of[at] <- rep.int(seq_len(k), lists)
  rank_of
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
  # rho is a ratio of distances: both in the walk's units.
  unit <- walk_unit(rbind(train_x, test_x))
  train_x <- train_x[, columns, drop = FALSE] / unit
  test_x <- test_x[, columns, drop = FALSE] / unit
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
