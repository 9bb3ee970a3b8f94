# The greedy random-walk cover of one class.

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
  found <- walk_peaks(walk, changed)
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

# For the target points `rows` of `walk`: n times the walk's maximum
# (`sum`), the rank where it is first reached and the distance there
# (`radius`), and the distances at the floors; and the blocks' best running
# sums found on the way (`blocks`, a block-by-column index, with
# `block_top`), for the caller to keep.
#
# A walk's maximum is at least its value at every block end past its first
# group, and at least each exact block's best. Only the marked blocks whose
# bound reaches that are summed again: the others cannot hold the maximum.
# A floor that falls in a block not summed again is taken at the block's
# first rank, which is no farther than the floor itself, so the bound
# best_walk() makes of it still holds.
walk_peaks <- function(walk, rows) {
  lists <- walk$lists
  size <- walk$size
  slack <- walk$slack
  blocks_of <- walk$blocks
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
  fresh <- scan_walk_blocks(walk$w, first_end, blk, at, size)
  best[redo] <- before[redo] + fresh$top
  unknown[redo] <- FALSE
  top <- matrixStats::colMaxs(best)
  # The ranks of the peak, as group ends, and of the floors; then their
  # distances in one pass.
  ranks <- first_reaching(walk$w, first_end, cols, size, before, best, unknown,
                          c(top, rep(top, length(slack)) - rep(slack, each = k)))
  rank <- group_end_at(lists, ranks[seq_len(k)], cols)
  ranks[seq_len(k)] <- rank
  ends <- lists$pts[lists$point[flat_index(ranks, rep(cols, length(slack) + 1L),
                                           nrow(lists$point))]]
  x <- walk$x
  d <- row_dist(x[rep(walk$own[rows], length(slack) + 1L), , drop = FALSE],
                x[ends, , drop = FALSE], walk$metric, walk$p, walk$plain)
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
