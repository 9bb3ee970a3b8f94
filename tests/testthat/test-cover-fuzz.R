# Random R objects of every type and shape for each argument of the routine:
# every call must return a well-formed result or raise an R error. The
# calls run in a child R, so that a crash of the native code fails this test
# (with the trial that crashed) instead of ending the whole run.

# The trials' pieces, self-contained so that they can run in another
# process (fuzz_code() writes them out for it).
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

# The outcome of one call, as a line of the log: "result", "malformed", or
# "error" and its message.
outcome_line <- function(res, d) {
  if (inherits(res, "error")) {
    return(paste("error", gsub("[\r\n\t]", " ", conditionMessage(res)), sep = "\t"))
  }
  if (well_formed(res, d)) "result\t" else "malformed\t"
}

# The trials, each call's outcome written to `log` as it goes, so that a
# crash leaves the ones before it.
fuzz_trials <- function(trials, seed, log) {
  set.seed(seed)
  for (trial in seq_len(trials)) {
    args <- list(random_object(), random_object(), random_object())
    # A valid matrix half of the time, so that the computation itself is hit.
    if (runif(1) < 0.5) args[[2]] <- matrix(random_values("double", 36), 6, 6)
    if (runif(1) < 0.5) args[[1]] <- sample(c(-1, 0, 2.5, 6, 100, NA), 1)
    res <- tryCatch(suppressWarnings(.Call("_quorvel_cover_pcccd_cpp", args[[1]], args[[2]],
                                           args[[3]], PACKAGE = "quorvel")),
                    error = function(e) e)
    cat(trial, "\t", outcome_line(res, args[[2]]), "\n", sep = "", file = log, append = TRUE)
  }
}

# A script that runs the trials in a fresh R.
fuzz_code <- function(trials, seed, log) {
  pieces <- c("random_values", "random_object", "well_formed", "valid_centres",
              "valid_proportion", "outcome_line", "fuzz_trials")
  defs <- vapply(pieces, function(name) {
    paste(name, "<-", paste(deparse(get(name)), collapse = "\n"))
  }, "")
  c("library(quorvel)", defs, sprintf("fuzz_trials(%d, %d, %s)", trials, seed, deparse(log)))
}

test_that("random arguments give a well-formed result or an R error", {
  log <- withr::local_tempfile()
  file.create(log)
  # Under the sanitizers or valgrind, in this process, which they watch.
  status <- if (nzchar(Sys.getenv("QUORVEL_SANITIZED"))) {
    fuzz_trials(1500L, 99L, log)
    0L
  } else {
    script <- withr::local_tempfile(fileext = ".R")
    writeLines(fuzz_code(1500L, 99L, log), script)
    system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = FALSE, stderr = "")
  }
  outcomes <- utils::read.delim(log, header = FALSE, quote = "",
                                col.names = c("trial", "outcome", "message"),
                                colClasses = c("integer", "character", "character"))
  expect_identical(status, 0L)
  # A crash ends the child: the trial after the last one recorded.
  expect_identical(nrow(outcomes), 1500L,
                   label = sprintf("trials before the child stopped (at trial %d)",
                                   nrow(outcomes) + 1))
  # Each trial: an R error with a message, or a well-formed result.
  for (k in seq_len(nrow(outcomes))) {
    if (outcomes$outcome[k] == "error") {
      expect_true(nzchar(outcomes$message[k]), info = paste("trial", k))
    } else {
      expect_identical(outcomes$outcome[k], "result", info = paste("trial", k))
    }
  }
  # Both paths are exercised.
  expect_gt(sum(outcomes$outcome == "result"), 150)
  expect_gt(sum(outcomes$outcome == "error"), 150)
})
