# Installs the packages quorvel needs that this R lacks, from the CRAN
# repository R is configured with, then the package itself from this tree.
#
#   Rscript tools/install-deps.R              # Imports and LinkingTo, then quorvel
#   Rscript tools/install-deps.R --suggests   # also Suggests (tests, vignette)
#   Rscript tools/install-deps.R --no-self    # dependencies only

args <- commandArgs(trailingOnly = TRUE)
if (!exists("deps_args")) deps_args <- args

repos <- getOption("repos")
if (is.null(repos) || all(repos %in% c("", "@CRAN@"))) {
  stop("no CRAN repository is configured: set options(repos = ...) in your ",
       "Rprofile first", call. = FALSE)
}

# A fresh user account cannot write to the site library; use the personal one,
# as install.packages() would offer interactively.
lib <- .libPaths()[1]
if (file.access(lib, 2) != 0) {
  lib <- Sys.getenv("R_LIBS_USER")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
}

fields <- c("Imports", "LinkingTo", if ("--suggests" %in% deps_args) "Suggests")
desc <- read.dcf("DESCRIPTION", fields = fields)
entries <- unlist(strsplit(desc[!is.na(desc)], ","))
wanted <- unique(trimws(sub("\\(.*", "", entries)))
wanted <- setdiff(wanted[nzchar(wanted)], c("R", rownames(installed.packages())))

if (length(wanted) > 0) {
  message("installing: ", paste(wanted, collapse = ", "))
  install.packages(wanted, lib = lib, repos = repos, quiet = TRUE,
                   Ncpus = max(1L, min(4L, parallel::detectCores(), na.rm = TRUE)))
  missing <- setdiff(wanted, rownames(installed.packages()))
  if (length(missing) > 0) {
    stop("could not install: ", paste(missing, collapse = ", "), call. = FALSE)
  }
}

if (!"--no-self" %in% deps_args) {
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-multiarch", "--preclean",
                      paste0("--library=", shQuote(lib)), "."))
  if (status != 0) stop("R CMD INSTALL failed", call. = FALSE)
}
