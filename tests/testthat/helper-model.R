# A plain-R P-CCCD to check the package against: distances computed
# directly for every pair, strict catches, the greedy order fixed by the
# catch counts.

# Terms are summed in sorted order, which does not depend on the order of
# the columns; the Euclidean sum is taken in units of the power of 2 below
# the largest difference, so that it neither under- nor overflows.
direct_dist <- function(a, b, metric = "euclidean", p = 2) {
  diff <- sort(abs(a - b))
  top <- if (length(diff) > 0) max(diff) else 0
  unit <- if (top > 0) 2^floor(log2(top)) else 1
  switch(metric,
         euclidean = unit * sqrt(sum((diff / unit)^2)),
         manhattan = sum(diff),
         maximum = top,
         minkowski = if (top == 0) 0 else top * sum((diff / top)^p)^(1 / p))
}

direct_matrix <- function(a, b, metric = "euclidean", p = 2) {
  outer(seq_len(nrow(a)), seq_len(nrow(b)), Vectorize(function(i, j) {
    direct_dist(a[i, ], b[j, ], metric, p)
  }))
}

model_pcccd <- function(x, y, proportion = 1, metric = "euclidean", p = 2, tau = 1) {
  y <- droplevels(as.factor(y))
  d <- direct_matrix(x, x, metric, p)
  fit <- list(index = list(), radii = list(), centres = list())
  for (cls in levels(y)) {
    own <- which(y == cls)
    u <- apply(d[own, y != cls, drop = FALSE], 1, min)
    l <- vapply(seq_along(own), function(k) {
      dk <- d[own[k], own]
      max(c(0, dk[dk < u[k]]))
    }, 0)
    r <- (1 - tau) * l + tau * u
    catches <- d[own, own, drop = FALSE] < r  # row k: what the ball of own[k] catches
    ranked <- order(-rowSums(catches), seq_along(own))
    covered <- logical(length(own))
    chosen <- integer()
    while (sum(covered) < proportion * length(own)) {
      best <- ranked[!covered[ranked]][1]
      chosen <- c(chosen, best)
      covered <- covered | catches[best, ]
      covered[best] <- TRUE
    }
    fit$index[[cls]] <- own[chosen]
    fit$radii[[cls]] <- r[chosen]
    fit$centres[[cls]] <- x[own[chosen], , drop = FALSE]
  }
  fit$classes <- levels(y)
  fit$metric <- metric
  fit$p <- p
  fit
}

# Per point of z and class, the least over the class's balls of
# ball_score(d, r, t): d the direct distances (points by balls), r and t
# the balls' radii and scores, spread over the points.
model_class_scores <- function(fit, z, ball_score) {
  sapply(fit$classes, function(cls) {
    d <- direct_matrix(z, fit$centres[[cls]], fit$metric, fit$p)
    r <- rep(fit$radii[[cls]], each = nrow(z))
    t_score <- rep(fit$scores[[cls]], each = nrow(z))
    apply(matrix(ball_score(d, r, t_score), nrow(z)), 1, min)
  })
}

# Scores as predict(type = "score") defines them; a ball of radius 0 scores
# 1 at its centre and Inf elsewhere.
model_scores <- function(fit, z) {
  model_class_scores(fit, z, function(d, r, t_score) ifelse(r > 0, d / r, ifelse(d == 0, 1, Inf)))
}

# Fit and predictions of `fitter` agree with `model` and its `scorer`: the
# centres in pick order, the radii, the ball scores where the model has
# them, the scores of the points of z and their classes.
expect_as_oracle <- function(fitter, model, scorer, x, y, z, ..., score_tolerance, info) {
  fit <- fitter(x, y, ...)
  want <- model(x, y, ...)
  expect_identical(unname(fit$index), unname(want$index), info = info)
  expect_equal(unname(fit$radii), unname(want$radii), tolerance = 1e-14, info = info)
  if (!is.null(want$scores)) {
    expect_equal(unname(fit$scores), unname(want$scores), tolerance = 1e-12, info = info)
  }
  scores <- predict(fit, z, type = "score")
  want_scores <- scorer(want, z)
  expect_equal(unname(scores), unname(want_scores), tolerance = score_tolerance, info = info)
  expect_identical(as.integer(predict(fit, z)), max.col(-want_scores, ties.method = "first"),
                   info = info)
  invisible(fit)
}

