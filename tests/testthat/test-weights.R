# Class weights move the decision, never the cover.

set.seed(31)
wt_x <- rbind(matrix(rnorm(160), ncol = 2), matrix(rnorm(40, 0.8), ncol = 2),
              matrix(rnorm(20, c(-1, 1)), ncol = 2, byrow = TRUE))
wt_y <- factor(rep(c("big", "mid", "rare"), c(80, 20, 10)))
wt_z <- matrix(rnorm(120, 0.3), ncol = 2)

test_that("weights divide the scores for classes and probabilities; scores stay", {
  for (fitter in list(pcccd, rwcccd)) {
    plain <- fitter(wt_x, wt_y)
    w <- c(big = 1, mid = 2.5, rare = 4)
    fit <- fitter(wt_x, wt_y, class_weights = w[c(3, 1, 2)])
    expect_identical(fit$index, plain$index)
    expect_identical(fit$class_weights, w)
    s <- predict(plain, wt_z, type = "score")
    expect_identical(predict(fit, wt_z, type = "score"), s)
    weighted <- s / rep(w, each = nrow(s))
    expect_identical(as.integer(predict(fit, wt_z)), max.col(-weighted, ties.method = "first"))
    v <- 1 / weighted
    expect_equal(predict(fit, wt_z, type = "prob"), v / rowSums(v))
    # predict() overrides the fit's weights.
    expect_identical(predict(fit, wt_z, class_weights = 0), predict(plain, wt_z))
    expect_identical(predict(plain, wt_z, class_weights = w, type = "prob"),
                     predict(fit, wt_z, type = "prob"))
  }
})

test_that("gamma gives w_k = (n_max / n_k)^gamma on the training class sizes", {
  for (gamma in c(0, 0.5, 1)) {
    fit <- pcccd(wt_x, wt_y, class_weights = gamma)
    expect_equal(fit$class_weights, c(big = 1, mid = 4, rare = 8)^gamma)
    expect_identical(fit$gamma, gamma)
  }
  named <- pcccd(wt_x, wt_y, class_weights = c(big = 1, mid = 1, rare = 3))
  expect_null(named$gamma)
  expect_output(print(named), "class weights")
  expect_output(print(pcccd(wt_x, wt_y, class_weights = 0.5)), "gamma 0.5")
  expect_match(capture.output(print(pcccd(wt_x, wt_y)))[2], "tau 1$")
  expect_true("weight" %in% names(summary(named)$table))
})

test_that("for P-CCCD a class weight is a factor on its balls' radii", {
  w <- c(big = 0.5, mid = 2, rare = 3)
  fit <- pcccd(wt_x, wt_y, tau = 0.6, class_weights = w)
  grown <- pcccd(wt_x, wt_y, tau = 0.6)
  grown$radii <- Map(`*`, grown$radii, w)
  expect_identical(predict(fit, wt_z), predict(grown, wt_z))
  expect_equal(predict(fit, wt_z, type = "prob"), predict(grown, wt_z, type = "prob"))
})

test_that("for two classes the weights set the threshold on the log score ratio", {
  y <- droplevels(wt_y[wt_y != "mid"])
  x <- wt_x[wt_y != "mid", ]
  fit <- pcccd(x, y)
  s <- predict(fit, wt_z, type = "score")
  for (t in c(-1, 0, 0.7)) {
    cls <- predict(fit, wt_z, class_weights = c(big = exp(t), rare = 1))
    expect_identical(cls == "big", log(s[, 1] / s[, 2]) < t, info = t)
  }
})

