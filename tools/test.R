# Runs the test suite against the package as installed from this tree and
# ends with the line "N passed, N failed". Exits non-zero when a test fails.
#
#   Rscript tools/test.R

source("tools/install-deps.R")  # missing dependencies, then this package

library(testthat)
library(quorvel)

results <- as.data.frame(test_dir("tests/testthat", package = "quorvel",
                                  load_package = "installed",
                                  reporter = "progress", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$passed)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
