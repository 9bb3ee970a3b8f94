# Where distances are computed. Everything works on blocks so that no more
# than one n x n matrix (a class's own distance matrix) is ever held.

metrics <- c("euclidean", "manhattan", "maximum", "minkowski")

# Rows of a block with `other` columns, of about 2 MB: max.col() scans a
# block row by row, which is fast only while the block stays in cache.
block_rows <- function(other) max(1L, as.integer(2^18 %/% max(1, other)))

# Distances between the rows of x and the rows of y, as a nrow(x) x nrow(y)
# matrix, with the metrics of stats::dist(). The operands come from
# as_left() and as_right(), made once and cut into blocks by the caller: for
# the Euclidean distance they carry the squared norms, so that one BLAS
# product gives the distances squared (unclamped: the callers need only a
# few of them, or only their order).
dist_block <- function(x, y, metric, p) {
  if (metric == "euclidean") return(tcrossprod(x, y))
  d <- matrix(0, nrow(x), nrow(y))
  for (k in seq_len(ncol(x))) {
    diff <- abs(outer(x[, k], y[, k], "-"))
    d <- switch(metric,
                manhattan = d + diff,
                maximum = pmax(d, diff),
                minkowski = d + diff^p)
  }
  if (metric == "minkowski") d^(1 / p) else d
}

# The column and the value of each row's largest entry (the first of equals).
row_max <- function(m) {
  j <- max.col(m, ties.method = "first")
  list(col = j, value = m[cbind(seq_len(nrow(m)), j)])
}

as_left <- function(x, metric) {
  if (metric == "euclidean") cbind(x, rowSums(x^2), rep(1, nrow(x))) else x
}

# With `scale`, the Euclidean operand gives squared distances divided by
# scale^2 (every scale > 0).
as_right <- function(y, metric, scale = 1) {
  if (metric == "euclidean") cbind(-2 * y, rep(1, nrow(y)), rowSums(y^2)) / scale^2 else y
}

# Distance from row i of x to row i of y, computed directly (no cancellation:
# equal rows give exactly 0).
row_dist <- function(x, y, metric, p) {
  diff <- abs(x - y)
  switch(metric,
         euclidean = sqrt(rowSums(diff^2)),
         manhattan = rowSums(diff),
         maximum = if (ncol(diff) == 0) numeric(nrow(diff)) else do.call(pmax, as.data.frame(diff)),
         minkowski = rowSums(diff^p)^(1 / p))
}

# For every row of x, the row of its nearest point of another class. Each
# pair of classes is compared once, in blocks: a block's row minima serve the
# first class and its column minima the second.
nearest_other <- function(x, y, metric, p) {
  best <- rep(Inf, nrow(x))
  nearest <- integer(nrow(x))
  left <- as_left(x, metric)
  right <- as_right(x, metric)
  members <- split(seq_len(nrow(x)), y)
  for (c1 in seq_along(members)[-length(members)]) {
    for (c2 in (c1 + 1):length(members)) {
      own <- members[[c1]]
      other <- members[[c2]]
      for (rows in blocks(length(own), block_rows(length(other)))) {
        i <- own[rows]
        z <- -dist_block(left[i, , drop = FALSE], right[other, , drop = FALSE], metric, p)
        # Rows: the points i against `other`; columns: the other way round.
        for (side in list(list(z, i, other), list(t(z), other, i))) {
          m <- row_max(side[[1]])
          points <- side[[2]]
          better <- -m$value < best[points]
          best[points[better]] <- -m$value[better]
          nearest[points[better]] <- side[[3]][m$col[better]]
        }
      }
    }
  }
  nearest
}

# The input of the cover step for the points `own` (row numbers in x) of one
# class comes in two parts: class_catch() gives a matrix `catch` and
# class_radii() the radii and a vector `reach`, such that point i's ball
# catches point j exactly when reach[i] > catch[j, i].
#
# In general catch is the distance matrix and reach the radii. For the
# Euclidean distance, d(i, j)^2 = |a_i|^2 + |a_j|^2 - 2 a_i.a_j, so the test
# r_i > d(i, j) is r_i^2 - |a_i|^2 > |a_j|^2 - 2 a_i.a_j: catch is then one
# symmetric BLAS product and one pass over it in place, the only n x n
# matrix held. Its diagonal is -Inf: a point catches itself exactly when its
# radius is positive, whatever the rounding.
class_catch <- function(x, own, metric, p) {
  a <- x[own, , drop = FALSE]
  n <- nrow(a)
  if (metric == "euclidean") {
    # R reuses the product's memory for the difference: no second n x n.
    catch <- rowSums(a^2) - tcrossprod(sqrt(2) * a)
    catch[cbind(seq_len(n), seq_len(n))] <- -Inf
  } else {
    catch <- matrix(0, n, n)
    for (cols in blocks(n, block_rows(n))) {
      catch[, cols] <- dist_block(a, a[cols, , drop = FALSE], metric, p)
    }
    catch[cbind(seq_len(n), seq_len(n))] <- 0
  }
  catch
}

# The radii r = (1 - tau) l + tau u, with u the distance to the nearest
# point of another class (`nearest` from nearest_other()) and l to the
# farthest own point strictly closer than u (0 if none); and `reach`.
class_radii <- function(catch, x, own, nearest, metric, p, tau) {
  a <- x[own, , drop = FALSE]
  n <- nrow(a)
  # Taken directly rather than from a BLAS product, so that a duplicate in
  # another class gives exactly 0.
  u <- unname(row_dist(a, x[nearest[own], , drop = FALSE], metric, p))
  r <- u
  if (metric == "euclidean") {
    sq <- rowSums(a^2)
    if (tau < 1) {
      l2 <- farthest_within(catch, u^2, function(part, cols) part + rep(sq[cols], each = n))
      r <- (1 - tau) * sqrt(pmax(l2, 0)) + tau * u
    }
    # A radius of 0 catches nothing, exactly.
    reach <- ifelse(r > 0, r^2 - sq, -Inf)
  } else {
    if (tau < 1) r <- (1 - tau) * farthest_within(catch, u, function(part, cols) part) + tau * u
    reach <- r
  }
  list(radii = r, reach = reach)
}

# Per column i of a distance matrix, which `to_dist(block, cols)` makes
# from column blocks of m, the largest entry below limit[i], or 0.
farthest_within <- function(m, limit, to_dist) {
  n <- nrow(m)
  out <- numeric(n)
  for (cols in blocks(n, block_rows(n))) {
    part <- to_dist(m[, cols, drop = FALSE], cols)
    part[cols + (seq_along(cols) - 1) * n] <- 0
    part[part >= rep(limit[cols], each = n)] <- 0
    out[cols] <- row_max(t(part))$value
  }
  out
}

# 1..n in consecutive runs of at most `size`.
blocks <- function(n, size) {
  if (n == 0) return(list())
  starts <- seq(1L, n, by = size)
  lapply(starts, function(s) s:min(n, s + size - 1L))
}
