# The exact Euclidean machinery: a BLAS product of the expanded form
# |a|^2 + |b|^2 - 2 a.b does the bulk of the work, each of its entries comes
# with an error bound, and only the entries whose decision the bound leaves
# open are computed directly (pair_dist()). Every decision is therefore the
# one made on directly computed distances.
#
# The bound. The expansion works on the data shifted by the coordinate-wise
# median and divided by a power of 2, the binary unit at or below the
# largest shifted coordinate, so that every coordinate is below 2 in size:
# no square over- or underflows for ordinary data, and data multiplied by a
# power of 2 give the same normalised copy. For points of squared norms s
# and t in that copy, an expanded squared distance (and its comparison with
# a squared radius r^2) errs by at most beta (s + t + r^2) + floor, where
# * beta = (4 d + 16) u, u = .Machine$double.eps, bounds the rounding of the
#   inner product of d + 2 terms in any summation order, blocked BLAS and
#   FMA included (gamma_{d+2} times the sum of the terms' magnitudes, at most
#   2 (s + t)); of the norms (gamma_d); of the shift (2u per coordinate, so
#   4u (s + t) on d^2); of the direct computation the decision must match
#   (gamma_{d+2} d^2 <= 2 gamma_{d+2} (s + t)); and of r^2 and the square
#   root (a few u r^2). Together this is below (2.5 d + 9) u (s + t + r^2),
#   so the constant leaves a factor of about 1.6 to spare;
# * floor = (4 d + 16) 2^-1074 covers what underflow to subnormal numbers
#   adds in absolute terms: at most one subnormal spacing per operation.
#
# Points far out are bounded apart (far_out()), so that their large norms do
# not widen the bounds of all; its constant tunes speed only.

expansion_error <- function(d) (4 * d + 16) * .Machine$double.eps
expansion_floor <- function(d) (4 * d + 16) * 2^-1074

# The data, shifted and normalised for the expansion (see above). Distances
# are unchanged by a shift; the direct computations use the unshifted data.
expansion_frame <- function(x, shift = median_shift(x), unit = NULL) {
  centred <- by_column(x, shift, `-`)
  if (is.null(unit)) unit <- binary_unit(max(abs(centred), 0))
  xc <- centred / unit
  list(x = x, xc = xc, sq = rowSums(xc^2), shift = shift, unit = unit,
       plain = plain_euclidean(x))
}

median_shift <- function(x) {
  if (nrow(x) > 0) matrixStats::colMedians(x) else numeric(ncol(x))
}

# Which values are far above the rest (points far out): their bounds are
# handled apart, so that they do not widen the bounds of all.
far_out <- function(v) v > 4 * quantile_99(v)

# stats::quantile(v, 0.99, names = FALSE), the same value by the same steps
# (type 7) without its checks, which cost a small fit a tenth of its time.
quantile_99 <- function(v) {
  n <- length(v)
  if (n == 0) return(NA_real_)
  index <- 1 + (n - 1) * 0.99
  lo <- floor(index)
  hi <- ceiling(index)
  v <- sort(v, partial = unique(c(lo, hi)))
  q <- v[lo]
  h <- index - lo
  if (index > lo && v[hi] != q) q <- (1 - h) * q + h * v[hi]
  q
}

# --- Nearest point of another class ----------------------------------------

