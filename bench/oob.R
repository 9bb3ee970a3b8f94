# Out-of-bag estimates against cross-validation: on each set of
# bench/benchmarks.R, ensemble_cccd(oob = TRUE) with its defaults and a
# sample of `share` of the smallest class per member (so that every class
# is left out of some members) and 200 members, against a 5-fold
# cross-validation of the same settings: the out-of-bag balanced accuracy and ROC AUC, the
# cross-validated ones (the mean of 5 repeats, for a stable reference) with
# the standard error of one 5-fold estimate (the sd over the folds over
# sqrt(5)), and whether the two agree within it. Needs mlbench.
#
#   Rscript bench/oob.R [share] [members]     (default 0.8 and 200)
#
# With 200 members the two agreed within one standard error on every set
# (BA and AUC, shares 0.8 and 0.5); with 50, the estimate was pessimistic
# where each point of the smallest class is out of few members (birth
# weight: about 10). About 10 minutes on one core (3 with 50 members).

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
source(file.path(dirname(script), "data-sets.R"))
if (!requireNamespace("mlbench", quietly = TRUE)) stop("bench/oob.R needs mlbench", call. = FALSE)
args <- commandArgs(trailingOnly = TRUE)
share <- if (length(args) > 0) as.numeric(args[1]) else 0.8
members <- if (length(args) > 1) as.integer(args[2]) else 200L

rows <- list()
for (name in names(sets <- data_sets())) {
  x <- sets[[name]]$x
  y <- droplevels(sets[[name]]$y)
  size <- ceiling(share * min(table(y)))
  set.seed(1)
  started <- proc.time()[["elapsed"]]
  fit <- ensemble_cccd(x, y, members = members, sample_size = size, oob = TRUE)
  oob_time <- proc.time()[["elapsed"]] - started
  set.seed(1)
  started <- proc.time()[["elapsed"]]
  cv <- cv_cccd(x, y, method = "ensemble_cccd", sample_size = size, folds = 5, repeats = 5,
                grid = list(features = 0.5, combine = "mean", members = members))
  cv_time <- proc.time()[["elapsed"]] - started
  res <- cv$results
  se <- c(ba = res$balanced_accuracy_sd, auc = res$roc_auc_sd) / sqrt(5)
  oob <- fit$oob$measures
  rows[[name]] <- data.frame(
    set = name, oob_ba = oob[["balanced_accuracy"]], cv_ba = res$balanced_accuracy,
    se_ba = se[["ba"]], oob_auc = oob[["roc_auc"]], cv_auc = res$roc_auc, se_auc = se[["auc"]],
    oob_s = oob_time, cv_s = cv_time)
  cat(sprintf("%s done\n", name))
}
tab <- do.call(rbind, rows)
tab$ba_within <- abs(tab$oob_ba - tab$cv_ba) <= tab$se_ba
tab$auc_within <- abs(tab$oob_auc - tab$cv_auc) <= tab$se_auc
cat(sprintf("\nensemble_cccd(members = %d, sample_size = ceiling(%.3g * %s), oob = TRUE)",
            members, share, "smallest class"),
    "against 5 x 5-fold cross-validation; se = sd over the folds / sqrt(5)\n")
shown <- tab
num <- vapply(shown, is.double, TRUE)
shown[num] <- lapply(shown[num], round, 3)
print(shown, row.names = FALSE)
cat(sprintf(paste("\nwithin one standard error: BA %d of %d, AUC %d of %d;",
                  "mean |difference| BA %.4f, AUC %.4f\n"),
            sum(tab$ba_within), nrow(tab), sum(tab$auc_within), nrow(tab),
            mean(abs(tab$oob_ba - tab$cv_ba)), mean(abs(tab$oob_auc - tab$cv_auc))))
cat(sprintf("seconds: out of bag %.1f, cross-validation %.1f\n", sum(tab$oob_s), sum(tab$cv_s)))
