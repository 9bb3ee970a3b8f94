# Lints the package's R code with the project's .lintr (line length 100,
# snake_case names, cyclomatic complexity 25) and fails on any lint.
#
#   Rscript tools/lint.R

lints <- lintr::lint_package(".")
if (length(lints) > 0) {
  print(lints)
  cat(sprintf("%d lints\n", length(lints)))
  quit(save = "no", status = 1)
}
cat("no lints\n")