# For each point, the distance to its nearest point of another class. The
# product of a block gives z = -A + beta s_q for the pair of a row point p
# and a column point q (A the expanded squared distance), so that the lower
# bound of the squared distance, -z - beta s_p - floor, needs no column term;
# a pair is computed directly only when that lower bound does not exceed the
# least upper bound of its point.
nearest_other_euclidean <- function(frame, y) {
  d <- ncol(frame$x)
  s <- frame$sq
  by_class <- class_sweeps(y)
  in_order <- by_class$order
  # The column side of every product, in class order, transposed once so
  # that each block is a plain product (faster than tcrossprod() with
  # reference BLAS). Far out among all points: which ones are bounded apart
  # tunes speed only.
  bound <- list(beta = expansion_error(d), floor = expansion_floor(d))
  context <- list(xc = frame$xc, s = s, bound = bound, far = far_out(s),
                  right_all = rbind(2 * t(frame$xc[in_order, , drop = FALSE]), -1,
                                    -(1 - bound$beta) * s[in_order]))
  jobs <- unlist(lapply(by_class$sweeps, function(sweep) {
    lapply(blocks(length(sweep$own), block_rows(length(sweep$other))), function(rows) {
      list(i = sweep$own[rows], other = sweep$other, from = sweep$from)
    })
  }), recursive = FALSE)
  # Bounds on each point's least squared distance, and the pairs that may be
  # nearest (point, other, lower bound).
  start <- rep(Inf, nrow(frame$x))
  pairs_total <- sum(vapply(by_class$sweeps, function(w) {
    as.double(length(w$own)) * length(w$other)
  }, 0))
  workers <- job_count(length(jobs))
  # Below some 8 million pairs (0.1 s or so), workers cost more than they save.
  if (workers >= 2 && pairs_total >= 2^23) {
    # Each worker's jobs with bounds of their own: every bound is a true one,
    # so with the least of them the pairs kept are all that may be nearest,
    # and the distances found are those of the sequential pass.
    groups <- split(jobs, rep(seq_len(workers), each = ceiling(length(jobs) / workers),
                              length.out = length(jobs)))
    parts <- parallel_lapply(lapply(unname(groups), group_of_jobs, context = context),
                             nearest_group)
    upper <- start
    for (part in parts) upper[part$points] <- pmin(upper[part$points], part$upper)
    found <- lapply(parts, `[[`, "pairs")
  } else {
    part <- nearest_jobs(jobs, context, start)
    upper <- part$upper
    found <- list(part$pairs)
  }
  best <- rep(Inf, nrow(frame$x))
  pairs <- do.call(rbind, found)
  if (is.null(pairs) || nrow(pairs) == 0) return(best)
  pairs <- pairs[pairs[, "lower"] <= upper[pairs[, "point"]], , drop = FALSE]
  dist <- pair_dist(frame$x, frame$x, pairs[, "point"], pairs[, "other"], frame$plain)
  group_min(dist, pairs[, "point"], nrow(frame$x))
}

# A worker's share of the nearest-other pass: its jobs with only the points
# they meet (`points`, renumbered 1..), and of the column side only the
# columns from its first sweep's, so that it carries about its share of the
# data, not all of it.
group_of_jobs <- function(jobs, context) {
  # The jobs' own points first: only they need their coordinates (the
  # others' are in the column side).
  own <- sort(unique(unlist(lapply(jobs, `[[`, "i"))))
  points <- c(own, setdiff(sort(unique(unlist(lapply(jobs, `[[`, "other")))), own))
  local <- integer(length(context$s))
  local[points] <- seq_along(points)
  from <- min(vapply(jobs, `[[`, 0, "from"))
  list(points = points,
       jobs = lapply(jobs, function(job) {
         list(i = local[job$i], other = local[job$other], from = job$from - from + 1)
       }),
       context = list(xc = context$xc[own, , drop = FALSE], s = context$s[points],
                      bound = context$bound, far = context$far[points],
                      right_all = context$right_all[, from:ncol(context$right_all), drop = FALSE]))
}

# nearest_jobs() on a worker's share, its bounds and pairs named by the
# points' own numbers.
nearest_group <- function(group) {
  part <- nearest_jobs(group$jobs, group$context, rep(Inf, length(group$points)))
  pairs <- part$pairs
  if (!is.null(pairs)) {
    pairs[, "point"] <- group$points[pairs[, "point"]]
    pairs[, "other"] <- group$points[pairs[, "other"]]
  }
  list(points = group$points, upper = part$upper, pairs = pairs)
}

# The blocks `jobs` of the nearest-other pass in order, each tightening the
# bounds `upper` for the next: the bounds and the pairs that may be nearest.
nearest_jobs <- function(jobs, context, upper) {
  s <- context$s
  found <- list()
  from <- NA
  for (job in jobs) {
    i <- job$i
    # The column side of a sweep, taken once for its blocks.
    if (!identical(job$from, from)) {
      from <- job$from
      right <- context$right_all[, from:ncol(context$right_all), drop = FALSE]
    }
    z <- cbind(context$xc[i, , drop = FALSE], s[i], 1) %*% right
    side <- row_side(z, i, job$other, s, upper, context$bound, context$far[job$other])
    upper <- side$upper
    found[[length(found) + 1]] <- side$pairs
    side <- column_side(z, i, job$other, s, upper, context$bound)
    upper <- side$upper
    found[[length(found) + 1]] <- side$pairs
  }
  list(upper = upper, pairs = do.call(rbind, found))
}

