# The worked example: three points at distances 1, 5 and 3 between points
# 1-2, 1-3 and 2-3.
example_d <- matrix(c(0, 1, 5,
                      1, 0, 3,
                      5, 3, 0), 3)

# The routine as R code calls it, through the registered .Call entry point.
cover <- function(target, d, r) {
  .Call("_quorvel_cover_pcccd_cpp", target, d, r, PACKAGE = "quorvel")
}

# Result and warning texts of a call, with the warnings muffled.
cover_warnings <- function(target, d, r) {
  msgs <- character()
  res <- withCallingHandlers(cover(target, d, r), warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(result = res, warnings = msgs)
}

oob <- function(index, size) {
  sprintf("subscript out of bounds (index %.0f >= vector size %.0f)", index, size)
}

# A plain-R statement of the cover step: catch counts fixed up front, greedy
# picks by largest count (lowest index on ties), covered points at -1, the
# stop test on the count. Absent columns and radii read as NaN.
model_cover <- function(target, d, r) {
  n <- nrow(d)
  warnings <- character()
  column <- function(i) {
    start <- (i - 1) * n
    if (start >= length(d)) {
      warnings <<- c(warnings, oob(start, length(d)))
      return(rep(NaN, n))
    }
    as.double(d)[start + seq_len(n)]
  }
  radius <- function(i) {
    if (i > length(r)) {
      warnings <<- c(warnings, oob(i - 1, length(r)))
      return(NaN)
    }
    as.double(r)[i]
  }

  counts <- integer(n)
  for (i in seq_len(n)) {
    x <- column(i)
    counts[i] <- sum(radius(i) > x, na.rm = TRUE)
  }
  covered <- logical(n)
  dominant <- integer()
  if (isTRUE(as.double(target) > 0)) {
    while (length(dominant) < n) {
      best <- which.max(counts)
      dominant <- c(dominant, best)
      x <- column(best)
      hit <- (radius(best) > x) %in% TRUE
      hit[best] <- TRUE
      new <- hit & !covered
      covered[new] <- TRUE
      counts[new] <- -1L
      if (!(as.double(target) > sum(covered))) break
    }
  }
  list(result = list(i_dominant = dominant, cover_proportion = sum(covered) / n),
       warnings = warnings)
}
