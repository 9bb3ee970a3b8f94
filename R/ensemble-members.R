# The ensemble's members: their samples of rows and columns, their fits,
# one after another for a cascade, and the out-of-bag tallies.

# Each member's rows, sorted, and its columns (all, or ceiling(features * d)
# of them drawn without replacement, sorted): member by member, rows first.
draw_members <- function(y, d, members, features, size) {
  draw <- row_drawer(y, size)
  lapply(seq_len(members), function(m) list(rows = draw(), columns = draw_columns(d, features)))
}

# A function that draws a member's rows: from each class present in y,
# `size` points drawn without replacement (from those of `pool`, the points
# still drawn from; by default all), or the whole class when it has at most
# `size` points. When two or more classes would thus enter every member
# whole (classes of equal size), the members would differ only in the other
# classes' samples: those classes are then drawn with replacement, a
# bootstrap sample of their size each. The classes' points are found once,
# not per member: on a million points that took most of a fit.
row_drawer <- function(y, size) {
  y <- droplevels(y)
  whole <- tabulate(y, nlevels(y)) <= size
  bootstrap <- sum(whole) > 1
  everyone <- split(seq_along(y), y)
  function(pool = NULL) {
    by_class <- if (is.null(pool)) everyone else split(pool, y[pool])
    sort(unlist(lapply(seq_along(by_class), function(k) {
      i <- by_class[[k]]
      if (!whole[k]) return(i[sample.int(length(i), size)])
      if (bootstrap) i[sample.int(length(i), length(i), replace = TRUE)] else i
    }), use.names = FALSE))
  }
}

draw_columns <- function(d, features) {
  if (features < 1) sort(sample.int(d, max(1, ceiling(features * d)))) else seq_len(d)
}

# The member fits. On a plan with workers each is sent the samples of its
# members only, as many at a time as a budget holds, so that the samples
# held at once stay bounded; sequentially each sample is taken as its
# member is fitted.
fit_members <- function(member_method, x, y, draws, args, progress = FALSE, duplicates = "keep") {
  sample_of <- function(d) member_sample(x, y, d$rows, d$columns, duplicates)
  ticker <- progress_ticker(length(draws), progress)
  report <- list(progress = progress, ticker = ticker, total = length(draws))
  started <- proc.time()[["elapsed"]]
  if (plan_workers() < 2) {
    fits <- lapply(seq_along(draws), function(m) {
      fit_member(sample_of(draws[[m]]), member_method$fitter, args, m, report)
    })
  } else {
    fits <- vector("list", length(draws))
    # As many members at once as their samples' budget holds, at least one
    # per worker: each round of futures costs a start-up on every worker.
    per_member <- length(draws[[1]]$rows) * (length(draws[[1]]$columns) + 1)
    at_once <- max(plan_workers(), block_rows(per_member, "samples"))
    for (chunk in blocks(length(draws), at_once)) {
      samples <- Map(function(d, m) c(sample_of(d), m = m), draws[chunk], chunk)
      # A function of the namespace, so that a worker gets these and no more.
      fits[chunk] <- parallel_lapply(samples, fit_sample, fitter = member_method$fitter,
                                     args = args, report = report)
    }
  }
  took <- proc.time()[["elapsed"]] - started
  if (isTRUE(progress) && is.null(ticker) && took >= 1) {
    message(sprintf("%d %s members on %d points each (%.1f s)", length(draws),
                    member_method$label, length(draws[[1]]$rows), took))
  }
  fits
}

fit_sample <- function(sample, fitter, args, report) {
  fit_member(sample, fitter, args, sample$m, report)
}

# Member m: a fit on its sample, without its call (which would hold the
# sample itself), reported as `report` says.
fit_member <- function(sample, fitter, args, m = 1, report = list(progress = FALSE)) {
  timed(without_call(do.call(fitter, c(list(sample$x, sample$y), args, list(progress = FALSE)))),
        report$progress, "member %d of %d: %d points", m, report$total, nrow(sample$x),
        ticker = report$ticker)
}

# BalanceCascade (Liu, Wu and Zhou 2009), for any number of classes: the
# members are fitted one after another, each on a balanced draw from what
# is left of each sampled class (a class of more than `size` points), and
# after each member the points of those classes that the members so far
# predict correctly and most confidently (the highest combined probability
# of their own class, under the class weights) leave the pool. A class of
# N points keeps the share f = (size / N)^(1 / (members - 1)) of its pool
# at each step, so that the last member draws from `size` points; points
# predicted wrongly never leave. Only the pool's points are predicted, so
# the work shrinks as the pools do.
cascade_members <- function(member_method, x, y, members, features, size, args, combine,
                            weights, progress = FALSE, options = list()) {
  sharpness <- member_sharpness(options)
  classes <- nlevels(y)
  counts <- tabulate(y, classes)
  pools <- split(seq_along(y), y)
  shrinking <- which(counts > size)
  keep <- if (members > 1) (size / counts)^(1 / (members - 1)) else rep(1, classes)
  tally <- empty_tally(length(y), classes)
  vote <- combine == "vote"
  draw <- row_drawer(y, size)
  ticker <- progress_ticker(members, progress)
  report <- list(progress = progress, ticker = ticker, total = members)
  draws <- fits <- vector("list", members)
  for (m in seq_len(members)) {
    draws[[m]] <- list(rows = draw(unlist(pools, use.names = FALSE)),
                       columns = draw_columns(ncol(x), features))
    rows <- draws[[m]]$rows
    cols <- draws[[m]]$columns
    fits[[m]] <- fit_member(member_sample(x, y, rows, cols, options$duplicates),
                            member_method$fitter, args, m, report)
    if (m == members || length(shrinking) == 0) next
    at <- unlist(pools[shrinking], use.names = FALSE)
    tally <- add_member(tally, class_scores(fits[[m]], x[at, cols, drop = FALSE]), at, vote,
                        sharpness)
    prob <- weighted_prob(combine_members(tally$total[at, , drop = FALSE],
                                          tally$votes[at, , drop = FALSE], m, combine), weights)
    decided <- max.col(prob, ties.method = "first")
    for (k in shrinking) {
      pool <- pools[[k]]
      own <- match(pool, at)
      target <- max(size, ceiling(counts[k] * keep[k]^m))
      correct <- which(decided[own] == k)
      leave <- min(length(pool) - target, length(correct))
      if (leave <= 0) next
      confident <- correct[order(-prob[own[correct], k], pool[correct])][seq_len(leave)]
      pools[[k]] <- pool[-confident]
    }
  }
  list(fits = fits, draws = draws)
}

