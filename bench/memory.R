# The memory each path holds at its peak against the package's own
# estimate, made before its first large allocation. Each case runs twice,
# each time in a fresh R: once under options(quorvel.memory = 1), which
# makes the first check fail and say what it estimated (the condition's
# `needed`), and once plainly, with the peak resident set measured above
# the set before the call (Linux: /proc/self/clear_refs resets the peak).
# The rule is an estimate of at least the peak and at most 1.5 times it.
# The peak moves from run to run with the collector's timing (by up to a
# fifth), so it is the largest of `--runs=` runs (default 3), each in its
# own R, and the smallest is shown beside it.
#
#   Rscript bench/memory.R            # every case
#   Rscript bench/memory.R cv ens     # the cases whose names match
#   Rscript bench/memory.R --runs=1   # one run of each peak

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
args <- commandArgs(trailingOnly = TRUE)
runs <- as.integer(sub("^--runs=", "", grep("^--runs=", args, value = TRUE)))
if (length(runs) == 0) runs <- 3L
args <- grep("^--runs=", args, value = TRUE, invert = TRUE)

# Each case: `data`, code that makes the inputs (not measured), and `run`,
# the call measured.
cases <- list(
  "pcccd 2 x 5,000" = list(
    data = quote({ x <- matrix(rnorm(5e4), ncol = 5); y <- rep(c("a", "b"), 5e3) }),
    run = quote(pcccd(x, y))),
  "rwcccd 3,000 + 1,000" = list(
    data = quote({ x <- matrix(rnorm(2e4), ncol = 5); y <- rep(c("a", "b"), c(3e3, 1e3)) }),
    run = quote(rwcccd(x, y))),
  "cv P-CCCD 2 x 5,000, default grid" = list(
    data = quote({ x <- matrix(rnorm(5e4), ncol = 5); y <- rep(c("a", "b"), 5e3) }),
    run = quote(cv_cccd(x, y))),
  "cv P-CCCD 2 x 2,000, saved predictions" = list(
    data = quote({ x <- matrix(rnorm(2e4), ncol = 5); y <- rep(c("a", "b"), 2e3) }),
    run = quote(cv_cccd(x, y, save_predictions = TRUE))),
  "cv RW-CCCD 1,500 + 500" = list(
    data = quote({ x <- matrix(rnorm(1e4), ncol = 5); y <- rep(c("a", "b"), c(1500, 500)) }),
    run = quote(cv_cccd(x, y, method = "rwcccd"))),
  "cv ensemble 20,000 + 1,000, default grid" = list(
    data = quote({ x <- matrix(rnorm(2.1e5), ncol = 10); y <- rep(c("a", "b"), c(2e4, 1e3)) }),
    run = quote(cv_cccd(x, y, method = "ensemble_cccd", sample_size = 100))),
  "cv ensemble 2 x 100,000, members 10" = list(
    data = quote({ x <- matrix(rnorm(2e6), ncol = 10); y <- rep(c("a", "b"), 1e5) }),
    run = quote(cv_cccd(x, y, method = "ensemble_cccd", sample_size = 500,
                        grid = list(members = 10)))),
  "ensemble 2e6 + 1e4" = list(
    data = quote({ x <- matrix(rnorm(2.01e7), ncol = 10); y <- rep(c("a", "b"), c(2e6, 1e4)) }),
    run = quote(ensemble_cccd(x, y))),
  "ensemble cascade 400,000" = list(
    data = quote({ x <- matrix(rnorm(4e6), ncol = 10); y <- rep(c("a", "b"), c(3.9e5, 1e4)) }),
    run = quote(ensemble_cccd(x, y, sampling = "cascade", sample_size = 500))),
  "ensemble oob 400,000" = list(
    data = quote({ x <- matrix(rnorm(4e6), ncol = 10); y <- rep(c("a", "b"), c(3.9e5, 1e4)) }),
    run = quote(ensemble_cccd(x, y, oob = TRUE, sample_size = 500))),
  "predict P-CCCD 1e6 x 5" = list(
    data = quote({
      fit <- pcccd(matrix(rnorm(1e4), ncol = 5), rep(c("a", "b"), 1e3))
      z <- matrix(rnorm(5e6), ncol = 5)
    }),
    run = quote(predict(fit, z, type = "prob"))),
  "predict ensemble 1e6 x 10" = list(
    data = quote({
      fit <- ensemble_cccd(matrix(rnorm(2e5), ncol = 10), rep(c("a", "b"), 1e4))
      z <- matrix(rnorm(1e7), ncol = 10)
    }),
    run = quote(predict(fit, z, type = "prob"))),
  "pcccd 3,000 + 2,000 + 500, d = 20" = list(
    data = quote({
      x <- matrix(rnorm(1.1e5), ncol = 20)
      y <- rep(c("a", "b", "c"), c(3000, 2000, 500))
    }),
    run = quote(pcccd(x, y))),
  "cv P-CCCD 3 x 1,500, d = 20" = list(
    data = quote({ x <- matrix(rnorm(9e4), ncol = 20); y <- rep(c("a", "b", "c"), 1500) }),
    run = quote(cv_cccd(x, y))),
  "cv cascade 20,000 + 1,000, members 10" = list(
    data = quote({ x <- matrix(rnorm(2.1e5), ncol = 10); y <- rep(c("a", "b"), c(2e4, 1e3)) }),
    run = quote(cv_cccd(x, y, method = "ensemble_cccd", sampling = "cascade", sample_size = 100,
                        grid = list(members = 10, tau = c(0.5, 1))))),
  "ensemble 1e6 + 1e4, d = 30, data frame" = list(
    data = quote({
      x <- as.data.frame(matrix(rnorm(3.03e7), ncol = 30))
      y <- rep(c("a", "b"), c(1e6, 1e4))
    }),
    run = quote(ensemble_cccd(x, y))),
  "predict P-CCCD 4e5 x 20, 4 classes" = list(
    data = quote({
      fit <- pcccd(matrix(rnorm(4e4), ncol = 20), rep(c("a", "b", "c", "d"), 500))
      z <- matrix(rnorm(8e6), ncol = 20)
    }),
    run = quote(predict(fit, z, type = "prob"))),
  "plot ensemble scores 400,000" = list(
    data = quote({
      x <- matrix(rnorm(4e6), ncol = 10)
      y <- rep(c("a", "b"), c(3.9e5, 1e4))
      fit <- ensemble_cccd(x, y, sample_size = 500)
      grDevices::pdf(NULL)
    }),
    run = quote(plot(fit, x, y, view = "scores")))
)

kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# In the child: one case, one mode; prints its figure.
child <- Sys.getenv("QUORVEL_MEMORY_CASE")
if (nzchar(child)) {
  source(file.path(dirname(script), "common.R"))
  case <- cases[[child]]
  set.seed(1)
  eval(case$data)
  invisible(gc(full = TRUE))
  if (Sys.getenv("QUORVEL_MEMORY_MODE") == "estimate") {
    options(quorvel.memory = 1)
    err <- tryCatch({
      eval(case$run)
      NULL
    }, quorvel_error_memory = function(e) e)
    cat("FIGURE\t", if (is.null(err)) NA else err$needed, "\n", sep = "")
  } else {
    writeLines("5", "/proc/self/clear_refs")
    before <- kib("VmRSS")
    invisible(eval(case$run))
    cat("FIGURE\t", kib("VmHWM") - before, "\n", sep = "")
  }
  quit(save = "no")
}

run_child <- function(name, mode) {
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
                 env = c(sprintf("QUORVEL_MEMORY_CASE=%s", shQuote(name)),
                         sprintf("QUORVEL_MEMORY_MODE=%s", mode)))
  line <- grep("^FIGURE\t", out, value = TRUE)
  if (length(line) == 0) return(NA_real_)
  as.numeric(sub("^FIGURE\t", "", line))
}

chosen <- names(cases)
if (length(args) > 0) chosen <- chosen[Reduce(`|`, lapply(args, grepl, chosen, fixed = TRUE))]
mib <- function(bytes) sprintf("%8.1f MiB", bytes / 2^20)
cat(sprintf("%-42s %12s %12s %12s %6s %s\n", "path", "estimate", "peak", "(least)", "ratio",
            "(1-1.5)"))
for (name in chosen) {
  estimate <- run_child(name, "estimate")
  peaks <- vapply(seq_len(runs), function(r) run_child(name, "peak"), 0)
  ratio <- estimate / max(peaks)
  cat(sprintf("%-42s %12s %12s %12s %6.2f %s\n", name, mib(estimate), mib(max(peaks)),
              mib(min(peaks)), ratio,
              if (is.na(ratio)) "no estimate" else if (ratio >= 1 && ratio <= 1.5) "ok" else
                "OUT"))
}
