# One cross-validation fold of each method for a whole grid of its
# parameters, with what does not depend on them computed once. The results
# are those of the classifier refitted on the fold (see cv_cccd()).

# P-CCCD, for tau and proportion: the nearest points of other classes, each
# class's catches and greedy order, and the distances from the test points
# to the centres are shared.
pcccd_fold <- function(train_x, train_y, test_x, grid, metric, p) {
  classes <- levels(train_y)
  frame <- distance_frame(train_x, metric)
  test_x <- test_x[, frame$columns, drop = FALSE]
  u <- nearest_other(frame, train_y, metric, p)
  taus <- sort(unique(grid$tau))
  props <- sort(unique(grid$proportion))
  per_class <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(train_y) == k)
    fold_class(frame, own, u[own], test_x, taus, props, metric, p)
  })

  refit <- function(g) {
    # Rounding brought a radius down to l(x): this tau catches differently.
    fit <- pcccd.default(train_x, train_y, proportion = grid$proportion[g], metric = metric,
                         p = p, tau = grid$tau[g], progress = FALSE)
    list(prob = stats::predict(fit, test_x, type = "prob"), centres = sum(lengths(fit$index)))
  }
  fold_grid(per_class, match(grid$tau, taus), match(grid$proportion, props), classes,
            nrow(test_x), refit)
}

# One class of a fold: its greedy order (the cover with proportion 1, whose
# prefixes are the covers with smaller proportions), where each proportion
# stops, and the test scores per tau (a matrix with a column per
# proportion; NULL where the fold must be refitted for that tau).
fold_class <- function(frame, own, u, test_x, taus, props, metric, p) {
  n <- length(own)
  input <- class_cover_input(frame, own, u, metric, p, tau = 1, need_l = TRUE)
  picks <- cover_pcccd_cpp(n, input$catch, input$reach)$i_dominant
  # The number covered after each pick: every point counts from the first
  # pick whose ball catches it (or which is the point itself).
  hit <- input$catch[, picks, drop = FALSE] < rep(input$reach[picks], each = n)
  hit[cbind(picks, seq_along(picks))] <- TRUE
  first <- max.col(hit, ties.method = "first")
  count <- cumsum(tabulate(first[rowSums(hit) > 0], length(picks)))
  l <- input$l
  rm(input)
  if (n > 4096) invisible(gc(verbose = FALSE))
  stops <- prefix_stops(count, props, n)
  chosen <- picks[seq_len(max(stops))]
  centres <- frame$x[own[chosen], , drop = FALSE]
  # Centres in rows, test points in columns: the radii then divide row-wise.
  d <- t(direct_distances(test_x, centres, metric, p))
  # A ball of radius 0 (u = 0, whatever tau) scores 1 at its centre and Inf
  # elsewhere.
  zero <- which(u[chosen] == 0)
  zero_scores <- vapply(zero, function(i) {
    zero_ball_scores(test_x, centres[i, , drop = FALSE], 1)
  }, numeric(nrow(test_x)))

  scores <- lapply(taus, function(tau) {
    r <- ball_radius(l, u, tau)
    if (tau < 1 && any(radius_below_l(u, l, r))) return(NULL)
    s <- d / r[chosen]
    s[zero, ] <- t(zero_scores)
    # The least score over each prefix of the centres, for every stop.
    t(matrixStats::colCummins(s)[stops, , drop = FALSE])
  })
  list(stops = stops, scores = scores)
}

# One cross-validation fold of RW-CCCD for a whole grid of e and
# proportion: one fit with proportion 1 per class, whose prefixes are the
# fits with smaller proportions, and the distances from the test points to
# its centres; e only changes how they are scored.
rwcccd_fold <- function(train_x, train_y, test_x, grid, metric, p) {
  classes <- levels(train_y)
  es <- sort(unique(grid$e))
  props <- sort(unique(grid$proportion))
  columns <- canonical_columns(train_x)
  train_x <- train_x[, columns, drop = FALSE]
  test_x <- test_x[, columns, drop = FALSE]
  per_class <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(train_y) == k)
    cover <- walk_cover(train_x, own, 1, metric, p)
    stops <- prefix_stops(cover$covered_after, props, length(own))
    rho <- walk_rho(t(direct_distances(test_x, cover$centres, metric, p)), cover$radii)
    scores <- lapply(es, function(e) {
      t(matrixStats::colCummins(rho^walk_power(cover$scores, e))[stops, , drop = FALSE])
    })
    list(stops = stops, scores = scores)
  })
  fold_grid(per_class, match(grid$e, es), match(grid$proportion, props), classes,
            nrow(test_x))
}

# The grid's test probabilities and centres per fit from the per-class
# results of a fold: for grid point g, the score matrix scores[[first[g]]]
# of each class, at its column prop[g]. A NULL score matrix marks a grid
# point that `refit(g)` fits on its own.
fold_grid <- function(per_class, first, prop, classes, n_test, refit = NULL) {
  prob <- vector("list", length(first))
  centres <- numeric(length(first))
  for (g in seq_along(first)) {
    if (any(vapply(per_class, function(cl) is.null(cl$scores[[first[g]]]), TRUE))) {
      out <- refit(g)
      prob[[g]] <- out$prob
      centres[g] <- out$centres
      next
    }
    scores <- vapply(per_class, function(cl) cl$scores[[first[g]]][, prop[g]], numeric(n_test))
    prob[[g]] <- score_prob(matrix(scores, n_test, dimnames = list(NULL, classes)))
    centres[g] <- sum(vapply(per_class, function(cl) cl$stops[prop[g]], 0))
  }
  list(prob = prob, centres = centres)
}

# Where the greedy cover stops for each proportion: at the first pick after
# which the count covered reaches proportion * n, since the cover goes on
# while the target exceeds it.
prefix_stops <- function(covered, props, n) {
  vapply(props, function(q) which(!(q * n > covered))[1], 0L)
}
