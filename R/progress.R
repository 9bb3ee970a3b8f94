# Progress on long work: classes of a fit, folds of a cross-validation,
# members of an ensemble. Through progressr where it is installed, so that
# users choose how it shows with progressr::handlers() and it reports from
# future's workers too; otherwise as messages. A message comes only for a
# step that took a second or more, so that short fits print nothing.
# `progress = FALSE`, and so options(quorvel.progress = FALSE), turns it all
# off.

# A progressr progressor of `steps` steps when progress is on and a
# progressr handler listens, else NULL (then timed() falls back to
# messages). progressr finishes a progressor when the frame it belongs to
# returns, so it belongs to the caller's frame, which runs the steps.
progress_ticker <- function(steps, progress, envir = parent.frame()) {
  if (!isTRUE(progress) || !progress_listened()) return(NULL)
  progressr::progressor(steps = steps, envir = envir)
}

# Whether progressr's conditions reach a handler: progressr installed and
# enabled, and its handlers global or a with_progress() running. Without
# one, progress conditions would go nowhere and nothing would show.
progress_listened <- function() {
  if (!requireNamespace("progressr", quietly = TRUE)) return(FALSE)
  if (!isTRUE(getOption("progressr.enable", interactive()))) return(FALSE)
  if (isTRUE(progressr::handlers(global = NA))) return(TRUE)
  listeners <- list(progressr::with_progress, progressr::without_progress)
  for (i in seq_len(sys.nframe())) {
    if (any(vapply(listeners, identical, TRUE, sys.function(i)))) return(TRUE)
  }
  FALSE
}

# The value of expr; with progress, a report from fmt and its arguments
# (functions among them are applied to the value) with the time taken: a
# step of `ticker` (`amount` of them), or without one a message when the
# step took a second or more.
timed <- function(expr, progress, fmt, ..., ticker = NULL, amount = 1) {
  if (!isTRUE(progress)) return(expr)
  started <- proc.time()[["elapsed"]]
  value <- expr
  took <- proc.time()[["elapsed"]] - started
  args <- lapply(list(...), function(a) if (is.function(a)) a(value) else a)
  text <- do.call(sprintf, c(paste0(fmt, " (%.1f s)"), args, took))
  if (!is.null(ticker)) {
    ticker(message = text, amount = amount)
  } else if (took >= 1) {
    message(text)
  }
  value
}
