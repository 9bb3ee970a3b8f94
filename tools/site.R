# Builds the package's website with pkgdown into _site/ (ignored by git and
# by R CMD build): the home page from the README, the reference grouped as
# _pkgdown.yml says, the vignette as an article, NEWS as the changelog.
# Needs pkgdown and pandoc (`Rscript tools/install-deps.R --ci`).
#
#   Rscript tools/site.R

source("tools/local-install.R")
install_here()

build <- function() {
  # The articles and examples run in this process, with the package
  # installed here.
  pkgdown::build_site(".", devel = FALSE, install = FALSE, new_process = FALSE, preview = FALSE)
}

# pkgdown fetches a few scripts of its template from content delivery
# networks and caches them. Where those cannot be reached (a machine that
# reaches only CRAN), the build uses stand-ins from a temporary cache, never
# the user's, so that the site builds with those features inert.
offline <- function(e) {
  message("pkgdown could not fetch its template's scripts (", conditionMessage(e), "); ",
          "building with the inert stand-ins of tools/site-offline")
  cache <- tempfile("pkgdown-cache")
  dir.create(file.path(cache, "R"), recursive = TRUE)
  file.copy("tools/site-offline", file.path(cache, "R"), recursive = TRUE)
  file.rename(file.path(cache, "R", "site-offline"), file.path(cache, "R", "pkgdown"))
  Sys.setenv(R_USER_CACHE_DIR = cache)
  unlink("_site", recursive = TRUE)
  build()
}
fetch_failed <- function(e) grepl("cannot open URL|resolve host", conditionMessage(e))
tryCatch(build(), error = function(e) if (fetch_failed(e)) offline(e) else stop(e))