# The block's bounds for its row points `i`: the least upper bound over the
# columns `other` (those `far` out apart), and the pairs whose lower bound
# can still beat it.
row_side <- function(z, i, other, s, upper, bound, far) {
  near_cap <- max(s[other][!far], 0)
  top <- if (all(far)) rep(-Inf, length(i)) else
    matrixStats::rowMaxs(z, cols = if (any(far)) which(!far) else NULL)
  # z holds beta s_q already; the bound adds beta s_q again: hence 2.
  least <- -top + 2 * bound$beta * near_cap
  if (any(far)) {
    far_bound <- rep(2 * bound$beta * s[other][far], each = length(i))
    least <- pmin(least, matrixStats::rowMins(-z[, far, drop = FALSE] + far_bound))
  }
  upper[i] <- pmin(upper[i], least + bound$beta * s[i] + bound$floor)
  hit <- which(z >= -upper[i] - bound$beta * s[i] - bound$floor)
  r <- flat_rows(hit, length(i))
  list(upper = upper,
       pairs = cbind(point = i[r], other = other[flat_cols(hit, length(i))],
                     lower = -z[hit] - bound$beta * s[i[r]] - bound$floor))
}

# The same for the block's column points `other`, whose bounds take the row
# norms as the block's largest.
column_side <- function(z, i, other, s, upper, bound) {
  s_block <- max(s[i])
  least <- -matrixStats::colMaxs(z) + bound$beta * s_block + 2 * bound$beta * s[other]
  upper[other] <- pmin(upper[other], least + bound$floor)
  hit <- which(z >= rep(-upper[other] - bound$beta * s_block - bound$floor, each = length(i)))
  r <- flat_rows(hit, length(i))
  list(upper = upper,
       pairs = cbind(point = other[flat_cols(hit, length(i))], other = i[r],
                     lower = -z[hit] - bound$beta * s[i[r]] - bound$floor))
}

# --- The catch matrix ------------------------------------------------------

# The Euclidean catch matrix holds E[j, i] = (d(i, j)^2 - r_i^2) / 2 in the
# normalised copy, from one BLAS product (reach is 0): ball i catches j when
# E[j, i] < 0. The entries within the bound of 0 are decided on the direct
# distance and set to -Inf (caught) or Inf (not). `radius(l)` gives the
# radii from l, the farthest closer own points. With `margin` (per point,
# see scan_catches()), `near` flags the points whose l may lie within
# rounding of u.
cover_input_euclidean <- function(frame, own, u, radius, need_l, l = NULL, margin = NULL) {
  x <- frame$x[own, , drop = FALSE]
  a <- frame$xc[own, , drop = FALSE]
  s <- frame$sq[own]
  n <- nrow(a)
  # With l known (a fold's other radii), the catches at u are not needed.
  catch <- near <- NULL
  if (is.null(l)) {
    catch <- half_excess(a, s, u / frame$unit)
    found <- scan_catches(catch, x, s, u, frame, need_l, margin = margin)
    l <- found$l
    near <- found$near
  }
  r <- radius(l)
  decide <- u
  # Radii above l catch what u catches; one brought down to l does not.
  if (is.null(catch) || any(radius_below_l(u, l, r))) {
    rm(catch)
    catch <- half_excess(a, s, r / frame$unit)
    found <- scan_catches(catch, x, s, r, frame, FALSE)
    decide <- r
  }
  catch[found$open] <- ifelse(found$caught, -Inf, Inf)
  # A point is at distance 0 from itself: caught exactly when its radius is
  # positive.
  catch[cbind(seq_len(n), seq_len(n))] <- ifelse(decide > 0, -Inf, Inf)
  list(catch = catch, reach = numeric(n), radii = r, l = l, near = near)
}

# With `cols`, only the columns of those points.
half_excess <- function(a, s, r, cols = NULL) {
  if (!is.null(cols)) return(cbind(a, s / 2, 1) %*%
                               rbind(-t(a[cols, , drop = FALSE]), 1, (s[cols] - r[cols]^2) / 2))
  cbind(a, s / 2, 1) %*% rbind(-t(a), 1, (s - r^2) / 2)
}

# The columns of the points `cols` of a decided catch matrix, made again for
# the radii r (in the data's units) and decided as cover_input_euclidean()
# decides them.
recatch_columns <- function(frame, own, r, cols) {
  s <- frame$sq[own]
  excess <- half_excess(frame$xc[own, , drop = FALSE], s, r / frame$unit, cols)
  found <- scan_catches(excess, frame$x[own, , drop = FALSE], s, r, frame, FALSE, cols)
  excess[found$open] <- ifelse(found$caught, -Inf, Inf)
  excess[cbind(cols, seq_along(cols))] <- ifelse(r[cols] > 0, -Inf, Inf)
  excess
}

