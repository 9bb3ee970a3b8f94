# Runs the test suite against the package as installed from this tree and
# ends with the line "N passed, N failed". Exits non-zero when a test fails.
#
#   Rscript tools/test.R

deps_args <- "--suggests"
source("tools/install-deps.R")  # missing dependencies with Suggests, then this package
source("tools/run-tests.R")
