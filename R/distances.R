# Where distances are computed. Everything works on blocks so that no more
# than one n x n matrix (a class's own catch matrix) is ever held.
#
# Every decision (which point a ball catches, the nearest point of another
# class, the smallest score) is made on distances computed directly, as
# sqrt(sum((a - b)^2)) would give them. For the Euclidean distance the bulk
# of the work is a BLAS product of the expanded form |a|^2 + |b|^2 - 2 a.b,
# which is fast but rounds: each entry comes with an error bound, and only
# the entries whose decision the bound leaves open are computed directly.

metrics <- c("euclidean", "manhattan", "maximum", "minkowski")

# Rows of a block with `other` columns, of about 2 MB: max.col() scans a
# block row by row, which is fast only while the block stays in cache.
block_rows <- function(other) max(1L, as.integer(2^18 %/% max(1, other)))

# 1..n in consecutive runs of at most `size`.
blocks <- function(n, size) {
  if (n == 0) return(list())
  starts <- seq(1L, n, by = size)
  lapply(starts, function(s) s:min(n, s + size - 1L))
}

# The column and the value of each row's largest entry (the first of equals).
row_max <- function(m) {
  j <- max.col(m, ties.method = "first")
  list(col = j, value = m[cbind(seq_len(nrow(m)), j)])
}

# Distances between the rows of x and the rows of y, as a nrow(x) x nrow(y)
# matrix, computed directly (no expansion) for the metrics other than the
# Euclidean. Coordinates are summed in column order, as row_dist() does, so
# that both give the same value for the same pair.
dist_block <- function(x, y, metric, p) {
  d <- matrix(0, nrow(x), nrow(y))
  if (metric == "minkowski") {
    # Scaled by the largest coordinate difference, so that |diff|^p neither
    # underflows (large p) nor overflows (large values).
    top <- dist_block(x, y, "maximum", p)
    scale <- ifelse(top > 0, top, 1)
    for (k in seq_len(ncol(x))) d <- d + (abs(outer(x[, k], y[, k], "-")) / scale)^p
    return(top * d^(1 / p))
  }
  for (k in seq_len(ncol(x))) {
    diff <- abs(outer(x[, k], y[, k], "-"))
    d <- if (metric == "maximum") pmax(d, diff) else d + diff
  }
  d
}

# Distance from row i of x to row i of y, computed directly: the value every
# decision is made on.
row_dist <- function(x, y, metric, p) {
  diff <- abs(x - y)
  if (metric == "euclidean") return(sqrt(rowSums(diff^2)))
  top <- if (ncol(diff) == 0) numeric(nrow(diff)) else do.call(pmax, unname(as.data.frame(diff)))
  if (metric == "maximum") return(top)
  scale <- if (metric == "minkowski") ifelse(top > 0, top, 1) else 1
  d <- numeric(nrow(diff))
  for (k in seq_len(ncol(diff))) {
    d <- d + if (metric == "minkowski") (diff[, k] / scale)^p else diff[, k]
  }
  if (metric == "minkowski") top * d^(1 / p) else d
}

# --- The Euclidean expansion and its error bound ---------------------------

# The data, shifted for the expansion: by default by the coordinate-wise
# median, which keeps the squared norms (and so the rounding error) small
# even when a few points lie far away. Distances are unchanged by a shift;
# the direct computations use the unshifted data.
expansion_frame <- function(x, shift = median_shift(x)) {
  xc <- sweep(x, 2, shift)
  list(x = x, xc = xc, sq = rowSums(xc^2), shift = shift)
}

median_shift <- function(x) {
  if (nrow(x) > 0) apply(x, 2, stats::median) else numeric(ncol(x))
}

# The error of an expanded squared distance between points of squared norms
# s and t, relative to s + t (and, in a comparison with a squared radius
# r^2, to s + t + r^2), with d coordinates. It covers the rounding of the
# inner product of d + 2 terms in any order (gamma_{d+2} times the sum of
# the terms' magnitudes, at most 2 (s + t)), of the norms, of the shift, and
# of the direct computation the decision must match (CONTRIBUTING.md gives
# the sum).
expansion_error <- function(d) (4 * d + 16) * .Machine$double.eps

# Which values are far above the rest (points far out): their bounds are
# handled apart, so that they do not widen the bounds of all.
far_out <- function(v) v > 4 * stats::quantile(v, 0.99, names = FALSE)

# Squared distances computed directly between rows a[i] and b[j] of the
# unshifted data, for pairs given by index vectors, in chunks.
direct_sq <- function(a, b, i, j) {
  out <- numeric(length(i))
  for (part in blocks(length(i), 2^16)) {
    diff <- a[i[part], , drop = FALSE] - b[j[part], , drop = FALSE]
    out[part] <- rowSums(diff^2)
  }
  out
}

# Distances from every row of z to every row of `centres`, as a matrix,
# computed directly: for the Euclidean distance with the differences and
# the sums of direct_sq(), so that both give the same value for a pair.
test_distances <- function(z, centres, metric, p) {
  if (metric != "euclidean") return(dist_block(z, centres, metric, p))
  # One row per pair and one column per coordinate, the differences taken
  # as direct_sq() takes them, summed by rowSums() as there.
  diff <- matrix(0, nrow(z) * nrow(centres), ncol(z))
  for (k in seq_len(ncol(z))) diff[, k] <- z[, k] - rep(centres[, k], each = nrow(z))
  matrix(sqrt(rowSums(diff^2)), nrow(z))
}

