# A plain-R RW-CCCD, written as the method reads: for every uncovered target
# point the walk at each candidate radius, the smallest radius at its
# maximum, the penalised score; the best point becomes a centre and what its
# closed ball holds is covered.

model_walk <- function(d_row, own_row, uncovered, m, n) {
  radii <- sort(unique(c(0, d_row[uncovered])))
  # n R(r) from exact counts: m per target point, -n per other point.
  walk <- vapply(radii, function(r) {
    inside <- uncovered & d_row <= r
    m * sum(inside & own_row) - n * sum(inside & !own_row)
  }, 0)
  best <- which(walk == max(walk))[1]
  list(radius = radii[best], walk = walk[best] / n)
}

model_rwcccd <- function(x, y, proportion = 1, metric = "euclidean", p = 2, e = 0) {
  y <- droplevels(as.factor(y))
  d <- direct_matrix(x, x, metric, p)
  fit <- list(index = list(), radii = list(), scores = list(), centres = list())
  for (cls in levels(y)) {
    own <- y == cls
    n <- sum(own)
    m <- sum(!own)
    uncovered <- rep(TRUE, nrow(x))
    farthest <- apply(d[, own, drop = FALSE], 1, max)
    chosen <- integer()
    radii <- numeric()
    scores <- numeric()
    while (sum(own & !uncovered) < proportion * n && any(own & uncovered)) {
      candidates <- which(own & uncovered)
      n_u <- length(candidates)
      walks <- lapply(candidates, function(i) model_walk(d[i, ], own, uncovered, m, n))
      r <- vapply(walks, `[[`, 0, "radius")
      t_score <- vapply(walks, `[[`, 0, "walk") -
        ifelse(farthest[candidates] > 0, r * n_u / (2 * farthest[candidates]), 0)
      best <- which.max(t_score)
      chosen <- c(chosen, candidates[best])
      radii <- c(radii, r[best])
      scores <- c(scores, t_score[best])
      uncovered[d[candidates[best], ] <= r[best]] <- FALSE
    }
    fit$index[[cls]] <- chosen
    fit$radii[[cls]] <- radii
    fit$scores[[cls]] <- scores
    fit$centres[[cls]] <- x[chosen, , drop = FALSE]
  }
  fit$classes <- levels(y)
  fit$metric <- metric
  fit$p <- p
  fit$e <- e
  fit
}

model_walk_scores <- function(fit, z) {
  sapply(fit$classes, function(cls) {
    d <- direct_matrix(z, fit$centres[[cls]], fit$metric, fit$p)
    r <- rep(fit$radii[[cls]], each = nrow(z))
    rho <- ifelse(d == 0, 0, d / r)
    t_score <- rep(fit$scores[[cls]], each = nrow(z))
    power <- ifelse(t_score > 0, t_score^fit$e, 1)
    apply(matrix(rho^power, nrow(z)), 1, min)
  })
}

expect_as_walk_model <- function(x, y, z = x, ..., info = NULL) {
  fit <- rwcccd(x, y, ...)
  want <- model_rwcccd(x, y, ...)
  expect_identical(unname(fit$index), unname(want$index), info = info)
  expect_equal(unname(fit$radii), unname(want$radii), tolerance = 1e-14, info = info)
  expect_equal(unname(fit$scores), unname(want$scores), tolerance = 1e-12, info = info)
  scores <- predict(fit, z, type = "score")
  want_scores <- model_walk_scores(want, z)
  expect_equal(unname(scores), unname(want_scores), tolerance = 1e-12, info = info)
  expect_identical(as.integer(predict(fit, z)), max.col(-want_scores, ties.method = "first"),
                   info = info)
  invisible(fit)
}
