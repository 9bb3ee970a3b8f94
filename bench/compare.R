# The comparison protocol of bench/benchmarks.R and bench/tabular.R: 5 x 2
# cross-validation with stratified halves drawn from a seed of their own, so
# that every method sees the same halves; balanced accuracy (BA) and ROC AUC
# (the minority positive) per set and their means, over all sets and over
# the six most imbalanced; the wins per set, and the seconds per method.
# Sourced after common.R.
#
# A method is function(train_x, train_y, test_x) returning list(pred, prob),
# prob the probability of the minority (the second level). The sets run in
# parallel over QUORVEL_BENCH_CORES processes (default 2); each method's
# time is the sum of its own elapsed times, so it does not depend on them.

measures_of <- function(pred, prob_minority, truth) {
  minority <- levels(truth)[2]
  pos <- truth == minority
  r <- rank(prob_minority)
  n1 <- sum(pos)
  n0 <- length(pos) - n1
  c(ba = mean(tapply(pred == truth, truth, mean)),
    auc = (sum(r[pos]) - n1 * (n1 + 1) / 2) / (n1 * n0))
}

# The class of a minority probability cut at `threshold`.
cut_at <- function(prob, threshold, levels) factor(levels[1 + (prob > threshold)], levels)

# The two random forests of both benchmarks (ranger, 500 trees, one thread):
# one whose threshold on the minority's probability is the training
# minority share, one grown on balanced bootstrap samples (sample.fraction
# equal per class at the minority's size, threshold 0.5). Data frames with
# factors are given to ranger as they are.
forest_methods <- function() {
  list(
    "forest, prior threshold" = function(tr_x, tr_y, te_x) {
      forest <- ranger::ranger(x = tr_x, y = tr_y, probability = TRUE, num.trees = 500,
                               num.threads = 1)
      prob <- predict(forest, te_x, num.threads = 1)$predictions[, 2]
      list(pred = cut_at(prob, mean(tr_y == levels(tr_y)[2]), levels(tr_y)), prob = prob)
    },
    "forest, balanced samples" = function(tr_x, tr_y, te_x) {
      share <- min(table(tr_y)) / length(tr_y)
      forest <- ranger::ranger(x = tr_x, y = tr_y, probability = TRUE, num.trees = 500,
                               replace = TRUE, sample.fraction = c(share, share),
                               num.threads = 1)
      prob <- predict(forest, te_x, num.threads = 1)$predictions[, 2]
      list(pred = cut_at(prob, 0.5, levels(tr_y)), prob = prob)
    }
  )
}

# A method of an ensemble_cccd() with the given arguments: on a data frame
# through the formula interface, which encodes its factors; on a matrix
# directly.
ensemble_method_with <- function(...) {
  args <- list(...)
  function(tr_x, tr_y, te_x) {
    fit <- if (is.data.frame(tr_x)) {
      do.call(ensemble_cccd, c(list(.class ~ ., data = cbind(tr_x, .class = tr_y)), args))
    } else {
      do.call(ensemble_cccd, c(list(tr_x, tr_y), args))
    }
    list(pred = predict(fit, te_x), prob = predict(fit, te_x, type = "prob")[, 2])
  }
}

# The levers of 0.4's defaults, each taken back alone: the log of skewed
# features, the majority at repeated places, the members' sharpness (1 and
# 2 beside the default 3), the features' relevance weights and discriminant
# coordinates, the members' samples of 0.632 of the smallest class, their
# tau = 0.9 and the 100 members; 0.3.x's ensemble (scaled features, none of these); and
# beyond the defaults. With `one_hot`, also the defaults on a data frame's
# one-hot columns scaled as numbers (by their standard deviations), not as
# the formula interface scales them.
feature_levers <- function(one_hot = FALSE) {
  whole_smallest <- function(...) {
    function(tr_x, tr_y, te_x) {
      ensemble_method_with(sample_size = min(table(tr_y)), ...)(tr_x, tr_y, te_x)
    }
  }
  levers <- list(
    "ensemble, 0.3.x (no 0.4 levers)" = whole_smallest(feature_weights = "none",
                                                      discriminant = 0, tau = 1, members = 50,
                                                      skewed = "none", duplicates = "keep",
                                                      sharpness = 1),
    "ensemble, without the log of skewed features" = ensemble_method_with(skewed = "none"),
    "ensemble, keeping repeated places" = ensemble_method_with(duplicates = "keep"),
    "ensemble, members' sharpness 1" = ensemble_method_with(sharpness = 1),
    "ensemble, members' sharpness 2" = ensemble_method_with(sharpness = 2),
    "ensemble, without relevance weights" = ensemble_method_with(feature_weights = "none"),
    "ensemble, without discriminant" = ensemble_method_with(discriminant = 0),
    "ensemble, whole smallest class" = whole_smallest(),
    "ensemble, members tau 1" = ensemble_method_with(tau = 1),
    "ensemble, 50 members" = ensemble_method_with(members = 50),
    "ensemble, tau 0.7, 200 members" = ensemble_method_with(tau = 0.7, members = 200)
  )
  if (one_hot) {
    levers[["ensemble, one-hot scaled as numbers"]] <- function(tr_x, tr_y, te_x) {
      encode <- function(d) {
        m <- stats::model.matrix(~ ., d, contrasts.arg = lapply(Filter(is.factor, d),
                                                                  stats::contrasts,
                                                                  contrasts = FALSE))
        m[, colnames(m) != "(Intercept)", drop = FALSE]
      }
      ensemble_method_with()(encode(tr_x), tr_y, encode(te_x))
    }
  }
  levers
}

