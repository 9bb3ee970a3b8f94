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
  r <- ball_radius(l, u, tau)
  list(catch = catch, reach = r, radii = r, l = l)
}

# The radius of a ball between the farthest closer own point (l) and the
# nearest other point (u).
ball_radius <- function(l, u, tau) if (tau < 1) (1 - tau) * l + tau * u else u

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
    out[cols] <- matrixStats::colMaxs(part)
  }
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
