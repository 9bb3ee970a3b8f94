# A plain-R P-CCCD to check the package against: distances computed
# directly for every pair, strict catches, the greedy order fixed by the
# catch counts.

direct_dist <- function(a, b, metric = "euclidean", p = 2) {
  diff <- abs(a - b)
  top <- if (length(diff) > 0) max(diff) else 0
  switch(metric,
         euclidean = sqrt(sum(diff^2)),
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

# Scores as predict(type = "score") defines them; a ball of radius 0 scores
# 1 at its centre and Inf elsewhere.
model_scores <- function(fit, z) {
  sapply(fit$classes, function(cls) {
    d <- direct_matrix(z, fit$centres[[cls]], fit$metric, fit$p)
    r <- rep(fit$radii[[cls]], each = nrow(z))
    s <- ifelse(r > 0, d / r, ifelse(d == 0, 1, Inf))
    apply(matrix(s, nrow(z)), 1, min)
  })
}

# Fit and predictions of pcccd() agree with the model.
expect_as_model <- function(x, y, z = x, ..., info = NULL) {
  fit <- pcccd(x, y, ...)
  want <- model_pcccd(x, y, ...)
  expect_identical(unname(fit$index), unname(want$index), info = info)
  expect_equal(unname(fit$radii), unname(want$radii), tolerance = 1e-14, info = info)
  scores <- predict(fit, z, type = "score")
  want_scores <- model_scores(want, z)
  expect_equal(unname(scores), unname(want_scores), tolerance = 1e-13, info = info)
  expect_identical(as.integer(predict(fit, z)), max.col(-want_scores, ties.method = "first"),
                   info = info)
  invisible(fit)
}
