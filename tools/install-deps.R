# Installs what quorvel needs and this R lacks, from the CRAN repository R is
# configured with, then the package itself from this tree.
#
#   Rscript tools/install-deps.R              # Imports and LinkingTo, then quorvel
#   Rscript tools/install-deps.R --suggests   # also Suggests (tests, vignette)
#   Rscript tools/install-deps.R --frameworks # also the frameworks of the adapters
#   Rscript tools/install-deps.R --ci         # also the tools of CI (lintr, pkgdown)
#   Rscript tools/install-deps.R --bench      # also the benchmarks' data and forests
#   Rscript tools/install-deps.R --no-self    # dependencies only
#   Rscript tools/install-deps.R --lib=DIR    # into DIR instead of the personal library
#   Rscript tools/install-deps.R --dry-run    # only say what would be installed
#   Rscript tools/install-deps.R --suggests --vignettes
#                                             # quorvel built with its vignette
#
# Packages go into the personal library (R_LIBS_USER, created when missing),
# never into R's own libraries, and only packages that no library on the path
# holds, or holds older than a package being installed requires, are
# installed: nothing already installed is upgraded or removed.

args <- commandArgs(trailingOnly = TRUE)
if (!exists("deps_args")) deps_args <- args

repos <- getOption("repos")
if (is.null(repos) || all(repos %in% c("", "@CRAN@"))) {
  stop("no CRAN repository is configured: set options(repos = ...) in your ",
       "Rprofile first", call. = FALSE)
}

lib_arg <- grep("^--lib=", deps_args, value = TRUE)
lib <- if (length(lib_arg) > 0) sub("^--lib=", "", lib_arg[1]) else Sys.getenv("R_LIBS_USER")
if (!nzchar(lib)) stop("R_LIBS_USER is empty: give --lib=DIR", call. = FALSE)
lib <- path.expand(lib)
if (!dir.exists(lib) && !dir.create(lib, recursive = TRUE, showWarnings = FALSE)) {
  stop("cannot create the library ", lib, ": set R_LIBS_USER or give --lib=DIR",
       call. = FALSE)
}
if (file.access(lib, 2) != 0) stop("cannot write to the library ", lib, call. = FALSE)
.libPaths(c(lib, .libPaths()))

# fs, which testthat needs, builds its own copy of libuv instead of looking
# for the system's headers, which many machines lack.
Sys.setenv(USE_BUNDLED_LIBUV = "1")

# The package names of a DESCRIPTION field, without their versions.
package_field <- function(field) {
  value <- read.dcf("DESCRIPTION", fields = field)[1, 1]
  if (is.na(value)) return(character())
  names <- trimws(sub("\\(.*", "", unlist(strsplit(value, ","))))
  setdiff(names[nzchar(names)], "R")
}

# The frameworks (and the benchmarks' random forest) are suggested for the
# adapters' tests, which skip without them: they come only with
# --frameworks, so that the test command stays fast.
frameworks <- package_field("Config/quorvel/frameworks")
wanted <- c(package_field("Imports"), package_field("LinkingTo"))
if (any(c("--suggests", "--frameworks", "--ci") %in% deps_args)) {
  wanted <- c(wanted, setdiff(package_field("Suggests"), frameworks))
}
if ("--frameworks" %in% deps_args) wanted <- c(wanted, frameworks)
if ("--ci" %in% deps_args) wanted <- c(wanted, package_field("Config/quorvel/ci"))
if ("--bench" %in% deps_args) wanted <- c(wanted, package_field("Config/quorvel/bench"))
wanted <- unique(wanted)

# The packages a package needs to be installed and loaded, with the least
# versions it asks for (NA where it names none), from its DESCRIPTION entry
# in `db` (a matrix as available.packages() and installed.packages() give).
needs_of <- function(db, pkg) {
  fields <- db[pkg, intersect(c("Depends", "Imports", "LinkingTo"), colnames(db))]
  parts <- trimws(unlist(strsplit(fields[!is.na(fields)], ",")))
  parts <- parts[nzchar(parts)]
  name <- trimws(sub("\\(.*", "", parts))
  version <- ifelse(grepl(">=?", parts), trimws(sub(".*>=?\\s*([^)]+)\\).*", "\\1", parts)),
                    NA_character_)
  keep <- name != "R"
  stats::setNames(version[keep], name[keep])
}

# What to install: the wanted packages and all they need, each one that no
# library holds, or holds older than something being installed needs. The
# installed packages that stay are followed through their own DESCRIPTION,
# the ones to install through the repository's.
available <- utils::available.packages(repos = repos)
have <- installed.packages(lib.loc = .libPaths())
have <- have[!duplicated(rownames(have)), , drop = FALSE]
base <- rownames(installed.packages(priority = "base"))
own <- needs_of(read.dcf("DESCRIPTION"), 1)
# The versions the wanted Suggests ask for (testthat's, say) count too.
suggested <- read.dcf("DESCRIPTION", fields = "Suggests")
colnames(suggested) <- "Imports"
suggested <- needs_of(suggested, 1)
own <- c(own, suggested[names(suggested) %in% wanted])
least <- as.list(own)
install <- character()
seen <- character()
queue <- c(wanted, names(own))
while (length(queue) > 0) {
  pkg <- queue[1]
  queue <- queue[-1]
  if (pkg %in% c(seen, base)) next
  seen <- c(seen, pkg)
  floor <- least[[pkg]]
  old <- pkg %in% rownames(have) && !is.null(floor) && !is.na(floor) &&
    package_version(have[pkg, "Version"]) < package_version(floor)
  fresh <- !pkg %in% rownames(have) || old
  from <- if (fresh) available else have
  if (!pkg %in% rownames(from)) next
  if (fresh) install <- unique(c(install, pkg))
  deps <- needs_of(from, pkg)
  for (dep in names(deps)) {
    v <- deps[[dep]]
    if (is.na(v)) next
    if (is.null(least[[dep]]) || is.na(least[[dep]]) ||
        package_version(v) > package_version(least[[dep]])) {
      least[[dep]] <- v
      # A package followed already as installed may now be too old.
      if (dep %in% seen && !dep %in% install) seen <- setdiff(seen, dep)
    }
  }
  queue <- c(queue, names(deps))
}
absent <- setdiff(setdiff(seen, base), c(rownames(have), rownames(available)))
if (length(absent) > 0) {
  message("not available from the repository for this R: ", paste(absent, collapse = ", "))
}

if ("--dry-run" %in% deps_args) {
  cat(if (length(install) > 0) paste(install, collapse = " ") else "nothing to install", "\n")
  quit(save = "no")
}
if (length(install) > 0) {
  message("installing into ", lib, ": ", paste(install, collapse = ", "))
  install.packages(install, lib = lib, repos = repos, quiet = TRUE, dependencies = FALSE,
                   Ncpus = max(1L, min(8L, parallel::detectCores(), na.rm = TRUE)))
  # A framework that cannot be built here leaves its adapter's tests to
  # skip; everything else is needed.
  missing <- setdiff(install, rownames(installed.packages(lib.loc = lib)))
  if (length(missing) > 0) message("could not install: ", paste(missing, collapse = ", "))
  needed <- setdiff(setdiff(wanted, frameworks), rownames(installed.packages()))
  if (length(needed) > 0) {
    stop("could not install: ", paste(needed, collapse = ", "), call. = FALSE)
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
