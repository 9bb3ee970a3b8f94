# Work that may run on a future plan's workers: classes, folds, members.

# lapply(X, FUN, ...) through future.apply when it is installed and the
# plan has workers, so that future::plan() decides where; otherwise plainly
# (a sequential future would only add the search for FUN's globals). An
# error in one element is caught where it happens and raised once here, in
# the caller, with its own class (future would report and relay it itself,
# with a message of its own, from whichever worker met it first).
#
# FUN is a function of the package, closed over what it needs (guarded()),
# and everything else goes as arguments: no search for its globals, which
# took future 0.13 s a call on a run of 0.9 s (multisession, 8 workers).
parallel_lapply <- function(X, FUN, ...) { # nolint: object_name_linter.
  if (plan_workers() < 2) return(lapply(X, FUN, ...))
  out <- future.apply::future_lapply(X, guarded(FUN), ..., future.seed = NULL,
                                     future.chunk.size = chunk_size(length(X)),
                                     future.globals = FALSE, future.packages = "quorvel")
  failed <- vapply(out, inherits, TRUE, "quorvel_failed")
  if (any(failed)) stop(out[[which(failed)[1]]]$error)
  out
}

# The elements per job for n elements: the user's `future.chunk.size` where
# set, else n spread over job_count(n) jobs (future.apply's own default
# makes one job per worker, which on a scheduler's plan of 100 workers is
# 100 scheduler jobs for any work).
chunk_size <- function(n) {
  given <- getOption("future.chunk.size")
  if (!is.null(given)) return(given)
  ceiling(n / job_count(n))
}

# How many jobs n pieces of work run as: one per worker, at most n and at
# most the option `quorvel.jobs`.
job_count <- function(n) {
  most <- getOption("quorvel.jobs", Inf)
  if (!is.numeric(most) || length(most) != 1 || is.na(most) || most < 1) {
    abort("option `quorvel.jobs` must be a number of at least 1", class = "quorvel_error_option")
  }
  as.integer(max(1, min(n, plan_workers(), floor(most))))
}

# FUN with its errors returned instead of raised, and the caller's memory
# budget (options(quorvel.memory)) in force on the worker, whose own checks
# then hold its work to it. Made here, so that what goes to the workers is
# FUN and nothing else of the caller's frame.
guarded <- function(FUN, budget = getOption("quorvel.memory")) { # nolint: object_name_linter.
  force(FUN)
  force(budget)
  function(x, ...) {
    old <- options(quorvel.memory = budget)
    on.exit(options(old))
    tryCatch(FUN(x, ...), error = function(e) structure(list(error = e), class = "quorvel_failed"))
  }
}
