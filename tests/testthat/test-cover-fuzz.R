# Random R objects of every type and shape for each argument of the routine:
# every call must return a well-formed result or raise an R error.

random_values <- function(type, len) {
  switch(type,
         double = sample(c(runif(len, -2, 5), NaN, NA, Inf, -Inf), len, replace = TRUE),
         integer = sample(c(-3:10, NA_integer_), len, replace = TRUE),
         logical = sample(c(TRUE, FALSE, NA), len, replace = TRUE),
         complex = complex(real = runif(len, -1, 4), imaginary = runif(len)),
         raw = as.raw(sample(0:255, len, replace = TRUE)),
         character = sample(c("a", "1", "", NA), len, replace = TRUE))
}

random_object <- function() {
  kind <- sample(c("null", "list", "data.frame", "vector", "matrix", "array", "function"), 1,
                 prob = c(1, 1, 1, 4, 6, 1, 0.5))
  type <- sample(c("double", "integer", "logical", "complex", "raw", "character"), 1,
                 prob = c(6, 2, 1, 1, 1, 1))
  len <- sample(c(0:9, 40, 400), 1)
  switch(kind,
         null = NULL,
         list = as.list(random_values(type, len)),
         data.frame = as.data.frame(matrix(random_values(type, 4), 2)),
         vector = random_values(type, len),
         matrix = {
           nr <- sample(0:8, 1)
           nc <- sample(0:10, 1)
           matrix(random_values(type, nr * nc), nr, nc)
         },
         array = array(random_values(type, 8), c(2, 2, 2)),
         "function" = mean)
}

well_formed <- function(res, d) {
  n <- nrow(d)
  is.list(res) && identical(names(res), c("i_dominant", "cover_proportion")) &&
    valid_centres(res$i_dominant, n) && valid_proportion(res$cover_proportion, n)
}

valid_centres <- function(i, n) is.integer(i) && length(i) <= n && all(i >= 1 & i <= n)

valid_proportion <- function(q, n) {
  is.double(q) && length(q) == 1 && (n == 0 || (q >= 0 && q <= 1))
}

test_that("random arguments give a well-formed result or an R error", {
  set.seed(99)
  outcomes <- c(result = 0, error = 0)
  for (trial in 1:1500) {
    args <- list(random_object(), random_object(), random_object())
    # A valid matrix half of the time, so that the computation itself is hit.
    if (runif(1) < 0.5) args[[2]] <- matrix(random_values("double", 36), 6, 6)
    if (runif(1) < 0.5) args[[1]] <- sample(c(-1, 0, 2.5, 6, 100, NA), 1)
    res <- tryCatch(suppressWarnings(do.call(cover, args)), error = function(e) e)
    if (inherits(res, "error")) {
      outcomes["error"] <- outcomes["error"] + 1
      expect_true(nzchar(conditionMessage(res)))
    } else {
      outcomes["result"] <- outcomes["result"] + 1
      expect_true(well_formed(res, args[[2]]), info = paste("trial", trial))
    }
  }
  # Both paths are exercised.
  expect_gt(outcomes[["result"]], 150)
  expect_gt(outcomes[["error"]], 150)
})
