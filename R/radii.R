# The radii of one class's balls and the matrix the cover step reads.
#
# For a point x of the class, u(x) is the distance to the nearest point of
# another class and l(x) the distance to the farthest own point strictly
# closer than u(x) (0 if none); the radius is r = (1 - tau) l + tau u.
# class_cover_input() returns the radii with a matrix `catch` and a vector
# `reach` such that the ball of point i catches point j exactly when
# reach[i] > catch[j, i], which is how the native cover step reads them.

class_cover_input <- function(frame, own, u, metric, p, tau, need_l = tau < 1) {
  if (metric == "euclidean") return(cover_input_euclidean(frame, own, u, tau, need_l))
  a <- frame$x[own, , drop = FALSE]
  n <- nrow(a)
  catch <- matrix(0, n, n)
  for (cols in blocks(n, block_rows(n))) {
    catch[, cols] <- dist_block(a, a[cols, , drop = FALSE], metric, p)
  }
  catch[cbind(seq_len(n), seq_len(n))] <- 0
  l <- if (need_l) farthest_closer(catch, u) else NULL
  r <- if (tau < 1) (1 - tau) * l + tau * u else u
  list(catch = catch, reach = r, radii = r, l = l)
}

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
    out[cols] <- row_max(t(part))$value
  }
  out
}

# The Euclidean catch matrix holds E[j, i] = (d(i, j)^2 - r_i^2) / 2 from one
# BLAS product (reach is 0): ball i catches j when E[j, i] < 0. Each entry is
# within the bound beta (s_i + s_j + r_i^2) / 2 of its value on directly
# computed distances; the entries within that bound of 0 are decided on the
# direct distance and set to -Inf (caught) or Inf (not).
cover_input_euclidean <- function(frame, own, u, tau, need_l) {
  x <- frame$x[own, , drop = FALSE]
  a <- frame$xc[own, , drop = FALSE]
  s <- frame$sq[own]
  n <- nrow(a)
  beta <- expansion_error(ncol(a))
  catch <- half_excess(a, s, u)
  l <- if (need_l) farthest_closer_euclidean(catch, x, s, u, beta) else NULL
  r <- if (tau < 1) (1 - tau) * l + tau * u else u
  decide <- u
  if (tau < 1 && any(radius_below_l(u, l, r))) {
    rm(catch)
    catch <- half_excess(a, s, r)
    decide <- r
  }
  open <- undecided(catch, beta * s / 2, beta * (s + decide^2) / 2)
  j <- (open - 1) %% n + 1
  i <- (open - 1) %/% n + 1
  catch[open] <- ifelse(sqrt(direct_sq(x, x, j, i)) < decide[i], -Inf, Inf)
  # A point is at distance 0 from itself: caught exactly when its radius is
  # positive.
  catch[cbind(seq_len(n), seq_len(n))] <- ifelse(decide > 0, -Inf, Inf)
  list(catch = catch, reach = numeric(n), radii = r, l = l)
}

half_excess <- function(a, s, r) {
  cbind(a, s / 2, 1) %*% rbind(-t(a), 1, (s - r^2) / 2)
}

# Linear indices of the entries e[j, i] within row_bound[j] + col_bound[i]
# of 0. One comparison over the whole matrix with a per-row threshold finds
# them among the entries below it (the caught ones, a few per column); the
# columns with an unusually large bound (points far out) are scanned apart,
# so that they do not widen the threshold for all.
undecided <- function(e, row_bound, col_bound) {
  n <- nrow(e)
  if (n == 0) return(integer())
  wide <- col_bound > 4 * stats::quantile(col_bound, 0.99, names = FALSE)
  cap <- max(col_bound[!wide], 0)
  h <- which(e <= row_bound + cap)
  h <- h[!wide[(h - 1L) %/% n + 1L]]
  for (i in which(wide)) h <- c(h, (i - 1) * n + which(e[, i] <= row_bound + col_bound[i]))
  j <- (h - 1L) %% n + 1L
  i <- (h - 1L) %/% n + 1L
  h[abs(e[h]) <= row_bound[j] + col_bound[i]]
}

# l(x) for the Euclidean distance, from E with r = u: per column, the
# entries certainly below 0 give an approximate largest; the exact largest
# is among those within the bounds of it and those whose sign is open, which
# are computed directly.
farthest_closer_euclidean <- function(e, x, s, u, beta) {
  n <- nrow(e)
  l <- numeric(n)
  row_bound <- beta * s / 2
  col_bound <- beta * (s + u^2) / 2
  for (cols in blocks(n, block_rows(n))) {
    v <- e[, cols, drop = FALSE]
    bound <- outer(row_bound, col_bound[cols], "+")
    inside <- v < -bound
    w <- v
    w[!inside] <- -Inf
    k <- max.col(t(w), ties.method = "first")
    at <- cbind(k, seq_along(cols))
    floor_value <- w[at] - bound[at]
    floor_value[!is.finite(floor_value)] <- -Inf
    maybe <- which((inside & v + bound >= rep(floor_value, each = n)) | abs(v) <= bound)
    if (length(maybe) == 0) next
    j <- (maybe - 1) %% n + 1
    i <- cols[(maybe - 1) %/% n + 1]
    d <- sqrt(direct_sq(x, x, j, i))
    closer <- d < u[i]
    if (any(closer)) {
      far <- tapply(d[closer], i[closer], max)
      idx <- as.integer(names(far))
      l[idx] <- pmax(l[idx], unname(far))
    }
  }
  l
}

# A class whose catch matrix cannot be held fails with R's allocation error
# before the long passes of a fit. Only a large matrix is tried, since
# touching it costs little beside the work that a class of that size needs.
check_room <- function(n) {
  if (n^2 * 8 > 2^31) {
    probe <- raw(n^2 * 8)
    rm(probe)
  }
  invisible()
}
