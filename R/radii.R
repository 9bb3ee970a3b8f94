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
  found <- scan_catches(catch, x, s, u, beta, need_l)
  l <- found$l
  r <- if (tau < 1) (1 - tau) * l + tau * u else u
  decide <- u
  if (tau < 1 && any(radius_below_l(u, l, r))) {
    rm(catch)
    catch <- half_excess(a, s, r)
    found <- scan_catches(catch, x, s, r, beta, FALSE)
    decide <- r
  }
  catch[found$open] <- ifelse(found$caught, -Inf, Inf)
  # A point is at distance 0 from itself: caught exactly when its radius is
  # positive.
  catch[cbind(seq_len(n), seq_len(n))] <- ifelse(decide > 0, -Inf, Inf)
  list(catch = catch, reach = numeric(n), radii = r, l = l)
}

half_excess <- function(a, s, r) {
  cbind(a, s / 2, 1) %*% rbind(-t(a), 1, (s - r^2) / 2)
}

# One pass over E = (d^2 - r^2) / 2 (r the radii of the columns). It finds
# the entries at or below a per-row threshold: the caught ones (a few per
# column) and those whose sign the bound leaves open, which are decided on
# direct distances (`open`, with `caught`). With need_l, it also gives l,
# the largest direct distance below r in each column: the entries near the
# largest certainly negative one of their column, and the open ones, are
# computed directly for it.
#
# The per-entry bound is row_bound[j] + col_bound[i]; the columns with an
# unusually large col_bound (points far out) are scanned apart, so that they
# do not widen the threshold for all.
scan_catches <- function(e, x, s, r, beta, need_l) {
  n <- nrow(e)
  row_bound <- beta * s / 2
  col_bound <- beta * (s + r^2) / 2
  out <- list(open = integer(), caught = logical(), l = if (need_l) numeric(n))
  if (n == 0) return(out)
  wide <- far_out(col_bound)
  cap <- max(col_bound[!wide], 0)
  open <- list()
  caught <- list()
  # A scalar threshold compares faster than a recycled one; it serves
  # unless a few rows (points far out) have much larger bounds. The
  # comparison's logical matrix is half the size of e: beyond 2^27 entries e
  # is taken in blocks of columns, each copied out, so that it stays small.
  threshold <- if (any(far_out(row_bound))) row_bound + cap else max(row_bound) + cap
  for (cols in blocks(n, if (n^2 <= 2^27) n else max(1L, as.integer(2^25 %/% n)))) {
    v <- if (length(cols) == n) e else e[, cols, drop = FALSE]
    h <- which(v <= threshold)
    at_wide <- wide[cols]
    if (any(at_wide)) {
      h <- h[!at_wide[(h - 1L) %/% n + 1L]]
      for (k in which(at_wide)) {
        h <- c(h, (k - 1L) * n + which(v[, k] <= row_bound + col_bound[cols[k]]))
      }
    }
    j <- (h - 1L) %% n + 1L
    i <- cols[(h - 1L) %/% n + 1L]
    value <- v[h]
    bound <- row_bound[j] + col_bound[i]
    is_open <- abs(value) <= bound
    direct <- is_open
    if (need_l) {
      # The approximate largest certainly negative entry of each column, and
      # every entry whose bounds reach it.
      sure <- value < -bound
      top <- rep(-Inf, n)
      if (any(sure)) {
        m <- tapply(value[sure], i[sure], max)
        top[as.integer(names(m))] <- m
      }
      direct <- direct | (sure & value + bound >= top[i] - max(row_bound) - col_bound[i])
    }
    d <- sqrt(direct_sq(x, x, j[direct], i[direct]))
    open[[length(open) + 1]] <- h[is_open] + (cols[1] - 1) * n
    caught[[length(caught) + 1]] <- d[is_open[direct]] < r[i[is_open]]
    if (need_l) {
      closer <- d < r[i[direct]]
      if (any(closer)) {
        far <- tapply(d[closer], i[direct][closer], max)
        out$l[as.integer(names(far))] <- pmax(out$l[as.integer(names(far))], unname(far))
      }
    }
  }
  out$open <- unlist(open)
  out$caught <- unlist(caught)
  out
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