# One set's scores: a matrix of BA and AUC per method and half, and the
# seconds per method.
compare_on <- function(set, index, methods, repeats) {
  x <- set$x
  y <- droplevels(set$y)
  scores <- list()
  times <- stats::setNames(numeric(length(methods)), names(methods))
  for (r in seq_len(repeats)) {
    # The halves from a seed of their own: the same whatever the methods.
    set.seed(2027 + 100 * index + r)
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
  list(scores = scores, times = times)
}

# Runs every method on every set, prints the tables and returns the rows
# (set, ratio, method, ba, auc) with the times as an attribute.
compare_methods <- function(sets, methods, repeats = 5) {
  ratio <- vapply(sets, function(s) max(table(s$y)) / min(table(s$y)), 0)
  cores <- as.integer(Sys.getenv("QUORVEL_BENCH_CORES", "2"))
  runs <- parallel::mclapply(seq_along(sets), function(i) {
    out <- compare_on(sets[[i]], i, methods, repeats)
    message(sprintf("%s (%d points, %.1f : 1) done", names(sets)[i], length(sets[[i]]$y),
                    ratio[[i]]))
    out
  }, mc.cores = cores, mc.preschedule = FALSE)
  failed <- vapply(runs, inherits, NA, "try-error")
  if (any(failed)) stop("failed on ", names(sets)[failed][1], ": ", runs[failed][[1]])
  rows <- list()
  for (i in seq_along(sets)) {
    for (m in names(methods)) {
      s <- runs[[i]]$scores[[m]]
      rows[[length(rows) + 1]] <- data.frame(set = names(sets)[i], ratio = ratio[[i]],
                                             method = m, ba = mean(s[, "ba"]),
                                             auc = mean(s[, "auc"]))
    }
  }
  results <- do.call(rbind, rows)
  attr(results, "times") <- Reduce(`+`, lapply(runs, `[[`, "times"))
  print_comparison(results, names(methods), repeats)
  results
}

print_comparison <- function(results, methods, repeats) {
  ratio <- tapply(results$ratio, results$set, `[`, 1)
  imbalanced <- names(sort(ratio, decreasing = TRUE))[1:min(6, length(ratio))]
  wide <- function(measure) {
    out <- stats::reshape(results[c("set", "method", measure)], idvar = "set",
                          timevar = "method", direction = "wide")
    names(out) <- sub(paste0("^", measure, "\\."), "", names(out))
    out
  }
  for (measure in c("ba", "auc")) {
    tab <- wide(measure)
    cat(sprintf("\n%s per set (mean over %d x 2 halves), best marked *\n",
                c(ba = "Balanced accuracy", auc = "ROC AUC")[[measure]], repeats))
    shown <- tab
    for (i in seq_len(nrow(tab))) {
      v <- unlist(tab[i, methods])
      shown[i, methods] <- paste0(sprintf("%.3f", v), ifelse(v == max(v), "*", " "))
    }
    print(shown, row.names = FALSE, right = FALSE)
    means <- rbind(all = colMeans(tab[methods]),
                   imbalanced = colMeans(tab[tab$set %in% imbalanced, methods, drop = FALSE]))
    cat(sprintf("\nmean %s over all %d sets and over the six most imbalanced:\n",
                toupper(measure), nrow(tab)))
    print(round(means, 3))
    wins <- vapply(methods, function(m) {
      sum(apply(tab[methods], 1, function(v) v[[m]] == max(v)))
    }, 0)
    cat("sets won (ties count for each):", paste(names(wins), wins, sep = " ", collapse = "; "),
        "\n")
  }
  times <- attr(results, "times")
  cat("\nseconds per method over all sets:", paste(names(times), round(times), sep = " ",
                                                    collapse = "; "), "\n")
}