# A running tally of members' predictions for n points of k classes: their
# probabilities summed (`total`) and their decisions (`votes`, counted only
# where the members are combined by vote), which add_member() adds to for
# the rows `at` that a member predicted, from its scores `s`.
empty_tally <- function(n, k) list(total = matrix(0, n, k), votes = matrix(0, n, k))

add_member <- function(tally, s, at, vote, sharpness = 1) {
  tally$total[at, ] <- tally$total[at, , drop = FALSE] + score_prob(s, power = sharpness)
  if (vote) tally$votes[at, ] <- tally$votes[at, , drop = FALSE] + decision_matrix(s)
  tally
}

# Out-of-bag estimates need every class left out of some members: a class
# of at most `size` points enters every member whole, unless two or more
# such classes are drawn as bootstrap samples.
check_out_of_bag <- function(counts, size, classes) {
  whole <- counts > 0 & counts <= size
  if (sum(whole) == 1) {
    abort(sprintf(paste("`oob = TRUE` needs points of every class left out of some members;",
                        "class \"%s\" (%d points) enters every member whole: give a",
                        "`sample_size` below %d"),
                  classes[whole], counts[whole], counts[whole]))
  }
  # A bootstrap sample of one point always draws it.
  if (all(counts <= 1)) {
    abort("`oob = TRUE` needs points that some members leave out, but every class has a ",
          "single point, which every member draws: give classes of two or more points")
  }
}

# The out-of-bag predictions of the training points (each from the members
# that did not draw it, combined as the fit combines its members, under its
# class weights) and the balanced accuracy and ROC AUC they give, over the
# points that some member left out.
out_of_bag <- function(fit, x, y) {
  n <- length(y)
  combine <- fit$combine
  tally <- empty_tally(n, length(fit$classes))
  out_of <- numeric(n)
  for (m in seq_along(fit$members)) {
    out <- which(!seq_len(n) %in% fit$rows[[m]])
    if (length(out) == 0) next
    s <- class_scores(fit$members[[m]], x[out, fit$columns[[m]], drop = FALSE])
    tally <- add_member(tally, s, out, combine == "vote", member_sharpness(fit))
    out_of[out] <- out_of[out] + 1
  }
  known <- out_of > 0
  prob <- matrix(NA_real_, n, length(fit$classes), dimnames = list(NULL, fit$classes))
  prob[known, ] <- weighted_prob(combine_members(tally$total[known, , drop = FALSE],
                                                 tally$votes[known, , drop = FALSE],
                                                 out_of[known], combine),
                                 fit$class_weights)
  class <- factor(rep(NA_integer_, n), seq_along(fit$classes), fit$classes)
  class[known] <- fit$classes[max.col(prob[known, , drop = FALSE], ties.method = "first")]
  truth <- y[known]
  measures <- c(balanced_accuracy = balanced_accuracy(as.integer(class[known]), truth),
                roc_auc = multiclass_auc(prob[known, , drop = FALSE], truth))
  list(prob = prob, class = class, truth = y, members = as.integer(out_of),
       measures = measures)
}

# The rules for points at a place that another class holds more of
# (`duplicates`), and the range of the members' `sharpness`.
duplicate_rules <- c("majority", "keep")
sharpness_range <- number_range(0, 100, closed = c(FALSE, TRUE))

# The power of the members' scores in their probabilities: a fit's or
# options' sharpness; 1 for fits made before it existed.
member_sharpness <- function(from) if (is.null(from$sharpness)) 1 else from$sharpness

# A member's sample: the rows `rows` and columns `cols` of x. With
# `duplicates = "majority"`, points that share their exact place in those
# columns with more points of another class in the sample leave it: no pure
# ball holds them apart, so each would be a ball of radius 0 that bounds
# every ball near it, and the member would split its probability there
# evenly. Points of classes equally many at their place all stay, and so
# does every point where a class would otherwise leave whole.
member_sample <- function(x, y, rows, cols, duplicates = "keep") {
  sample <- list(x = x[rows, cols, drop = FALSE], y = y[rows])
  if (identical(duplicates, "majority")) {
    keep <- place_majority(sample$x, sample$y)
    if (!all(keep) && all(unique(sample$y) %in% sample$y[keep])) {
      sample <- list(x = sample$x[keep, , drop = FALSE], y = sample$y[keep])
    }
  }
  sample
}

# Whether each point's class has the most points at its place (its exact
# coordinates, found by row_groups(); the first among equals too).
place_majority <- function(x, y) {
  if (nrow(x) < 2) return(rep(TRUE, nrow(x)))
  place <- row_groups(x)
  k <- nlevels(y)
  class <- as.integer(y)
  counts <- matrix(tabulate((place - 1L) * k + class, max(place) * k), ncol = k, byrow = TRUE)
  counts[cbind(place, class)] >= matrixStats::rowMaxs(counts)[place]
}
