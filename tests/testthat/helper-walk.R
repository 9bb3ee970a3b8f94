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
  model_class_scores(fit, z, function(d, r, t_score) {
    ifelse(d == 0, 0, d / r)^ifelse(t_score > 0, t_score^fit$e, 1)
  })
}

expect_as_walk_model <- function(x, y, z = x, ..., info = NULL) {
  expect_as_oracle(rwcccd, model_rwcccd, model_walk_scores, x, y, z, ...,
                   score_tolerance = 1e-12, info = info)
}
