# Imbalance study: P-CCCD and RW-CCCD against k-nearest neighbours
# (class::knn, with k chosen among 1, 3, 5, 7, 9, 15, 25 by leave-one-out on
# the training data) on two-class simulations where the class supports
# overlap.
#
#   Rscript bench/imbalance.R [replications]    (default 30)
#   Rscript bench/imbalance.R --plot            (redraw from bench/imbalance.csv)
#
# Prints the table of mean AUCs, writes it to bench/imbalance.csv and draws
# man/figures/imbalance.png (the AUC difference, P-CCCD minus kNN).
#
# AUC of hard labels: (true positive rate + true negative rate) / 2, with the
# class Y as positive. ROC AUC: of the probability of Y, from
# predict(type = "prob") and from the kNN vote shares.

suppressPackageStartupMessages(library(quorvel))

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) > 0 && args[1] != "--plot") as.integer(args[1]) else 30L
ks <- c(1, 3, 5, 7, 9, 15, 25)
n_test <- 100

# Shared measures, from beside this script.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

one_run <- function(make) {
  train <- make("train")
  test <- make("test")
  fit <- pcccd(train$x, train$y)
  p_prob <- predict(fit, test$x, type = "prob")[, "Y"]
  p_class <- predict(fit, test$x)

  rw <- rwcccd(train$x, train$y)
  rw_prob <- predict(rw, test$x, type = "prob")[, "Y"]
  rw_class <- predict(rw, test$x)

  knn <- knn_best(train$x, train$y, test$x, "Y", ks)
  c(pcccd_hard = hard_auc(p_class, test$y, "Y"), knn_hard = hard_auc(knn$class, test$y, "Y"),
    pcccd_roc = roc_auc(p_prob, test$y, "Y"), knn_roc = roc_auc(knn$prob, test$y, "Y"),
    k = knn$k, centres = sum(lengths(fit$index)),
    rwcccd_hard = hard_auc(rw_class, test$y, "Y"), rwcccd_roc = roc_auc(rw_prob, test$y, "Y"),
    rw_centres = sum(lengths(rw$index)))
}

sample_xy <- function(n_x, n_y, d, lo_y, hi_y) {
  x <- rbind(matrix(runif(n_x * d), ncol = d), matrix(runif(n_y * d, lo_y, hi_y), ncol = d))
  list(x = x, y = factor(rep(c("X", "Y"), c(n_x, n_y)), levels = c("X", "Y")))
}

run_cell <- function(make) {
  runs <- vapply(seq_len(reps), function(i) one_run(make), numeric(9))
  rowMeans(runs)
}

draw_figure <- function(tab, fig) {
  grDevices::png(fig, width = 1200, height = 420, res = 110)
  op <- graphics::par(mfrow = c(1, 3), mar = c(4.2, 4.2, 2.5, 1))
  emb <- tab[tab$setting == "embedded", ]
  cols <- grDevices::hcl.colors(4, "Dark 3")
  lim <- range(0, tab$diff_hard, tab$diff_roc)
  graphics::plot(NA, xlim = range(emb$d), ylim = lim, log = "x", xlab = "dimension d",
                 ylab = "AUC difference (P-CCCD - kNN)", main = "Embedded supports")
  graphics::abline(h = 0, col = "grey")
  for (i in seq_along(unique(emb$n))) {
    s <- emb[emb$n == unique(emb$n)[i], ]
    graphics::lines(s$d, s$diff_hard, type = "b", col = cols[i], pch = 19)
    graphics::lines(s$d, s$diff_roc, type = "b", col = cols[i], pch = 1, lty = 2)
  }
  graphics::legend("topleft", c(paste("n =", unique(emb$n)), "hard labels", "ROC"),
                   col = c(cols, "black", "black"), lty = c(1, 1, 1, 1, 1, 2),
                   pch = c(NA, NA, NA, NA, 19, 1), cex = 0.75, bg = "white")
  for (dd in c(2, 10)) {
    s <- tab[tab$setting == "shifted" & tab$d == dd, ]
    graphics::plot(NA, xlim = range(s$delta), ylim = lim, xlab = "shift delta",
                   ylab = "AUC difference (P-CCCD - kNN)",
                   main = sprintf("Shifted supports, d = %d", dd))
    graphics::abline(h = 0, col = "grey")
    for (i in seq_along(unique(s$q))) {
      sq <- s[s$q == unique(s$q)[i], ]
      graphics::lines(sq$delta, sq$diff_hard, type = "b", col = cols[i], pch = 19)
      graphics::lines(sq$delta, sq$diff_roc, type = "b", col = cols[i], pch = 1, lty = 2)
    }
    graphics::legend("topleft", paste("q =", unique(s$q)), col = cols, lty = 1, cex = 0.75,
                     bg = "white")
  }
  graphics::par(op)
  invisible(grDevices::dev.off())
  cat("figure:", fig, "\n")
}

dir <- if (dir.exists("bench")) "bench" else "."
fig <- if (dir.exists("man/figures")) "man/figures/imbalance.png" else "imbalance.png"
if ("--plot" %in% args) {
  draw_figure(utils::read.csv(file.path(dir, "imbalance.csv")), fig)
  quit(save = "no")
}

set.seed(2026)
rows <- list()
for (n in c(50, 100, 200, 500)) for (d in c(2, 3, 5, 10)) {
  make <- function(set) {
    m <- if (set == "train") n else n_test
    sample_xy(m, m, d, 0.3, 0.7)
  }
  rows[[length(rows) + 1]] <- c(setting = 1, n = n, d = d, delta = NA, q = NA, run_cell(make))
}
for (d in c(2, 10)) for (delta in c(0.1, 0.4, 0.7, 1.0)) for (q in c(0.1, 0.4, 0.7, 1.0)) {
  make <- function(set) {
    if (set == "train") sample_xy(400, round(q * 400), d, delta, 1 + delta)
    else sample_xy(n_test, n_test, d, delta, 1 + delta)
  }
  rows[[length(rows) + 1]] <- c(setting = 2, n = 400, d = d, delta = delta, q = q, run_cell(make))
}
tab <- as.data.frame(do.call(rbind, rows))
tab$setting <- c("embedded", "shifted")[tab$setting]
tab$diff_hard <- tab$pcccd_hard - tab$knn_hard
tab$diff_roc <- tab$pcccd_roc - tab$knn_roc

utils::write.csv(tab, file.path(dir, "imbalance.csv"), row.names = FALSE)
cat(sprintf("%d replications per cell\n", reps))
print(format(tab, digits = 3), row.names = FALSE)
cat(sprintf("\nP-CCCD ahead of kNN in hard-label AUC in %d of %d cells, in ROC AUC in %d of %d\n",
            sum(tab$diff_hard > 0), nrow(tab), sum(tab$diff_roc > 0), nrow(tab)))
cat(sprintf("RW-CCCD ahead of kNN in hard-label AUC in %d of %d cells, in ROC AUC in %d of %d\n",
            sum(tab$rwcccd_hard > tab$knn_hard), nrow(tab), sum(tab$rwcccd_roc > tab$knn_roc),
            nrow(tab)))
cat(sprintf("RW-CCCD ahead of P-CCCD in hard-label AUC in %d of %d cells\n",
            sum(tab$rwcccd_hard > tab$pcccd_hard), nrow(tab)))

draw_figure(tab, fig)
