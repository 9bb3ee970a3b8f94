# Where distances are computed directly. Everything works on blocks so that
# no more than one n x n matrix (a class's own catch matrix) is ever held.
#
# Every decision (which point a ball catches, the nearest point of another
# class, the smallest score) is made on the distances computed here. Two
# properties make those decisions independent of how the data are given:
# * coordinates are summed in a canonical column order (canonical_columns()),
#   so reordering the columns changes no sum and so no tie;
# * the Euclidean distance is computed so that it never leaves the double
#   range and is the same number at every binary scale of the data
#   (euclidean_rows()); the other metrics have that by construction.
# The Euclidean expansion that does the bulk of the work is in euclidean.R.

metrics <- c("euclidean", "manhattan", "maximum", "minkowski")

# Sizes of the blocks the work is cut into, in entries (doubles) unless
# named otherwise. They trade memory for fewer R-level passes, and tune
# speed only: no result depends on them.
block_budget <- c(
  scan = 2^18,       # a block that max.col() and friends scan while it stays in cache
  pairs = 2^16,      # pairs whose differences are formed at once
  test = 2^20,       # test points x centres scored at once
  score = 2^20,      # ... in the Euclidean product, large enough for BLAS to run well
  walk = 2^20,       # the walk's lists: differences of target points x all points, in cache
  sort = 2^17,       # ... or their product's distances, radix-sorted at once (fastest near this)
  catch = 2^27,      # a catch matrix compared in one pass; larger ones by columns
  kept_catch = 2^22, # a class's catch matrix kept for a fold's other radii
  catch_part = 2^25, # ... in parts of this many entries
  samples = 2^25     # the ensemble members' samples sent to workers at once
)

# Rows of a block with `width` columns, within the budget named `what`.
block_rows <- function(width, what = "scan") {
  max(1L, as.integer(block_budget[[what]] %/% max(1, width)))
}

# A canonical order of the columns of x, which depends only on the columns'
# values and not on their positions: by a fixed weighted sum of each column,
# with columns of equal sums ordered by their values row by row. Identical
# columns are interchangeable, so their order among themselves is immaterial.
canonical_columns <- function(x) {
  d <- ncol(x)
  if (d < 2 || nrow(x) == 0) return(seq_len(d))
  # colSums() sums each column on its own, in row order: a column's key does
  # not depend on where it stands. The binary unit keeps the sums finite;
  # the row weights sqrt(i + 0.5) are irrational and distinct (no i + 0.5 is
  # a square), so distinct columns rarely share a key.
  key <- colSums(x / binary_unit(max(abs(x))) * sqrt(seq_len(nrow(x)) + 0.5))
  ord <- order(key, method = "radix")
  same <- c(FALSE, key[ord][-1] == key[ord][-d])
  if (!any(same)) return(ord)
  # Runs of equal keys that are not all one column repeated: ordered by
  # their values row by row.
  run <- cumsum(!same)
  for (r in unique(run[same])) {
    at <- which(run == r)
    cols <- ord[at]
    if (sum(!duplicated(lapply(cols, function(k) x[, k]))) == 1) next
    keys <- lapply(seq_len(nrow(x)), function(i) x[i, cols])
    ord[at] <- cols[do.call(order, c(keys, list(method = "radix")))]
  }
  ord
}

# Whether the plain sqrt(sum(diff^2)) of points with coordinates `values`
# equals euclidean_rows()' scaled form: every nonzero difference then lies
# between 2^-452 and 2^401, so every square is a normal double.
plain_euclidean <- function(...) {
  a <- abs(c(...))
  all(a == 0 | (a >= 2^-400 & a <= 2^400))
}

# The power of 2 at or below each positive v (1 for 0): scaling by it is
# exact. log2() rounds up just below a power of 2 (to 1024 for the largest
# double, whose unit would be Inf): such exponents are taken one lower.
binary_unit <- function(v) {
  e <- floor(log2(v))
  ifelse(v > 0, 2^(e - (2^e > v)), 1)
}

# A power of 2 to divide x by before its squares and cross-products, so
# that values near the largest double keep them finite: binary_unit() of the
# largest |value| beyond 2^500, and 1 below, so that other data are worked
# on exactly as they are.
overflow_unit <- function(x) {
  largest <- max(abs(x))
  if (largest > 2^500) binary_unit(largest) else 1
}