# One pass over E = (d^2 - r^2) / 2 (`excess`; r the radii of the columns,
# in the data's units). It finds the entries at or below a per-row
# threshold: the caught ones (a few per column) and those whose sign the
# bound leaves open, which are decided on direct distances (`open`, with
# `caught`). With need_l, it also gives l, the largest direct distance below
# r in each column (see farthest_entries()).
#
# The per-entry bound is row_bound[j] + col_bound[i]; the columns with an
# unusually large col_bound (points far out) are scanned apart, so that they
# do not widen the threshold for all. `points` are the points of the
# columns, for a matrix of only some of them (recatch_columns()).
#
# With `margin` (per point, in the units of E), `near` flags the points
# with an entry caught or left open whose bound reaches within the margin
# of 0: elsewhere every own point closer than r is closer by more than it.
scan_catches <- function(excess, x, s, r, frame, need_l, points = seq_len(ncol(excess)),
                         margin = NULL) {
  n <- nrow(excess)
  bound <- catch_bounds(x, s, r, frame)
  out <- list(open = integer(), caught = logical(), l = if (need_l) numeric(n),
              near = if (!is.null(margin)) logical(n))
  if (n == 0) return(out)
  wide <- far_out(bound$col)
  # A scalar threshold compares faster than a recycled one; it serves
  # unless a few rows (points far out) have much larger bounds. The
  # comparison's logical matrix is half the size of the matrix: a large one
  # is taken in blocks of columns, each copied out, so that it stays small.
  cap <- max(bound$col[!wide], 0)
  threshold <- if (any(far_out(bound$row))) bound$row + cap else max(bound$row) + cap
  open <- list()
  caught <- list()
  m <- ncol(excess)
  by <- if (as.double(n) * m <= block_budget[["catch"]]) m else block_rows(n, "catch_part")
  for (at in blocks(m, by)) {
    v <- if (length(at) == m) excess else excess[, at, drop = FALSE]
    cols <- points[at]
    h <- which(v <= threshold)
    at_wide <- wide[cols]
    if (any(at_wide)) {
      h <- h[!at_wide[flat_cols(h, n)]]
      for (k in which(at_wide)) {
        h <- c(h, (k - 1L) * n + which(v[, k] <= bound$row + bound$col[cols[k]]))
      }
    }
    entries <- list(h = h, j = flat_rows(h, n), i = cols[flat_cols(h, n)], value = v[h])
    entries$bound <- bound$row[entries$j] + bound$col[entries$i]
    is_open <- abs(entries$value) <= entries$bound
    direct <- is_open
    if (need_l) direct <- direct | farthest_entries(entries, n, max(bound$row), bound$col)
    d <- pair_dist(x, x, entries$j[direct], entries$i[direct], frame$plain)
    open[[length(open) + 1]] <- h[is_open] + (at[1] - 1) * n
    caught[[length(caught) + 1]] <- d[is_open[direct]] < r[entries$i[is_open]]
    if (need_l) out$l <- farthest_below(out$l, d, entries$i[direct], r)
    if (!is.null(margin)) {
      # A scalar comparison first: the few entries it keeps are tested each
      # on its own bound.
      reach <- max(bound$row) + max(bound$col[cols] + margin[cols])
      maybe <- which(entries$value >= -reach)
      value <- entries$value[maybe]
      bound_of <- entries$bound[maybe]
      hit <- value + bound_of >= -margin[entries$i[maybe]] & value <= bound_of
      out$near[entries$i[maybe[hit]]] <- TRUE
    }
  }
  out$open <- unlist(open)
  out$caught <- unlist(caught)
  out
}

# The bound of entry E[j, i] of a catch matrix (radii r of its columns),
# row[j] + col[i]: the points' part and the columns' (see the bound above).
catch_bounds <- function(x, s, r, frame) {
  beta <- expansion_error(ncol(x))
  list(row = beta * s / 2 + expansion_floor(ncol(x)) / 2,
       col = beta * (s + (r / frame$unit)^2) / 2)
}

# The entries that may be the largest below the radius in their column:
# those whose bounds reach the approximate largest certainly negative entry
# of the column (entries of n rows, by column `i`).
farthest_entries <- function(entries, n, row_cap, col_bound) {
  sure <- entries$value < -entries$bound
  top <- -group_min(-entries$value[sure], entries$i[sure], n)
  sure & entries$value + entries$bound >= top[entries$i] - row_cap - col_bound[entries$i]
}

