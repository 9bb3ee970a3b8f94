# Where distances are computed. Everything works on blocks so that no more
# than one n x n matrix (a class's own distance matrix) is ever held.

metrics <- c("euclidean", "manhattan", "maximum", "minkowski")

# Rows of a block of at most about 16 MB, for blocks with `other` columns.
block_rows <- function(other) max(1L, as.integer(2^21 %/% max(1, other)))

# Distances between the rows of x and the rows of y, as a nrow(x) x nrow(y)
# matrix, with the metrics of stats::dist(). Euclidean distances come from one
# BLAS product and, with `squared = TRUE`, stay squared (clamped at 0 later by
# the caller, which may only need a few of them).
dist_block <- function(x, y, metric, p, squared = FALSE) {
  if (metric == "euclidean") {
    d2 <- tcrossprod(cbind(x, rowSums(x^2), 1), cbind(-2 * y, 1, rowSums(y^2)))
    return(if (squared) d2 else sqrt(pmax(d2, 0)))
  }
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

# For the points `own` (row numbers in x) of one class: their n x n distance
# matrix, the distance u to the nearest point of another class and the
# distance l to the farthest own point strictly closer than u (0 if none).
class_geometry <- function(x, own, metric, p, need_l) {
  n <- length(own)
  a <- x[own, , drop = FALSE]
  d <- matrix(0, n, n)
  nearest <- integer(n)
  l <- numeric(n)
  step <- block_rows(nrow(x))
  for (start in seq(1L, n, by = step)) {
    cols <- start:min(n, start + step - 1L)
    # Distances from every point to this block of the class, one per column.
    z <- dist_block(x, a[cols, , drop = FALSE], metric, p, squared = TRUE)
    part <- z[own, , drop = FALSE]
    if (metric == "euclidean") part <- sqrt(pmax(part, 0))
    d[, cols] <- part
    z[own, ] <- Inf
    nearest[cols] <- max.col(-t(z), ties.method = "first")
  }
  d[cbind(seq_len(n), seq_len(n))] <- 0
  u <- unname(row_dist(a, x[nearest, , drop = FALSE], metric, p))
  if (need_l) {
    for (start in seq(1L, n, by = step)) {
      cols <- start:min(n, start + step - 1L)
      part <- d[, cols, drop = FALSE]
      part[part >= rep(u[cols], each = n)] <- 0
      l[cols] <- part[cbind(max.col(t(part), ties.method = "first"), seq_along(cols))]
    }
  }
  list(dist = d, u = u, l = l)
}
