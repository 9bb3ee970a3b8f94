# Runs the test files against the quorvel found on the library path and ends
# with the line "N passed, N failed"; exits non-zero when a test fails.
#
#   Rscript tools/run-tests.R [filter]    # filter: a test file pattern

filter <- commandArgs(trailingOnly = TRUE)
filter <- if (length(filter) > 0) filter[1] else NULL

# Run the tests that CRAN would skip (they start worker processes).
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
# A time zone of its own, so that packages asking for it at load (the
# frameworks' dependencies) do not query the system, which fails in
# containers.
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")
library(testthat)
results <- as.data.frame(test_dir("tests/testthat", filter = filter, package = "quorvel",
                                  load_package = "installed", reporter = "summary",
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", sum(results$passed), failed))
quit(save = "no", status = if (failed > 0) 1 else 0)