# --- Nearest point of another class ----------------------------------------

# For every row of x, the distance to its nearest point of another class.
# Each pair of classes is compared once, in blocks: a block's rows serve the
# first class and its columns the second.
nearest_other <- function(frame, y, metric, p) {
  if (metric == "euclidean") return(nearest_other_euclidean(frame, y))
  x <- frame$x
  best <- rep(Inf, nrow(x))
  members <- split(seq_len(nrow(x)), y)
  for (pair in class_pairs(length(members))) {
    own <- members[[pair[1]]]
    other <- members[[pair[2]]]
    for (rows in blocks(length(own), block_rows(length(other)))) {
      i <- own[rows]
      z <- dist_block(x[i, , drop = FALSE], x[other, , drop = FALSE], metric, p)
      best[i] <- pmin(best[i], -row_max(-z)$value)
      best[other] <- pmin(best[other], -row_max(-t(z))$value)
    }
  }
  best
}

class_pairs <- function(k) {
  if (k < 2) return(list())
  pairs <- utils::combn(k, 2)
  lapply(seq_len(ncol(pairs)), function(c) pairs[, c])
}

# The Euclidean version: the BLAS product gives, for each pair, a lower and
# an upper bound on the squared distance; a pair is computed directly only
# when its lower bound does not exceed the least upper bound of its point.
#
# The product is P = -A + beta s_j (A the expanded squared distance, s_j the
# column point's squared norm), so that the lower bound of a pair,
# -P - beta s_i, needs no column term. The upper bound of a row's least
# distance comes from its largest entry, with the columns' norms entering as
# the largest among them; columns of points far out, whose norms would widen
# that for all, are bounded apart.
nearest_other_euclidean <- function(frame, y) {
  x <- frame$x
  xc <- frame$xc
  s <- frame$sq
  beta <- expansion_error(ncol(x))
  upper <- rep(Inf, nrow(x))  # bounds on each point's least squared distance
  found <- list()             # pairs that may be nearest: point, other, lower bound
  # Only pairs that can still beat their point's bound so far are kept.
  keep <- function(point, other, lower) {
    open <- lower <= upper[point]
    found[[length(found) + 1]] <<- list(point = point[open], other = other[open],
                                        lower = lower[open])
  }
  members <- split(seq_len(nrow(x)), y)
  for (pair in class_pairs(length(members))) {
    own <- members[[pair[1]]]
    other <- members[[pair[2]]]
    far <- far_out(s[other])
    near_cap <- max(s[other][!far], 0)
    # Transposed once, so that each block is a plain product (faster than
    # tcrossprod() with reference BLAS).
    right <- rbind(2 * t(xc[other, , drop = FALSE]), -1, -(1 - beta) * s[other])
    for (rows in blocks(length(own), block_rows(length(other)))) {
      i <- own[rows]
      z <- cbind(xc[i, , drop = FALSE], s[i], 1) %*% right

      # Rows: the points i against `other`.
      top <- if (all(far)) rep(-Inf, length(i)) else
        matrixStats::rowMaxs(z, cols = if (any(far)) which(!far) else NULL)
      bound <- -top + 2 * beta * near_cap + beta * s[i]
      if (any(far)) {
        zf <- z[, far, drop = FALSE]
        bound <- pmin(bound, matrixStats::rowMins(-zf + rep(2 * beta * s[other][far], each = length(i))) +
                        beta * s[i])
      }
      upper[i] <- pmin(upper[i], bound)
      hit <- which(z >= -upper[i] - beta * s[i])
      r <- (hit - 1L) %% length(i) + 1L
      keep(i[r], other[(hit - 1L) %/% length(i) + 1L], -z[hit] - beta * s[i[r]])

      # Columns: the points of `other` against the rows of the block, whose
      # norms enter as the block's largest.
      s_block <- max(s[i])
      bound <- -matrixStats::colMaxs(z) + beta * s_block + 2 * beta * s[other]
      upper[other] <- pmin(upper[other], bound)
      hit <- which(z >= rep(-upper[other] - beta * s_block, each = length(i)))
      r <- (hit - 1L) %% length(i) + 1L
      cols <- other[(hit - 1L) %/% length(i) + 1L]
      keep(cols, i[r], -z[hit] - beta * s[i[r]])
    }
  }
  best <- rep(Inf, nrow(x))
  if (length(found) == 0) return(best)
  point <- unlist(lapply(found, `[[`, "point"))
  other <- unlist(lapply(found, `[[`, "other"))
  lower <- unlist(lapply(found, `[[`, "lower"))
  open <- lower <= upper[point]
  point <- point[open]
  d2 <- direct_sq(x, x, point, other[open])
  least <- tapply(d2, point, min)
  best[as.integer(names(least))] <- sqrt(unname(least))
  best
}

# The data a fit computes its distances from: for the Euclidean distance,
# with the shifted copy and squared norms of the expansion.
distance_frame <- function(x, metric) {
  if (metric == "euclidean") expansion_frame(x) else list(x = x)
}