# Fit and predictions of pcccd() agree with the model.
expect_as_model <- function(x, y, z = x, ..., info = NULL) {
  expect_as_oracle(pcccd, model_pcccd, model_scores, x, y, z, ..., score_tolerance = 1e-13,
                   info = info)
}

# Plain-R models of the features a fit's covers see: a feature's relevance
# from its AUC against each class (counted pair by pair, ties half), Fisher's
# discriminant direction for two classes, and a fit's map applied to points.
model_relevance <- function(x, y) {
  y <- droplevels(as.factor(y))
  rel <- apply(x, 2, function(v) {
    max(vapply(levels(y), function(cl) {
      a <- v[y == cl]
      b <- v[y != cl]
      auc <- mean(outer(a, b, ">") + 0.5 * outer(a, b, "=="))
      abs(2 * auc - 1)
    }, 0))
  })
  sqrt(rel / max(rel))
}

model_fisher <- function(x, y, ridge = 1e-3) {
  y <- droplevels(as.factor(y))
  groups <- split(as.data.frame(x), y)
  within <- Reduce(`+`, lapply(groups, function(g) (nrow(g) - 1) * stats::cov(g)))
  within <- within / (nrow(x) - nlevels(y))
  shrunk <- within + diag(ridge * mean(diag(within)), ncol(x))
  solve(shrunk, colMeans(groups[[2]]) - colMeans(groups[[1]]))
}

model_mapped <- function(x, fit) {
  logged <- fit$log_features
  for (k in seq_along(logged$columns)) {
    j <- logged$columns[k]
    x[, j] <- sign(x[, j]) * log1p(abs(x[, j]) / logged$units[k])
  }
  z <- if (is.null(fit$scale)) x else scale(x, fit$center, fit$scale)
  if (!is.null(fit$feature_weights)) z <- sweep(z, 2, fit$feature_weights, "*")
  if (!is.null(fit$directions)) {
    z <- cbind(z, apply(fit$directions, 2, function(w) rowSums(sweep(z, 2, w, "*"))))
  }
  unname(z)
}

# A member's class probabilities at an ensemble's sharpness a: in
# proportion to score^-a (a score of 0 takes them all), from its scores.
model_member_prob <- function(member, z, a = 1) {
  s <- predict(member, z, type = "score")
  v <- 1 / s^a
  zero <- s == 0
  v[rowSums(zero) > 0, ] <- zero[rowSums(zero) > 0, ]
  v / rowSums(v)
}

# Out-of-bag predictions by hand: each member's probabilities for the
# points it did not draw (on the fit's scaled features), averaged, under
# the class weights.
model_oob <- function(fit, x, y) {
  scaled <- model_mapped(x, fit)
  total <- matrix(0, length(y), nlevels(y))
  out_of <- numeric(length(y))
  for (m in seq_along(fit$members)) {
    out <- setdiff(seq_along(y), fit$rows[[m]])
    a <- if (is.null(fit$sharpness)) 1 else fit$sharpness
    prob <- model_member_prob(fit$members[[m]], scaled[out, fit$columns[[m]], drop = FALSE], a)
    total[out, ] <- total[out, ] + prob
    out_of[out] <- out_of[out] + 1
  }
  prob <- total / out_of
  weighted <- prob * rep(fit$class_weights / max(fit$class_weights), each = nrow(prob))
  weighted <- weighted / rowSums(weighted)
  # The measures are over the points some member left out.
  known <- out_of > 0
  truth <- y[known]
  pos <- truth == levels(y)[2]
  r <- rank(weighted[known, 2])
  right <- max.col(weighted[known, ], ties.method = "first") == as.integer(truth)
  list(prob = weighted, members = out_of, ba = mean(tapply(right, truth, mean)),
       auc = (sum(r[pos]) - sum(pos) * (sum(pos) + 1) / 2) / (sum(pos) * sum(!pos)))
}
