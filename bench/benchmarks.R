# Public data sets with imbalanced classes that R users can load (mlbench,
# MASS, rpart; one-vs-rest splits of multiclass sets, the large ones
# subsampled to 2000 stratified points): 5 x 2 cross-validation with
# stratified halves, the same halves for every method, of
# * ensemble_cccd() with its defaults, and with 0.3's (every feature,
#   unscaled, members averaged, all of the smallest class in each member);
# * a random forest (ranger, 500 trees) whose threshold on the minority's
#   probability is the training minority share, and one grown on balanced
#   bootstrap samples (sample.fraction equal per class at the minority's
#   size, threshold 0.5).
# Balanced accuracy (BA) and ROC AUC (the minority positive) per set and
# their means, over all sets and over the six most imbalanced, the wins per
# set, and the time per method. A benchmark that prints figures, not a test;
# needs mlbench and ranger. About 10 minutes on 2 cores.
#
#   Rscript bench/benchmarks.R            (writes bench/benchmarks.csv)
#   Rscript bench/benchmarks.R quick      (one repeat of the 2 halves)
#   Rscript bench/benchmarks.R levers     (also the cascade and smaller
#                                          samples; writes benchmarks-levers.csv)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
source(file.path(dirname(script), "data-sets.R"))
args <- commandArgs(trailingOnly = TRUE)
for (pkg in c("mlbench", "ranger")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("bench/benchmarks.R needs ", pkg, call. = FALSE)
}

measures_of <- function(pred, prob_minority, truth) {
  minority <- levels(truth)[2]
  pos <- truth == minority
  r <- rank(prob_minority)
  n1 <- sum(pos)
  n0 <- length(pos) - n1
  c(ba = mean(tapply(pred == truth, truth, mean)),
    auc = (sum(r[pos]) - n1 * (n1 + 1) / 2) / (n1 * n0))
}

methods <- list(
  "ensemble, defaults" = function(tr_x, tr_y, te_x) {
    fit <- ensemble_cccd(tr_x, tr_y)
    list(pred = predict(fit, te_x), prob = predict(fit, te_x, type = "prob")[, 2])
  },
  "ensemble, 0.3's defaults" = function(tr_x, tr_y, te_x) {
    fit <- ensemble_cccd(tr_x, tr_y, features = 1, scale = FALSE, combine = "mean",
                         sample_size = min(table(tr_y)))
    list(pred = predict(fit, te_x), prob = predict(fit, te_x, type = "prob")[, 2])
  },
  "forest, prior threshold" = function(tr_x, tr_y, te_x) {
    forest <- ranger::ranger(x = tr_x, y = tr_y, probability = TRUE, num.trees = 500,
                             num.threads = 1)
    prob <- predict(forest, te_x, num.threads = 1)$predictions[, 2]
    pred <- factor(levels(tr_y)[1 + (prob > mean(tr_y == levels(tr_y)[2]))], levels(tr_y))
    list(pred = pred, prob = prob)
  },
  "forest, balanced samples" = function(tr_x, tr_y, te_x) {
    share <- min(table(tr_y)) / length(tr_y)
    forest <- ranger::ranger(x = tr_x, y = tr_y, probability = TRUE, num.trees = 500,
                             replace = TRUE, sample.fraction = c(share, share), num.threads = 1)
    prob <- predict(forest, te_x, num.threads = 1)$predictions[, 2]
    list(pred = factor(levels(tr_y)[1 + (prob > 0.5)], levels(tr_y)), prob = prob)
  }
)

# The levers tried beyond the defaults: the cascade, and the smaller
# samples that out-of-bag estimates need (every class left out of some
# members).
if ("levers" %in% args) {
  ensemble_with <- function(...) {
    force(list(...))
    function(tr_x, tr_y, te_x) {
      fit <- ensemble_cccd(tr_x, tr_y, ...)
      list(pred = predict(fit, te_x), prob = predict(fit, te_x, type = "prob")[, 2])
    }
  }
  sample_share <- function(share) {
    function(tr_x, tr_y, te_x) {
      ensemble_with(sample_size = ceiling(share * min(table(tr_y))))(tr_x, tr_y, te_x)
    }
  }
  methods <- c(methods, list(
    "ensemble, cascade" = ensemble_with(sampling = "cascade"),
    "ensemble, cascade, vote" = ensemble_with(sampling = "cascade", combine = "vote"),
    "ensemble, 0.8 of the smallest" = sample_share(0.8),
    "ensemble, 0.632 of the smallest" = sample_share(0.632)
  ))
}

