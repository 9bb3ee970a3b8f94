# The random walks' sorted neighbour lists: built once per class, cut as
# the cover removes points.

# For each target point (a column, so that its list is contiguous), all
# points sorted by distance: the points in that order, the walk's weights in
# that order (`weight`: weights[1] for other points, weights[2] for target
# points), each rank's group end (the last rank of its group of equal
# distances), each point's rank (rank_of, point rows by target columns), and
# the largest distance to an own point. Built in blocks of target points,
# each sorted in one call, on distances computed directly or, for the
# Euclidean distance, on the BLAS product's (see sorted_by_product()). The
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
  layout <- NULL
  point_weight <- weights[is_own + 1L]
  # The blocks' points are x's own, so what holds for x holds for each.
  plain <- plain_euclidean(x)
  product <- if (metric == "euclidean" && plain && ncol(x) > 0) product_side(xp, own_part)
  # Each target's row in xp.
  in_xp <- integer(n_all)
  in_xp[perm] <- seq_len(n_all)
  by <- if (is.null(product)) block_rows(n_all * max(1, ncol(x)), "walk") else
    block_rows(n_all, "sort")
  for (rows in blocks(n, by)) {
    b <- length(rows)
    if (is.null(layout) || layout$b != b) {
      layout <- block_layout(n_all, b, perm, if (is.null(product)) xp)
    }
    if (is.null(product)) {
      d <- direct_distances(x[own[rows], , drop = FALSE], xp, metric, p, layout$spread, plain)
      farthest_own[rows] <- matrixStats::rowMaxs(d, cols = own_part)
      o <- by_column_order(d, layout$row)
      ends <- group_ends(d[o], n_all)
    } else {
      sorted <- sorted_by_product(product, in_xp[own[rows]], layout$row)
      farthest_own[rows] <- sorted$farthest_own
      o <- sorted$o
      ends <- group_ends_at(sorted$tied, length(o), n_all)
    }
    pts <- layout$point[o]
    weight[seq_len(n_all), rows] <- point_weight[pts]
    point[, rows] <- pts
    if (!is.null(ends)) {
      if (is.null(group_end)) group_end <- matrix(seq_len(n_all), n_all, n)
      group_end[, rows] <- ends
    }
    rank_of[, rows] <- list_ranks(with_rows(pts, n_all), layout$ranks)
  }
  list(weight = weight, point = point, group_end = group_end, rank_of = rank_of,
       farthest_own = farthest_own)
}

# The points' side of the product that sorts the lists (see
# sorted_by_product()): their normalised copy, its squared norms and the
# bound on each entry's error (see euclidean.R), with the rows of the own
# points.
product_side <- function(xp, own_part) {
  frame <- expansion_frame(xp)
  d <- ncol(xp)
  list(frame = frame, right = rbind(-2 * t(frame$xc), frame$sq, 1), own_part = own_part,
       beta = expansion_error(d), floor = expansion_floor(d), top_sq = max(frame$sq))
}

