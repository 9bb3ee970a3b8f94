# Lints the package's R code with the project's .lintr (line length 100,
# snake_case names, cyclomatic complexity 25) and fails on any lint.
#
#   Rscript tools/lint.R
#
# lintr resolves the package's own functions from the installed package, so
# this tree is installed first into a temporary library of its own: the lint
# never depends on what the machine has installed.

source("tools/local-install.R")
install_here()

lints <- lintr::lint_package(".")
if (length(lints) > 0) {
  print(lints)
  cat(sprintf("%d lints\n", length(lints)))
  quit(save = "no", status = 1)
}
cat("no lints\n")