repeats <- if ("quick" %in% args) 1 else 5
sets <- data_sets()
# The six most imbalanced sets, by majority : minority.
ratio <- vapply(sets, function(s) max(table(s$y)) / min(table(s$y)), 0)
imbalanced <- names(sort(ratio, decreasing = TRUE))[1:6]

rows <- list()
times <- stats::setNames(numeric(length(methods)), names(methods))
for (name in names(sets)) {
  x <- sets[[name]]$x
  y <- droplevels(sets[[name]]$y)
  scores <- list()
  for (r in seq_len(repeats)) {
    # The halves from a seed of their own: the same whatever the methods.
    set.seed(2027 + 100 * match(name, names(sets)) + r)
    half <- integer(length(y))
    for (i in split(seq_along(y), y)) half[i] <- sample(rep_len(1:2, length(i)))
    for (h in 1:2) {
      tr <- half != h
      for (m in names(methods)) {
        set.seed(1000 * r + h)
        started <- proc.time()[["elapsed"]]
        out <- methods[[m]](x[tr, , drop = FALSE], y[tr], x[!tr, , drop = FALSE])
        times[[m]] <- times[[m]] + proc.time()[["elapsed"]] - started
        scores[[m]] <- rbind(scores[[m]], measures_of(out$pred, out$prob, y[!tr]))
      }
    }
  }
  for (m in names(methods)) {
    rows[[length(rows) + 1]] <- data.frame(set = name, ratio = ratio[[name]], method = m,
                                           ba = mean(scores[[m]][, "ba"]),
                                           auc = mean(scores[[m]][, "auc"]))
  }
  cat(sprintf("%s (%d points, %.1f : 1) done\n", name, length(y), ratio[[name]]))
}
results <- do.call(rbind, rows)
if (!("quick" %in% args)) {
  csv <- if ("levers" %in% args) "benchmarks-levers.csv" else "benchmarks.csv"
  utils::write.csv(results, file.path(dirname(script), csv), row.names = FALSE)
}

wide <- function(measure) {
  out <- stats::reshape(results[c("set", "method", measure)], idvar = "set", timevar = "method",
                        direction = "wide")
  names(out) <- sub(paste0("^", measure, "\\."), "", names(out))
  out
}
for (measure in c("ba", "auc")) {
  tab <- wide(measure)
  cat(sprintf("\n%s per set (mean over %d x 2 halves), best marked *\n",
              c(ba = "Balanced accuracy", auc = "ROC AUC")[[measure]], repeats))
  shown <- tab
  for (i in seq_len(nrow(tab))) {
    v <- unlist(tab[i, names(methods)])
    shown[i, names(methods)] <- paste0(sprintf("%.3f", v), ifelse(v == max(v), "*", " "))
  }
  print(shown, row.names = FALSE, right = FALSE)
  means <- rbind(all = colMeans(tab[names(methods)]),
                 imbalanced = colMeans(tab[tab$set %in% imbalanced, names(methods)]))
  cat(sprintf("\nmean %s over all %d sets and over the six most imbalanced:\n",
              toupper(measure), nrow(tab)))
  print(round(means, 3))
  wins <- vapply(names(methods), function(m) {
    sum(apply(tab[names(methods)], 1, function(v) v[[m]] == max(v)))
  }, 0)
  cat("sets won (ties count for each):", paste(names(wins), wins, sep = " ", collapse = "; "),
      "\n")
}
cat("\nseconds per method over all sets:", paste(names(times), round(times), sep = " ",
                                                  collapse = "; "), "\n")
