# Small helpers shared across the package.

# 1..n in consecutive runs of at most `size`.
blocks <- function(n, size) {
  if (n == 0) return(list())
  if (n <= size) return(list(seq_len(n)))
  starts <- seq(1L, n, by = size)
  lapply(starts, function(s) s:min(n, s + size - 1L))
}

# Row and column of flat (column-major) indices into a matrix of `n` rows.
flat_rows <- function(hit, n) (hit - 1L) %% n + 1L

flat_cols <- function(hit, n) (hit - 1L) %/% n + 1L

# Flat (column-major) indices of entries (i, j) of a matrix of `n` rows; in
# doubles where they would pass the largest integer.
flat_index <- function(i, j, n) {
  if (length(j) > 0 && as.double(n) * max(j) > .Machine$integer.max) {
    return(i + (as.double(j) - 1) * n)
  }
  i + (j - 1L) * n
}

# op(x[, j], v[j]) for each column j, as sweep(x, 2, v, op) gives it, value
# for value, without sweep()'s array permutations (on a tall matrix 1.5
# times as fast).
by_column <- function(x, v, op) op(x, rep(v, each = nrow(x)))

# `code` evaluated with the random numbers of set.seed(seed), the caller's
# stream left as it was: work that draws inside a fold then gives the same
# result on whichever worker it runs.
with_seed <- function(seed, code) {
  env <- globalenv()
  old <- if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    get(".Random.seed", envir = env, inherits = FALSE)
  }
  on.exit(if (is.null(old)) {
    rm(".Random.seed", envir = env)
  } else {
    assign(".Random.seed", old, envir = env) # nolint: object_name_linter.
  })
  set.seed(seed)
  code
}

# Each row's group of rows with exactly the same values (numbered by first
# appearance), of a data frame or a matrix: grid values are compared as
# numbers, never by how they print.
row_groups <- function(df) {
  if (nrow(df) == 0) return(integer())
  if (ncol(df) == 0) return(rep(1L, nrow(df)))
  columns <- if (is.matrix(df)) lapply(seq_len(ncol(df)), function(j) df[, j]) else as.list(df)
  o <- do.call(order, unname(columns))
  sorted <- as.matrix(df)[o, , drop = FALSE]
  differs <- sorted[-1, , drop = FALSE] != sorted[-nrow(sorted), , drop = FALSE]
  same <- c(FALSE, rowSums(differs) == 0)
  group <- integer(nrow(df))
  group[o] <- cumsum(!same)
  match(group, unique(group))
}

add_to <- function(sum, value) if (is.null(sum)) value else sum + value