# l for the points `cols` of a class, from its catch matrix at u as
# cover_input_euclidean() decides it: the same as scan_catches() gives. The
# entries it measures are those the bound left open and caught (now -Inf,
# with each point's own) and the certainly caught ones that
# farthest_entries() picks; without a point's own entry, the column's
# largest of those can only be smaller, and more are picked.
farthest_closer_of <- function(catch, frame, own, u, cols) {
  n <- nrow(catch)
  x <- frame$x[own, , drop = FALSE]
  bound <- catch_bounds(x, frame$sq[own], u, frame)
  part <- catch[, cols, drop = FALSE]
  h <- which(part < 0)
  j <- flat_rows(h, n)
  i <- cols[flat_cols(h, n)]
  value <- part[h]
  open <- value == -Inf
  sure <- list(i = i[!open], value = value[!open],
               bound = bound$row[j[!open]] + bound$col[i[!open]])
  direct <- open
  direct[!open] <- farthest_entries(sure, n, max(bound$row), bound$col)
  d <- pair_dist(x, x, j[direct], i[direct], frame$plain)
  farthest_below(numeric(n), d, i[direct], u)[cols]
}

# l with, per column i, the largest direct distance d below r[i] folded in.
farthest_below <- function(l, d, i, r) {
  closer <- d < r[i]
  if (any(closer)) l <- pmax(l, -group_min(-d[closer], i[closer], length(l)))
  l
}

# --- Scores of new points --------------------------------------------------

# Per row of z, the least d(z, x) / r over the rows x of `centres` (radii r
# > 0), from the frame of z normalised as the centres are. The BLAS product
# gives each scaled squared distance with its bound; per row, only the
# centres whose lower bound does not exceed the least upper bound are scored
# directly. Centres whose radius is tiny against the data's unit, and points
# far out, would overflow the product: they are scored directly throughout.
#
# With `chain` = c, the groups g, g + c, g + 2c, ... each add centres to the
# ones before them (a class's cuts of a cover): only the least over a group
# and those before it is then exact, and a centre needs measuring only when
# it can be within the bound of that, not of its own group's least.
least_scaled_euclidean <- function(z, frame, centres, r, group = rep(1L, nrow(centres)),
                                   k = 1L, chain = NULL) {
  plain <- frame$plain && plain_euclidean(centres)
  out <- matrix(Inf, nrow(z), k)
  tame <- r / frame$unit >= 2^-200
  near <- is.finite(frame$sq) & frame$sq <= 2^400
  if (any(!tame)) {
    out <- least_scaled_direct(z, centres[!tame, , drop = FALSE], r[!tame], group[!tame], k)
  }
  if (any(!near)) {
    out[!near, ] <- least_scaled_direct(z[!near, , drop = FALSE], centres, r, group, k)
  }
  if (!any(tame) || !any(near)) return(out)
  least_scaled_product(z, frame, centres[tame, , drop = FALSE], r[tame], group[tame], k,
                       which(near), plain, out, chain)
}

# The same for the rows `rows_near` of z and centres that the product can
# take, folded into `out`: block by block of rows, the product's candidates
# for each row and group are measured directly.
least_scaled_product <- function(z, frame, centres, r, group, k, rows_near, plain, out,
                                 chain = NULL) {
  size <- block_rows(nrow(centres), "score")
  bounds <- product_bounds(frame, centres, r, group, k, min(size, length(rows_near)))
  for (part in blocks(length(rows_near), size)) {
    rows <- rows_near[part]
    b <- length(rows)
    left <- cbind(frame$xc[rows, , drop = FALSE], frame$sq[rows], 1)
    bound <- outer(bounds$beta * frame$sq[rows] + expansion_floor(ncol(z)), bounds$w_top) +
      rep(bounds$beta * bounds$w_wsx, each = b)
    hit <- product_candidates(left, bounds, bound, group, k, chain)
    scaled <- pair_dist(z, centres, rows[hit$i], hit$j, plain) / r[hit$j]
    out[rows, ] <- pmin(out[rows, ], group_min(scaled, (group[hit$j] - 1L) * b + hit$i, b * k))
  }
  out
}