test_that("bad class weights are errors naming the argument", {
  cases <- list(
    list(quote(pcccd(wt_x, wt_y, class_weights = -1)),
         "`class_weights` must be a single number in \\[0, Inf\\)"),
    list(quote(pcccd(wt_x, wt_y, class_weights = c(big = 1, mid = 2))),
         "positive weights named by the classes \\(big, mid, rare\\)"),
    list(quote(pcccd(wt_x, wt_y, class_weights = c(big = 1, mid = 2, other = 1))),
         "named by the classes"),
    list(quote(pcccd(wt_x, wt_y, class_weights = c(big = 1, mid = 0, rare = 1))),
         "named by the classes"),
    list(quote(predict(pcccd(wt_x, wt_y), wt_z, class_weights = "a")), "`class_weights` must be")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("where weights cannot scale a score (0 or all infinite), they share it", {
  scores <- rbind(c(0, 0, 1), c(Inf, Inf, Inf), c(0, 2, 0), c(1, 2, 4))
  w <- c(1, 3, 2)
  prob <- quorvel:::score_prob(scores, w)
  expect_equal(prob[1, ], c(1, 3, 0) / 4)
  expect_equal(prob[2, ], w / 6)
  expect_equal(prob[3, ], c(1, 0, 2) / 3)
  expect_equal(prob[4, ], c(1, 1.5, 0.5) / 3)
  expect_identical(quorvel:::weighted_class(scores, w), c(2L, 2L, 3L, 2L))
  expect_identical(quorvel:::weighted_class(scores, c(1, 1, 1)), c(1L, 1L, 1L, 1L))
  # Two duplicate points of different classes: at their centre the heavier
  # class wins, as its probability says.
  fit <- rwcccd(rbind(c(0, 0), c(0, 0), c(3, 3), c(3, 4)), c("a", "b", "b", "a"))
  expect_identical(as.character(predict(fit, c(0, 0), class_weights = c(a = 1, b = 2))), "b")
  expect_equal(unname(predict(fit, c(0, 0), type = "prob", class_weights = c(a = 1, b = 2))[1, ]),
               c(1, 2) / 3)
})

test_that("rows with proportional scores get the same probabilities, for any weights", {
  scores <- rbind(c(1, 1), c(3, 3), c(0.5, 2), c(2, 8), c(0.75, 1.5, 3)[1:2])
  for (w in list(c(1, 1), c(1, 1.7), c(0.3, 5))) {
    prob <- quorvel:::score_prob(scores, w)
    expect_identical(prob[1, ], prob[2, ], info = w)
    expect_identical(prob[3, ], prob[4, ], info = w)
  }
  three <- rbind(c(1, 2, 5), c(3, 6, 15), c(0, 1, 2), c(0, 3, 6))
  prob <- quorvel:::score_prob(three, c(2, 1, 0.5))
  expect_identical(prob[1, ], prob[2, ])
  expect_identical(prob[3, ], prob[4, ])
})

test_that("weights that would overflow are an error naming the largest usable gamma", {
  x <- rbind(matrix(rnorm(100), ncol = 2), matrix(rnorm(20, 2), ncol = 2))
  y <- factor(rep(c("a", "b"), c(50, 10)))
  expect_error(pcccd(x, y, class_weights = 500),
               paste("gamma 500 makes a class weight .* overflow; the largest usable gamma",
                     "for these classes is 441"))
  fit <- pcccd(x, y, class_weights = 441)
  expect_true(all(is.finite(fit$class_weights)))
  prob <- predict(fit, x, type = "prob")
  expect_false(anyNA(prob))
  expect_identical(as.integer(predict(fit, x)), max.col(prob, ties.method = "first"))
  expect_error(predict(pcccd(x, y), x, class_weights = 1000), "largest usable gamma")
  expect_error(cv_cccd(x, y, grid = list(gamma = c(0, 500)), folds = 3),
               "`grid`: gamma 500 .* the largest usable gamma on these folds is")
  expect_error(pcccd(x, y, class_weights = c(a = 1e300, b = 1e-300)),
               "more than 1e308 times the smallest")
})

test_that("equal weights, however small or large, give the unweighted decision", {
  plain <- pcccd(wt_x, wt_y)
  for (value in c(1e-300, 1e-5, 3, 1e300)) {
    w <- c(big = value, mid = value, rare = value)
    expect_identical(predict(plain, wt_z, class_weights = w), predict(plain, wt_z), info = value)
    expect_identical(predict(plain, wt_z, class_weights = w, type = "prob"),
                     predict(plain, wt_z, type = "prob"), info = value)
  }
  # Tiny and unequal: the decision of their ratios.
  tiny <- c(big = 1e-300, mid = 2e-300, rare = 4e-300)
  expect_identical(predict(plain, wt_z, class_weights = tiny),
                   predict(plain, wt_z, class_weights = c(big = 1, mid = 2, rare = 4)))
})

test_that("gamma's useful range comes from the class ratio, and caret's grids use it", {
  y <- rep(c("common", "rare"), c(2000, 100))
  cases <- list(
    list(y, 3, log(3) / log(20)),
    list(y, 2, log(2) / log(20)),
    list(iris$Species, 3, 1),
    list(rep(c("a", "b"), c(30, 20)), 3, 1),
    list(factor(rep(c("a", "b"), c(40, 10)), levels = c("a", "b", "unused")), 2, 0.5)
  )
  for (case in cases) {
    expect_equal(gamma_range(case[[1]], case[[2]]), c(0, case[[3]]))
  }
  expect_error(gamma_range(rep("a", 5)), "at least two classes", class = "quorvel_error")
  expect_error(gamma_range(y, weight = 1), "`weight`", class = "quorvel_error")
  model <- caret_model("pcccd")
  grid <- model$grid(NULL, factor(y), len = 4)
  expect_equal(sort(unique(grid$gamma)), seq(0, log(3) / log(20), length.out = 4))
  set.seed(1)
  random <- model$grid(NULL, factor(y), len = 30, search = "random")
  expect_true(all(random$gamma >= 0 & random$gamma <= log(3) / log(20)))
  # Balanced classes keep the whole range.
  expect_equal(max(model$grid(NULL, iris$Species, len = 3)$gamma), 1)
})
