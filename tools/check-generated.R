# Fails when the committed generated files (man/, NAMESPACE, the Rcpp
# exports) are not what tools/document.R makes of this tree: a roxygen block
# edited without regenerating shows up here, not as a codoc WARNING late in
# R CMD check; so does an argument without its @param, which roxygen
# passes in silence. The tree is regenerated in a temporary copy, so the
# work tree is never written.
#
#   Rscript tools/check-generated.R

copy <- file.path(tempfile("generated-"), "pkg")
dir.create(copy, recursive = TRUE)
files <- setdiff(list.files(".", all.files = FALSE, no.. = TRUE), c("ci-output", "docs", "_site"))
invisible(file.copy(files, copy, recursive = TRUE))

generated <- function(root) {
  paths <- c(file.path("man", list.files(file.path(root, "man"), pattern = "[.]Rd$")),
             "NAMESPACE", "R/RcppExports.R", "src/RcppExports.cpp")
  stats::setNames(lapply(file.path(root, paths), function(f) {
    if (file.exists(f)) readLines(f, warn = FALSE) else character()
  }), paths)
}
before <- generated(copy)
owd <- setwd(copy)
invisible(utils::capture.output(suppressMessages(source("tools/document.R"))))
setwd(owd)
after <- generated(copy)

paths <- union(names(before), names(after))
stale <- paths[!vapply(paths, function(p) identical(before[[p]], after[[p]]), logical(1))]
if (length(stale) > 0) {
  cat("generated files out of date (run Rscript tools/document.R):\n")
  cat(paste0("  ", stale, "\n"), sep = "")
  quit(save = "no", status = 1)
}

# The checks R CMD check makes of the help against the code.
undocumented <- utils::capture.output(print(tools::checkDocFiles(dir = copy)))
mismatched <- utils::capture.output(print(suppressWarnings(tools::codoc(dir = copy))))
if (length(c(undocumented, mismatched)) > 0) {
  cat(undocumented, mismatched, sep = "\n")
  quit(save = "no", status = 1)
}
cat(sprintf("%d generated files current\n", length(paths)))
