# One cross-validation fold of each method for a whole grid of its
# parameters, with what does not depend on them computed once. The results
# are those of the classifier refitted on the fold (see cv_cccd()).

# P-CCCD, for tau and proportion: the nearest points of other classes, each
# class's catches and greedy order, and the distances from the test points
# to the centres are shared.

pcccd_fold <- function(train_x, train_y, test_x, grid, metric, p) {
  classes <- levels(train_y)
  frame <- distance_frame(train_x, metric)
  u <- nearest_other(frame, train_y, metric, p)
  taus <- sort(unique(grid$tau))
  props <- sort(unique(grid$proportion))
  per_class <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(train_y) == k)
    fold_class(frame, own, u[own], test_x, taus, props, metric, p)
  })

  prob <- vector("list", nrow(grid))
  centres <- numeric(nrow(grid))
  for (g in seq_len(nrow(grid))) {
    ti <- match(grid$tau[g], taus)
    qi <- match(grid$proportion[g], props)
    if (any(vapply(per_class, function(cl) is.null(cl$scores[[ti]]), TRUE))) {
      # Rounding brought a radius down to l(x): this tau catches differently.
      fit <- pcccd.default(train_x, train_y, proportion = grid$proportion[g], metric = metric,
                           p = p, tau = grid$tau[g], progress = FALSE)
      prob[[g]] <- stats::predict(fit, test_x, type = "prob")
      centres[g] <- sum(lengths(fit$index))
      next
    }
    scores <- vapply(per_class, function(cl) cl$scores[[ti]][, qi], numeric(nrow(test_x)))
    scores <- matrix(scores, nrow(test_x), dimnames = list(NULL, classes))
    prob[[g]] <- score_prob(scores)
    centres[g] <- sum(vapply(per_class, function(cl) cl$stops[qi], 0))
  }
  list(prob = prob, centres = centres)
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
  # The cover routine goes on while the target exceeds the count covered.
  stops <- vapply(props, function(q) which(!(q * n > count))[1], 0L)
  chosen <- picks[seq_len(max(stops))]
  centres <- frame$x[own[chosen], , drop = FALSE]
  # Centres in rows, test points in columns: the radii then divide row-wise.
  d <- t(test_distances(test_x, centres, metric, p))
  # A ball of radius 0 (u = 0, whatever tau) scores 1 at its centre and Inf
  # elsewhere.
  zero <- which(u[chosen] == 0)
  on_centre <- vapply(zero, function(i) {
    rowSums(test_x != rep(centres[i, ], each = nrow(test_x))) == 0
  }, logical(nrow(test_x)))

  scores <- lapply(taus, function(tau) {
    r <- (1 - tau) * l + tau * u
    if (tau < 1 && any(radius_below_l(u, l, r))) return(NULL)
    s <- d / r[chosen]
    s[zero, ] <- t(ifelse(on_centre, 1, Inf))
    # The least score over each prefix of the centres, for every stop.
    t(matrixStats::colCummins(s)[stops, , drop = FALSE])
  })
  list(stops = stops, scores = scores)
}

# Distances from each test point to each centre, computed directly as
# predict() computes the ones it decides on.
test_distances <- function(z, centres, metric, p) {
  if (metric != "euclidean") return(dist_block(z, centres, metric, p))
  # One row per pair and one column per coordinate, the differences taken
  # as direct_sq() takes them, summed by rowSums() as there.
  diff <- matrix(0, nrow(z) * nrow(centres), ncol(z))
  for (k in seq_len(ncol(z))) diff[, k] <- z[, k] - rep(centres[, k], each = nrow(z))
  matrix(sqrt(rowSums(diff^2)), nrow(z))
}

# One cross-validation fold of RW-CCCD for a whole grid of e and
# proportion: one fit with proportion 1 per class, whose prefixes are the
# fits with smaller proportions, and the distances from the test points to
# its centres; e only changes how they are scored.
rwcccd_fold <- function(train_x, train_y, test_x, grid, metric, p) {
  classes <- levels(train_y)
  es <- sort(unique(grid$e))
  props <- sort(unique(grid$proportion))
  per_class <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(train_y) == k)
    cover <- walk_cover(train_x, own, 1, metric, p)
    # The greedy loop goes on while fewer than proportion * n are covered.
    stops <- vapply(props, function(q) which(cover$covered_after >= q * length(own))[1], 0L)
    d <- t(test_distances(test_x, cover$centres, metric, p))
    rho <- d / cover$radii
    rho[d == 0] <- 0
    scores <- lapply(es, function(e) {
      power <- if (e > 0) ifelse(cover$scores > 0, cover$scores^e, 1) else 1
      t(matrixStats::colCummins(rho^power)[stops, , drop = FALSE])
    })
    list(stops = stops, scores = scores)
  })
  prob <- vector("list", nrow(grid))
  centres <- numeric(nrow(grid))
  for (g in seq_len(nrow(grid))) {
    ei <- match(grid$e[g], es)
    qi <- match(grid$proportion[g], props)
    scores <- vapply(per_class, function(cl) cl$scores[[ei]][, qi], numeric(nrow(test_x)))
    scores <- matrix(scores, nrow(test_x), dimnames = list(NULL, classes))
    prob[[g]] <- score_prob(scores)
    centres[g] <- sum(vapply(per_class, function(cl) cl$stops[qi], 0))
  }
  list(prob = prob, centres = centres)
}
