set.seed(6)
train_x <- rbind(matrix(rnorm(300), ncol = 3), matrix(rnorm(60, 1), ncol = 3))
colnames(train_x) <- c("u", "v", "w")
train_y <- factor(rep(c("big", "small"), c(100, 20)))
fit <- pcccd(train_x, train_y)
test_x <- matrix(rnorm(600, 0.5), ncol = 3, dimnames = list(NULL, c("u", "v", "w")))

test_that("scores are the smallest scaled distance to each class's centres", {
  # Long enough that each class takes a product of its own.
  test_x <- test_x[rep(seq_len(nrow(test_x)), 6), ] + rnorm(3600, sd = 0.2)
  s <- predict(fit, test_x, type = "score")
  expect_identical(colnames(s), c("big", "small"))
  for (cls in fit$classes) {
    d <- as.matrix(dist(rbind(fit$centres[[cls]], test_x)))
    k <- nrow(fit$centres[[cls]])
    want <- apply(d[-seq_len(k), seq_len(k), drop = FALSE] /
                    rep(fit$radii[[cls]], each = nrow(test_x)), 1, min)
    expect_equal(unname(s[, cls]), unname(want))
  }
  cls <- predict(fit, test_x)
  expect_identical(levels(cls), levels(train_y))
  expect_identical(as.integer(cls), max.col(-s, ties.method = "first"))
})

test_that("probabilities sum to 1, agree with the class and order like the scores", {
  p <- predict(fit, test_x, type = "prob")
  s <- predict(fit, test_x, type = "score")
  expect_equal(rowSums(p), rep(1, nrow(p)))
  expect_identical(max.col(p, ties.method = "first"), as.integer(predict(fit, test_x)))
  expect_identical(p[, 1] > p[, 2], s[, 1] < s[, 2])
})

test_that("probabilities stay defined at centres and for infinite scores", {
  scores <- rbind(c(0, 2), c(0, 0), c(Inf, 3), c(Inf, Inf), c(1, 4))
  p <- quorvel:::score_prob(scores)
  expect_equal(p, rbind(c(1, 0), c(0.5, 0.5), c(0, 1), c(0.5, 0.5), c(0.8, 0.2)))
  on_centre <- predict(fit, fit$centres$small, type = "prob")
  expect_false(anyNA(on_centre))
  expect_true(all(on_centre[, "small"] > 0.999))
})

test_that("probabilities come from each row's ratios, raised and rounded to 40 bits", {
  # Row by row: each score over the row's least, to the power, rounded to 40
  # significant bits after the leading one; the weighted inverses normalised.
  model <- function(scores, w, power) {
    w <- if (all(w == w[1])) rep(1, length(w)) else w / 2^floor(log2(max(w)))
    t(apply(scores, 1, function(s) {
      if (all(is.infinite(s))) return(w / sum(w))
      if (any(s == 0)) return(ifelse(s == 0, w, 0) / sum(w[s == 0]))
      r <- (s / min(s))^power
      at <- is.finite(r)
      unit <- 2^(40 - floor(log2(r[at])))
      r[at] <- round(r[at] * unit) / unit
      v <- w / r
      v / sum(v)
    }))
  }
  set.seed(14)
  scores <- rbind(matrix(rexp(60), 20), matrix(10^runif(30, -300, 300), 10),
                  c(1, 1, 1), c(2, Inf, 3), c(1e-300, 1e300, 1), c(0, 1, 2), c(Inf, Inf, Inf))
  for (power in c(1, 3, 0.37)) {
    for (w in list(c(1, 1, 1), c(1, 2.5, 0.3))) {
      expect_identical(quorvel:::score_prob(scores, w, power), model(scores, w, power),
                       info = paste(power, toString(w)))
    }
  }
})

test_that("columns are matched by name, and the formula fit needs no response", {
  shuffled <- as.data.frame(test_x[, c("w", "u", "v")])
  shuffled$extra <- "ignored"
  expect_identical(predict(fit, shuffled, type = "score"), predict(fit, test_x, type = "score"))
  ffit <- pcccd(Species ~ Petal.Length + Petal.Width, data = iris)
  expect_identical(predict(ffit, iris[, c("Petal.Width", "Petal.Length")]), predict(ffit, iris))
  expect_gt(mean(predict(ffit, iris) == iris$Species), 0.95)
})

test_that("an empty newdata gives empty results", {
  expect_identical(length(predict(fit, test_x[0, ])), 0L)
  expect_identical(dim(predict(fit, test_x[0, ], type = "prob")), c(0L, 2L))
})

test_that("a prediction that cannot fit in memory fails before it starts", {
  fit <- pcccd(Species ~ ., data = iris)
  withr::local_options(quorvel.memory = 1e4)
  expect_error(predict(fit, iris), "Predicting 150 points needs about",
               class = "quorvel_error_memory")
})

test_that("a new point beyond the range of doubles once scaled is infinitely far", {
  # A feature in units of 1e-300: a new value of -1e300 scales to -Inf.
  set.seed(97)
  x <- cbind(tiny = rexp(100) * 1e-300, b = rnorm(100))
  y <- factor(rep(c("u", "v"), c(70, 30)))
  z <- rbind(c(-1e300, 1), c(0, 0))
  fits <- list(pcccd = pcccd(x, y, scale = TRUE), rwcccd = rwcccd(x, y, scale = TRUE),
               ensemble = ensemble_cccd(x, y, members = 3, features = 1, skewed = "none"))
  for (name in names(fits)) {
    s <- predict(fits[[name]], z, type = "score")
    expect_identical(unname(s[1, ]), c(Inf, Inf), info = name)
    expect_identical(unname(predict(fits[[name]], z, type = "prob")[1, ]), c(0.5, 0.5),
                     info = name)
    expect_true(all(is.finite(s[2, ])), info = name)
  }
  # The skewed feature's log takes it back within range, in any units.
  logged <- ensemble_cccd(x, y, members = 3, features = 1)
  expect_named(logged$log_features$columns, "tiny")
  expect_true(all(is.finite(predict(logged, z, type = "score"))))
})
