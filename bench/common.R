# Helpers shared by the benchmark scripts: timing and memory, simulated
# data, and the accuracy measures of the comparison scripts. Each script
# sources this file from beside itself:
#
#   script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
#   source(file.path(dirname(script), "common.R"))

# QUORVEL_BENCH_LIB names the library to load quorvel from (an earlier
# build, say); unset, the installed one. It goes first on the library path,
# not only to library(): future's workers start with this process's path
# and would otherwise load the installed build.
bench_lib <- Sys.getenv("QUORVEL_BENCH_LIB")
if (nzchar(bench_lib)) {
  if (!file.exists(file.path(bench_lib, "quorvel"))) {
    stop("no quorvel in QUORVEL_BENCH_LIB: ", bench_lib)
  }
  .libPaths(c(bench_lib, .libPaths()))
}
suppressPackageStartupMessages(library(quorvel))
options(quorvel.progress = FALSE)

elapsed <- function(expr) system.time(expr)[["elapsed"]]

# Before and after in one run: with `--before=LIBRARY`, a script first runs
# itself in a child R with quorvel from that library, and bench_time() then
# prints each workload's time there beside its time here.
bench_child <- nzchar(Sys.getenv("QUORVEL_BENCH_CHILD"))
before_times <- local({
  args <- commandArgs(trailingOnly = TRUE)
  lib <- sub("^--before=", "", grep("^--before=", args, value = TRUE))
  if (length(lib) == 0 || bench_child) return(NULL)
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(file), shQuote(grep("^--before=", args, value = TRUE, invert = TRUE))),
                 env = c(paste0("QUORVEL_BENCH_LIB=", shQuote(lib)), "QUORVEL_BENCH_CHILD=1"),
                 stdout = TRUE)
  lines <- strsplit(grep("^TIME\t", out, value = TRUE), "\t")
  stats::setNames(as.numeric(vapply(lines, `[`, "", 3)), vapply(lines, `[`, "", 2))
})

# The time of `expr`, in seconds (the median of `runs`, evaluated in the
# caller's frame); with --before, also printed beside the earlier build's
# time for the same label.
bench_time <- function(label, expr, runs = 1) {
  expr <- substitute(expr)
  env <- parent.frame()
  t <- stats::median(replicate(runs, elapsed(eval(expr, env))))
  if (bench_child) {
    cat("TIME\t", label, "\t", t, "\n", sep = "")
  } else if (label %in% names(before_times)) {
    was <- before_times[[label]]
    cat(sprintf("  %s: before %.2f s, now %.2f s (%.2fx as fast)\n", label, was, t, was / t))
  }
  t
}
median_ms <- function(f, runs) 1e3 * stats::median(replicate(runs, elapsed(f())))

# The resident high-water mark of this process, in GB.
peak_gb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024^2
}

# Two Gaussian classes of `sizes` points in d dimensions, the second shifted
# by `shift` in every coordinate.
two_classes <- function(sizes, d, shift = 1, labels = names(sizes)) {
  if (is.null(labels)) labels <- c("major", "minor")
  x <- rbind(matrix(rnorm(sizes[1] * d), ncol = d),
             matrix(rnorm(sizes[2] * d, mean = shift), ncol = d))
  list(x = x, y = factor(rep(labels, sizes), levels = labels))
}

# The mean of the classes' recalls.
balanced <- function(pred, truth) mean(tapply(pred == truth, truth, mean))

# (true positive rate + true negative rate) / 2 of hard labels.
hard_auc <- function(pred, truth, positive) {
  pos <- truth == positive
  (mean(pred[pos] == positive) + mean(pred[!pos] != positive)) / 2
}

# The area under the ROC curve of a score for the positive class (the
# Mann-Whitney statistic, ties counted half).
roc_auc <- function(score, truth, positive) {
  pos <- truth == positive
  r <- rank(score)
  (sum(r[pos]) - sum(pos) * (sum(pos) + 1) / 2) / (sum(pos) * sum(!pos))
}

# kNN at its best k by leave-one-out hard-label AUC on the training data:
# the predicted labels and the vote share of the positive class.
knn_best <- function(train_x, train_y, test_x, positive, ks = c(1, 3, 5, 7, 9, 15, 25)) {
  cv <- vapply(ks, function(k) {
    hard_auc(class::knn.cv(train_x, train_y, k = k), train_y, positive)
  }, 0)
  k <- ks[which.max(cv)]
  pred <- class::knn(train_x, test_x, train_y, k = k, prob = TRUE)
  votes <- attr(pred, "prob")
  list(k = k, class = pred, prob = ifelse(pred == positive, votes, 1 - votes))
}