# The lists of the targets at rows `targets` of the points (the side's
# frame$x, x in the lists' order; `row` as for by_column_order()), sorted by
# the product's squared distances A: the order `o` into the block of targets
# x points, the largest direct distance to an own point, and the flat
# positions in o where the next entry is at an equal distance (`tied`). An
# entry's A errs from its direct squared distance by at most e = beta (s_t +
# s_q) + floor, at most E = beta (s_t + max s) + floor along a list, so two
# entries whose direct distances come in the other order, or are equal, are
# within 2 E of each other in A, and so are all the entries A puts between
# them: only the runs of entries whose gaps in A are within 2 E need their
# direct distances, and are sorted again on them (equal ones by the points'
# order, as the direct sort keeps them). Continuous data have few such runs.
sorted_by_product <- function(side, targets, row) {
  frame <- side$frame
  xp <- frame$x
  b <- length(targets)
  n_all <- nrow(xp)
  a <- cbind(frame$xc[targets, , drop = FALSE], 1, frame$sq[targets]) %*% side$right
  slack <- 2 * (side$beta * (frame$sq[targets] + side$top_sq) + side$floor)
  # The farthest own point: the entries within 2 E of the largest A, measured.
  own_part <- side$own_part
  top <- matrixStats::rowMaxs(a, cols = own_part)
  near_top <- which(a[, own_part, drop = FALSE] >= top - slack)
  i <- flat_rows(near_top, b)
  far <- pair_dist(xp, xp, targets[i], own_part[flat_cols(near_top, b)], frame$plain)
  farthest <- -group_min(-far, i, b)
  o <- by_column_order(a, row)
  v <- a[o]
  rm(a)
  # Position k and k + 1 of the same list, within the block's largest 2 E
  # (a wider run only measures more). diff2() makes diff()'s differences
  # without its two copies of the block.
  link <- which(matrixStats::diff2(v) <= max(slack))
  link <- link[link %% n_all != 0]
  tied <- integer()
  if (length(link) > 0) {
    at <- sort(unique(c(link, link + 1L)))
    run <- cumsum(!((at - 1L) %in% link))
    entry <- o[at]
    t_of <- flat_rows(entry, b)
    q_of <- flat_cols(entry, b)
    d <- pair_dist(xp, xp, targets[t_of], q_of, frame$plain)
    again <- order(run, d, q_of, method = "radix")
    o[at] <- entry[again]
    d <- d[again]
    run <- run[again]
    k <- seq_len(length(at) - 1L)
    tied <- at[k][run[k] == run[k + 1L] & d[k] == d[k + 1L]]
  }
  list(o = o, farthest_own = farthest, tied = tied)
}

# The order of a block of lists (b rows of targets, a column per point, as
# one vector) that sorts each target's entries by `key`, the ties in the
# points' order: by key, then stably by target, since two one-key radix
# sorts beat one two-key sort. `row` is each entry's target, from 0.
by_column_order <- function(key, row) {
  o <- sort.list(key, method = "radix")
  o[sort.list(row[o], method = "radix")]
}

# What every block of b lists of n_all points shares, made once per block
# size: each entry's target (from 0) and point (x's row, from xp's `perm`),
# which gathers find faster than division would, and rank_index(); with the
# points `xp` (lists of direct distances), their side of the differences,
# the same for every block of that size since a block's targets are its rows.
block_layout <- function(n_all, b, perm, xp = NULL) {
  list(b = b, row = rep.int(seq_len(b) - 1L, n_all), point = rep(perm, each = b),
       ranks = rank_index(n_all, b), spread = if (!is.null(xp)) spread_columns(xp, b))
}

# For `key` holding columns of k sorted values (as one vector), each rank's
# group end: the last rank of its run of equal keys; NULL when no run has
# more than one, as each rank is then its own. Only the runs need work, and
# continuous data has few.
group_ends <- function(key, k) group_ends_at(which(matrixStats::diff2(key) == 0), length(key), k)

# The same from the positions whose next entry is equal (`tied`), among
# `total` entries in columns of k.
group_ends_at <- function(tied, total, k) {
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
  group_end <- index <- NULL
  for (part in blocks(k, block_rows(n_all, "walk"))) {
    old <- lists$point[, cols[part], drop = FALSE]
    kept <- keep[old]
    peak_rank[part] <- kept_up_to(kept, n_all, peak_rank[part])
    kept_point <- with_rows(new_id[old[kept]], u)
    point[, part] <- kept_point
    if (is.null(index) || index$lists != length(part)) index <- rank_index(u, length(part))
    rank_of[, part] <- list_ranks(kept_point, index)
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
# `point` (a permutation of the list's points), written with `index`, from
# rank_index() for point's shape.
list_ranks <- function(point, index) {
  rank_of <- matrix(0L, index$k, index$lists)
  at <- point + index$offset
  dim(at) <- NULL
  rank_of[at] <- index$rank
  rank_of
}

# What list_ranks() writes with for `lists` lists of k points: each entry's
# column offset and its rank. The same for every block of lists of one
# size, so made once per size: they cost more to make than to use.
rank_index <- function(k, lists) {
  # Flat indices in integers while they fit, which halves what is written.
  offset <- seq.int(0L, by = k, length.out = lists)
  if (as.double(k) * lists > .Machine$integer.max) offset <- as.double(offset)
  list(k = k, lists = lists, offset = rep(offset, each = k), rank = rep.int(seq_len(k), lists))
}
