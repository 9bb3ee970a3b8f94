# Installs this tree into a new temporary library and puts that library first
# on the path, so that a tool which needs quorvel installed (lintr, pkgdown)
# never depends on what the machine has. Returns the library.
install_here <- function() {
  lib <- tempfile("quorvel-lib")
  dir.create(lib)
  log <- tempfile(fileext = ".log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-test-load",
                      paste0("--library=", shQuote(lib)), "."),
                    stdout = log, stderr = log)
  unlink(Sys.glob(c("src/*.o", "src/*.so")))
  if (status != 0) {
    writeLines(readLines(log))
    stop("R CMD INSTALL failed", call. = FALSE)
  }
  .libPaths(c(lib, .libPaths()))
  invisible(lib)
}
