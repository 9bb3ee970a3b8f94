# Installs the packages quorvel needs that this R lacks, from the CRAN
# repository R is configured with, then the package itself from this tree.
#
#   Rscript tools/install-deps.R              # Imports and LinkingTo, then quorvel
#   Rscript tools/install-deps.R --suggests   # also Suggests (tests, vignette)
#   Rscript tools/install-deps.R --frameworks # also the frameworks of the adapters
#   Rscript tools/install-deps.R --no-self    # dependencies only
#   Rscript tools/install-deps.R --suggests --vignettes
#                                             # quorvel built with its vignette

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
  if (!dir.exists(lib) && !dir.create(lib, recursive = TRUE, showWarnings = FALSE)) {
    stop("cannot write to R's library ", .libPaths()[1], " nor create the personal library ",
         lib, ": set R_LIBS_USER to a directory you can write to", call. = FALSE)
  }
  .libPaths(c(lib, .libPaths()))
}

# fs, which testthat needs, builds its own copy of libuv instead of looking
# for the system's headers, which many machines lack.
Sys.setenv(USE_BUNDLED_LIBUV = "1")

# The frameworks (and the benchmarks' random forest) are suggested for the
# adapters' tests, which skip without them: they are installed only with
# --frameworks, so that the test command stays fast.
package_field <- function(field) {
  value <- read.dcf("DESCRIPTION", fields = field)[1, 1]
  if (is.na(value)) return(character())
  names <- trimws(sub("\\(.*", "", unlist(strsplit(value, ","))))
  names[nzchar(names)]
}
wanted <- unlist(lapply(c("Imports", "LinkingTo",
                          if (any(c("--suggests", "--frameworks") %in% deps_args)) "Suggests"),
                        package_field))
if (!"--frameworks" %in% deps_args) wanted <- setdiff(wanted, package_field("Config/quorvel/frameworks"))
wanted <- setdiff(unique(wanted), c("R", rownames(installed.packages())))
if ("--frameworks" %in% deps_args) {
  # The frameworks need recent versions of their dependencies: those
  # installed older than the repository's (a distribution's, say) are
  # installed again, before them in the library path. R's own base and
  # recommended packages stay as they are.
  frameworks <- package_field("Config/quorvel/frameworks")
  available <- utils::available.packages(repos = repos)
  tree <- unique(c(frameworks, unlist(tools::package_dependencies(frameworks, db = available,
                                                                  recursive = TRUE))))
  have <- installed.packages()
  have <- have[!duplicated(rownames(have)) & is.na(have[, "Priority"]), , drop = FALSE]
  old <- intersect(intersect(tree, rownames(have)), rownames(available))
  old <- old[package_version(have[old, "Version"]) < package_version(available[old, "Version"])]
  wanted <- unique(c(wanted, old))
}

if (length(wanted) > 0) {
  message("installing: ", paste(wanted, collapse = ", "))
  install.packages(wanted, lib = lib, repos = repos, quiet = TRUE,
                   Ncpus = max(1L, min(4L, parallel::detectCores(), na.rm = TRUE)))
  missing <- setdiff(wanted, rownames(installed.packages()))
  if (length(missing) > 0) {
    stop("could not install: ", paste(missing, collapse = ", "), call. = FALSE)
  }
}

r_cmd <- function(...) system2(file.path(R.home("bin"), "R"), c("CMD", ...))
if (!"--no-self" %in% deps_args) {
  source <- "."
  if ("--vignettes" %in% deps_args) {
    # The vignette is built into the tarball, which is then installed.
    build_dir <- tempfile("quorvel-build")
    dir.create(build_dir)
    root <- getwd()
    setwd(build_dir)
    status <- r_cmd("build", shQuote(root))
    setwd(root)
    if (status != 0) stop("R CMD build failed", call. = FALSE)
    source <- list.files(build_dir, "^quorvel_.*[.]tar[.]gz$", full.names = TRUE)
  }
  status <- r_cmd("INSTALL", "--no-multiarch", "--preclean", paste0("--library=", shQuote(lib)),
                  shQuote(source))
  if (status != 0) stop("R CMD INSTALL failed", call. = FALSE)
}