# The right side of the product (the centres scaled by their squared
# radii) and what bounds its entries. Each entry's bound, w_j (beta (s_i +
# sx_j) + floor), is at most the row's bound_i = max_j w_j (beta s_i +
# floor) + beta max_j w_j sx_j over the centres j of a group, so one
# comparison per block finds every centre that can be nearest in its group:
# those within twice that of the row's least entry in the group. `rows` is
# the most rows a block has.
product_bounds <- function(frame, centres, r, group, k, rows) {
  xc <- by_column(centres, frame$shift, `-`) / frame$unit
  sx <- rowSums(xc^2)
  w <- 1 / (r / frame$unit)^2
  right <- rbind(-2 * t(xc * w), w, sx * w)
  plan <- column_groups(group)
  w_top <- w_wsx <- numeric(k)
  w_top[plan$ids] <- vapply(plan$cols, function(j) max(w[j]), 0)
  w_wsx[plan$ids] <- vapply(plan$cols, function(j) max(w[j] * sx[j]), 0)
  # A few groups take a product each, compared with a recycled threshold;
  # many take one product, compared with a threshold per entry. Short blocks
  # of small groups take one product too: there a group's own calls cost
  # more than a threshold per entry (measured: a member's four cuts for 440
  # held-out points, 0.65 ms with one product against 0.8 ms with one per
  # group, a tie at 4400; a prediction's 2 groups of 5800 centres, 1.0 s
  # with one per group against 1.3 s with one).
  few <- length(plan$ids) <= 16 && as.double(rows) * length(r) >= 2^13 * length(plan$ids)
  list(beta = expansion_error(ncol(centres)), right = right, plan = plan, w_top = w_top,
       w_wsx = w_wsx, few = few,
       right_of = if (few) lapply(plan$cols, function(cols) right[, cols, drop = FALSE]))
}

# The candidates of one block (rows of `left`): per row and group, the
# centres within the row's bound of its least upper bound in the group (its
# least entry plus the bound), as row (`i`) and centre (`j`) numbers. Down
# a chain (see least_scaled_euclidean()), the least upper bound is taken
# over the group and those before it: the true least of the run up to any
# group is within the bound of what the product gives for that run, and a
# later group only lowers it.
product_candidates <- function(left, bounds, bound, group, k, chain = NULL) {
  b <- nrow(left)
  plan <- bounds$plan
  if (!bounds$few) {
    q <- left %*% bounds$right
    upper <- group_row_mins(q, plan, k) + bound
    if (!is.null(chain) && k > chain) {
      for (g in (chain + 1):k) upper[, g] <- pmin(upper[, g], upper[, g - chain])
    }
    hit <- which(q <= (upper + bound)[, group, drop = FALSE])
    return(list(i = flat_rows(hit, b), j = flat_cols(hit, b)))
  }
  i <- j <- list()
  # The groups come in increasing order, so each run's bound is known
  # before its later groups.
  if (!is.null(chain)) upper <- matrix(Inf, b, chain)
  for (g in seq_along(plan$ids)) {
    id <- plan$ids[g]
    q <- left %*% bounds$right_of[[g]]
    least <- matrixStats::rowMins(q) + bound[, id]
    if (!is.null(chain)) {
      run <- (id - 1L) %% chain + 1L
      least <- upper[, run] <- pmin(upper[, run], least)
    }
    hit <- which(q <= least + bound[, id])
    i[[g]] <- flat_rows(hit, b)
    j[[g]] <- plan$cols[[g]][flat_cols(hit, b)]
  }
  list(i = unlist(i), j = unlist(j))
}

# The least value of `value` per group `at` (1..n), Inf for an empty group.
# Each round writes the values below what is held, and only those can still
# be the least: the next round looks at them alone. Groups mostly hold one
# or two candidates, and a round settles at least one more of every group;
# a round on many values keeps about half. Where some are left after four,
# they are written largest first instead, so that the least is written last.
group_min <- function(value, at, n) {
  out <- rep(Inf, n)
  for (round in 1:4) {
    better <- which(value < out[at])
    if (length(better) == 0) return(out)
    value <- value[better]
    at <- at[better]
    out[at] <- value
  }
  o <- order(value, decreasing = TRUE)
  out[at[o]] <- value[o]
  out
}

# The same, every distance computed directly.
least_scaled_direct <- function(z, centres, r, group = rep(1L, nrow(centres)), k = 1L) {
  out <- matrix(Inf, nrow(z), k)
  plan <- column_groups(group)
  for (rows in blocks(nrow(z), block_rows(nrow(centres), "test"))) {
    d <- direct_distances(z[rows, , drop = FALSE], centres, "euclidean", 2)
    out[rows, ] <- group_row_mins(d / rep(r, each = length(rows)), plan, k)
  }
  out
}
