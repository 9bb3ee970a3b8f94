test_that("too few columns or radii warn once per failed read, in order", {
  res <- cover_warnings(3, example_d[, 1:2], c(2, 2))
  # Phase 1 reads column start 6 and radius 2 for point 3; the greedy phase
  # then picks point 3 and reads them again.
  expect_identical(res$warnings, rep(c(oob(6, 6), oob(2, 2)), 2))
  expect_identical(res$result, list(i_dominant = c(1L, 3L), cover_proportion = 1))

  res <- cover_warnings(3, example_d, c(2, 2))
  expect_identical(res$warnings, rep(oob(2, 2), 2))
})

test_that("an absent column or radius catches nothing, but its centre covers itself", {
  d <- as.matrix(dist(1:4))
  res <- cover_warnings(4, d[, 1:2], numeric())
  expect_identical(res$result, list(i_dominant = 1:4, cover_proportion = 1))
  expect_identical(res$warnings[1:4], c(oob(0, 0), oob(1, 0), oob(8, 8), oob(2, 0)))
  res <- cover_warnings(4, matrix(numeric(), 4, 0), rep(5, 4))
  expect_identical(res$result$i_dominant, 1:4)
})

test_that("indices past 2^31 are reported exactly", {
  n <- 50000
  count <- 0
  last <- NULL
  res <- withCallingHandlers(cover(0, matrix(0, n, 1), rep(1, n)), warning = function(w) {
    count <<- count + 1
    last <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  expect_identical(count, n - 1)
  expect_identical(last, oob((n - 1) * n, n))
  expect_identical(res$cover_proportion, 0)
})

test_that("a warning turned into a jump leaves the call cleanly", {
  d <- example_d[, 1:2]
  w <- tryCatch(cover(3, d, c(2, 2)), warning = identity)
  expect_s3_class(w, "simpleWarning")
  expect_identical(conditionMessage(w), oob(6, 6))

  op <- options(warn = 2)
  on.exit(options(op), add = TRUE)
  expect_error(cover(3, d, c(2, 2)),
               "(converted from warning) subscript out of bounds (index 6 >= vector size 6)",
               fixed = TRUE)
  # The package stays fully usable.
  expect_identical(cover(3, example_d, c(2, 2, 2)),
                   list(i_dominant = c(1L, 3L), cover_proportion = 1))
})

test_that("repeated jumps out of the call do not grow the process", {
  skip_if_not(file.exists("/proc/self/status"), "needs /proc to read the resident size")
  # A sanitizer holds freed memory back on purpose.
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "memory held by a sanitizer")
  rss_mb <- function() {
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  # Each call holds ~4 MB of working storage when the first warning jumps.
  n <- 3e5
  d <- matrix(0, n, 1)
  r <- rep(1, n)
  jump <- function() tryCatch(cover(n, d, r), warning = function(w) NULL)
  for (i in 1:5) jump()
  gc()
  before <- rss_mb()
  for (i in 1:40) jump()
  gc()
  expect_lt(rss_mb() - before, 40)
})