# Euclidean lengths of the rows of `diff`: M sqrt(sum((diff / M)^2)), with M
# the power of 2 at or below the row's largest |diff|. That never under- or
# overflows and scales exactly with the data; where the squares stay normal
# doubles (`plain`) it equals sqrt(sum(diff^2)) bit for bit, which is then
# computed instead.
euclidean_rows <- function(diff, plain) {
  if (plain) return(sqrt(rowSums(diff^2)))
  m <- binary_unit(matrixStats::rowMaxs(abs(diff)))
  out <- m * sqrt(rowSums((diff / m)^2))
  # An infinite difference (a new point beyond the range of doubles once
  # scaled) is an infinite distance, not Inf / Inf.
  out[is.infinite(m)] <- Inf
  out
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
# decision is made on; `plain` as for pair_dist(), for a caller that knows it.
row_dist <- function(x, y, metric, p, plain = plain_euclidean(x, y)) {
  if (metric == "euclidean") return(euclidean_rows(x - y, plain))
  diff <- abs(x - y)
  top <- if (ncol(diff) == 0) numeric(nrow(diff)) else do.call(pmax, unname(as.data.frame(diff)))
  if (metric == "maximum") return(top)
  scale <- if (metric == "minkowski") ifelse(top > 0, top, 1) else 1
  d <- numeric(nrow(diff))
  for (k in seq_len(ncol(diff))) {
    d <- d + if (metric == "minkowski") (diff[, k] / scale)^p else diff[, k]
  }
  if (metric == "minkowski") top * d^(1 / p) else d
}

# Euclidean distances between rows a[i] and b[j], for pairs given by index
# vectors, in chunks.
pair_dist <- function(a, b, i, j, plain = plain_euclidean(a, b)) {
  out <- numeric(length(i))
  for (part in blocks(length(i), block_budget[["pairs"]])) {
    out[part] <- euclidean_rows(a[i[part], , drop = FALSE] - b[j[part], , drop = FALSE], plain)
  }
  out
}

# Distances from every row of z to every row of y, as a matrix, computed
# directly: for the Euclidean distance with the differences and the sums of
# pair_dist(), so that both give the same value for a pair.
#
# `spread`, from spread_columns(y, nrow(z)), is y's side of the differences,
# formed once by a caller that meets the same y in many blocks; `plain` as
# for pair_dist().
direct_distances <- function(z, y, metric, p, spread = NULL, plain = plain_euclidean(z, y)) {
  if (metric != "euclidean") return(dist_block(z, y, metric, p))
  # One row per pair and one column per coordinate, the differences taken
  # as pair_dist() takes them; where the plain form holds, squared at once,
  # which is what euclidean_rows() would sum.
  if (is.null(spread)) spread <- spread_columns(y, nrow(z))
  power <- if (plain) 2 else 1
  # vapply() fills its matrix column by column, with no zeros written first.
  diff <- vapply(seq_len(ncol(z)), function(k) (z[, k] - spread$columns[[k]])^power,
                 numeric(nrow(z) * nrow(y)))
  dim(diff) <- c(nrow(z) * nrow(y), ncol(z))
  d <- if (plain) sqrt(rowSums(diff)) else euclidean_rows(diff, FALSE)
  dim(d) <- c(nrow(z), nrow(y))
  d
}

# Each column of y with every entry repeated `times` times, as a list: the
# y side of the differences of a block of `times` rows against y.
spread_columns <- function(y, times) {
  list(times = times,
       columns = lapply(seq_len(ncol(y)), function(k) rep(y[, k], each = times)))
}

# --- Nearest point of another class ----------------------------------------

# For every row of x, the distance to its nearest point of another class.
# Each class meets all the classes after it at once (class_sweeps()), in
# blocks: a block's rows serve the class and its columns the later ones.
nearest_other <- function(frame, y, metric, p) {
  if (metric == "euclidean") return(nearest_other_euclidean(frame, y))
  x <- frame$x
  best <- rep(Inf, nrow(x))
  for (sweep in class_sweeps(y)$sweeps) {
    own <- sweep$own
    other <- sweep$other
    for (rows in blocks(length(own), block_rows(length(other)))) {
      i <- own[rows]
      z <- dist_block(x[i, , drop = FALSE], x[other, , drop = FALSE], metric, p)
      best[i] <- pmin(best[i], matrixStats::rowMins(z))
      best[other] <- pmin(best[other], matrixStats::colMins(z))
    }
  }
  best
}

# Every pair of points of different classes once, in one pass per class
# (not per pair of classes, which for many small classes costs far more in
# calls than in arithmetic): `order`, the points in class order, and
# `sweeps`, each class (`own`) against the points of all later classes
# (`other`, those of `order` from position `from`).
class_sweeps <- function(y) {
  by_class <- split(seq_along(y), y)
  by_class <- by_class[lengths(by_class) > 0]
  in_order <- unlist(by_class, use.names = FALSE)
  ends <- cumsum(lengths(by_class))
  sweeps <- lapply(seq_len(max(0, length(by_class) - 1)), function(a) {
    list(own = by_class[[a]], other = in_order[(ends[a] + 1):length(in_order)],
         from = ends[a] + 1)
  })
  list(order = in_order, sweeps = sweeps)
}

# The data a fit computes its distances from (its columns in the canonical
# order): for the Euclidean distance, with the normalised copy of the
# expansion.
distance_frame <- function(x, metric) {
  if (metric == "euclidean") expansion_frame(x) else list(x = x)
}
