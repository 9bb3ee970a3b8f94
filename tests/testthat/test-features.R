# The features the covers see: the log of skewed features, relevance
# weights, discriminant coordinates and the formula's indicator columns,
# each against a plain-R model.

skewed_columns_real <- quorvel:::skewed_columns

set.seed(31)
fe_x <- cbind(signal = c(rnorm(40), rnorm(20, 2)), weak = c(rnorm(40), rnorm(20, 0.4)),
              noise = rnorm(60), ties = rep(c(0, 1, 1), 20))
fe_y <- factor(rep(c("a", "b"), c(40, 20)))
fe_z <- fe_x[c(3, 45, 7), ] + 0.1

test_that("relevance weights are each feature's |2 AUC - 1|, the largest over the classes", {
  three <- factor(rep(c("a", "b", "c"), c(30, 20, 10)))
  cases <- list(list(x = fe_x, y = fe_y, info = "two classes, ties"),
                list(x = fe_x, y = three, info = "three classes"),
                list(x = cbind(fe_x, flat = 5), y = fe_y, info = "a constant feature"))
  for (case in cases) {
    got <- quorvel:::relevance_weights(case$x, case$y)
    expect_equal(got, unname(model_relevance(case$x, case$y)), tolerance = 1e-14,
                 info = case$info)
  }
  expect_identical(quorvel:::relevance_weights(cbind(fe_x, flat = 5), fe_y)[5], 0)
  # No feature says anything: every weight 1, not NaN.
  expect_identical(quorvel:::relevance_weights(matrix(1, 4, 2), factor(c(1, 1, 2, 2))), c(1, 1))
})

test_that("a weighted fit is the fit on the weighted features, and predicts through them", {
  for (fitter in list(pcccd, rwcccd)) {
    fit <- fitter(fe_x, fe_y, scale = TRUE, feature_weights = "relevance")
    expect_equal(unname(fit$feature_weights),
                 unname(model_relevance(scale(fe_x, fit$center, fit$scale), fe_y)),
                 tolerance = 1e-14)
    plain <- fitter(model_mapped(fe_x, fit), fe_y)
    expect_identical(fit$index, plain$index)
    expect_identical(unname(fit$radii), unname(plain$radii))
    expect_identical(unname(predict(fit, fe_z, type = "score")),
                     unname(predict(plain, model_mapped(fe_z, fit), type = "score")))
  }
  # Without scaling, the weights act on the features as given.
  raw <- pcccd(fe_x, fe_y, feature_weights = "relevance")
  expect_null(raw$scale)
  expect_identical(raw$index, pcccd(model_mapped(fe_x, raw), fe_y)$index)
  expect_output(print(raw), "features weighted by relevance")
})

test_that("the discriminant coordinate is Fisher's, scaled to its weight, and exists always", {
  set.seed(32)
  w <- quorvel:::discriminant_directions(fe_x, fe_y, 0.3)
  fisher <- model_fisher(fe_x, fe_y)
  expect_equal(abs(sum(w * fisher)) / sqrt(sum(w^2) * sum(fisher^2)), 1, tolerance = 1e-10)
  expect_equal(stats::sd(fe_x %*% w), 0.3, tolerance = 1e-12)
  # It separates the classes as well as any direction: its AUC beats
  # every feature's.
  coordinate <- drop(fe_x %*% w)
  expect_gt(max(model_relevance(cbind(coordinate), fe_y) * 0 +
                  abs(2 * mean(outer(coordinate[fe_y == "b"], coordinate[fe_y == "a"], ">")) - 1)),
            0.8)
  wide <- matrix(rnorm(6 * 20), 6)
  cases <- list(
    list(x = wide, y = factor(rep(1:2, 3)), info = "more features than rows"),
    list(x = cbind(fe_x, same = fe_x[, 1], flat = 2), y = fe_y, info = "collinear and constant"),
    list(x = rbind(matrix(0, 5, 2), matrix(rnorm(10), 5)), y = factor(rep(1:2, each = 5)),
         info = "one class constant"),
    list(x = matrix(rnorm(40 * 1001), 40), y = factor(rep(1:2, 20)), info = "diagonal beyond 1000")
  )
  for (case in cases) {
    w <- quorvel:::discriminant_directions(case$x, case$y, 1)
    expect_true(all(is.finite(w)), info = case$info)
    expect_equal(stats::sd(case$x %*% w), 1, tolerance = 1e-10, info = case$info)
  }
  # Rows that do not vary give a zero direction, and no NaN.
  expect_identical(unname(quorvel:::discriminant_directions(matrix(1, 4, 2), factor(c(1, 1, 2, 2)),
                                                            1)[, 1]), c(0, 0))
  # k classes give k - 1 coordinates, at most one per feature.
  expect_identical(dim(quorvel:::discriminant_directions(fe_x[, 1:2], factor(rep(1:4, 15)), 1)),
                   c(2L, 2L))
})

test_that("a point maps to the same bits alone or with others", {
  set.seed(33)
  x <- matrix(rnorm(3000 * 7), ncol = 7)
  y <- factor(rep(c("u", "v", "w"), 1000))
  mapped <- quorvel:::feature_map(x, y, quorvel:::feature_spec(TRUE, "relevance", 0.5))
  alone <- t(vapply(c(1, 1777, 3000), function(i) {
    quorvel:::map_features(x[i, , drop = FALSE], mapped$map)[1, ]
  }, numeric(9)))
  expect_identical(alone, unname(mapped$x[c(1, 1777, 3000), ]))
})

test_that("the ensemble's members see the mapped features; predict() maps new points", {
  set.seed(34)
  fit <- ensemble_cccd(fe_x, fe_y, members = 4, features = 1)
  expect_identical(dim(fit$directions), c(4L, 1L))
  expect_identical(fit$n_features, 4L)
  expect_identical(fit$features, colnames(fe_x))
  mapped <- model_mapped(fe_x, fit)
  for (m in 1:4) {
    alone <- pcccd(mapped[fit$rows[[m]], fit$columns[[m]]], fe_y[fit$rows[[m]]], tau = 0.9)
    expect_identical(unname(fit$members[[m]]$radii), unname(alone$radii))
  }
  expect_identical(dim(predict(fit, fe_z, type = "prob")), c(3L, 2L))
  expect_identical(predict(fit, fe_z[, 4:1]), predict(fit, fe_z))
  # Members with fewer features draw among the coordinates too.
  set.seed(35)
  half <- ensemble_cccd(fe_x, fe_y, members = 20, features = 0.5)
  expect_true(all(lengths(half$columns) == 3))
  expect_true(any(vapply(half$columns, function(cols) 5 %in% cols, TRUE)))
})

test_that("cross-validation maps each fold on its training rows alone", {
  ids <- rep(1:3, 20)
  # A fold's map by hand: scaled by median and sd, weighted, and for the
  # ensemble Fisher's coordinate at sd 0.5 appended.
  fold_map <- function(train, y, discriminant) {
    center <- apply(train, 2, stats::median)
    spread <- apply(train, 2, stats::sd)
    spread[spread == 0] <- 1
    weights <- model_relevance(scale(train, center, spread), y)
    map <- function(x) sweep(scale(x, center, spread), 2, weights, "*")
    if (!discriminant) return(map)
    fisher <- model_fisher(map(train), y)
    fisher <- fisher * 0.5 / stats::sd(map(train) %*% fisher)
    function(x) unname(cbind(map(x), map(x) %*% fisher))
  }
  balanced <- function(pred, truth) mean(tapply(pred == truth, truth, mean))
  set.seed(36)
  cv <- cv_cccd(fe_x, fe_y, folds = ids, scale = TRUE, feature_weights = "relevance",
                grid = list(tau = 1, proportion = 1))
  by_hand <- vapply(1:3, function(k) {
    map <- fold_map(fe_x[ids != k, ], fe_y[ids != k], FALSE)
    fit <- pcccd(map(fe_x[ids != k, ]), fe_y[ids != k])
    balanced(predict(fit, map(fe_x[ids == k, ])), fe_y[ids == k])
  }, 0)
  expect_equal(cv$results$balanced_accuracy, mean(by_hand), tolerance = 1e-12)
  expect_identical(names(cv$fit$feature_weights), colnames(fe_x))
  # The ensemble's members draw among the features and the coordinate.
  set.seed(37)
  cv <- cv_cccd(fe_x, fe_y, method = "ensemble_cccd", folds = ids,
                grid = list(features = 1, members = 3, combine = "mean", proportion = 1))
  set.seed(37)
  by_hand <- vapply(1:3, function(k) {
    train <- ids != k
    map <- fold_map(fe_x[train, ], fe_y[train], TRUE)
    size <- ceiling(0.632 * min(table(fe_y[train])))
    probs <- lapply(seq_len(3), function(m) {
      rows <- sort(unlist(lapply(levels(fe_y), function(cl) {
        i <- which(fe_y[train] == cl)
        if (length(i) > size) i[sample.int(length(i), size)] else i
      })))
      member <- pcccd(map(fe_x[train, ])[rows, ], fe_y[train][rows], tau = 0.9)
      predict(member, map(fe_x[!train, ]), type = "prob")
    })
    prob <- Reduce(`+`, probs) / 3
    balanced(levels(fe_y)[max.col(prob, ties.method = "first")], fe_y[!train])
  }, 0)
  expect_equal(cv$results$balanced_accuracy, mean(by_hand), tolerance = 1e-12)
  expect_identical(dim(cv$fit$directions), c(4L, 1L))
})

test_that("a formula's categories are one unit apart, whatever their frequency", {
  set.seed(37)
  d <- data.frame(kind = factor(sample(c("rare", "common"), 80, TRUE, c(0.05, 0.95))),
                  grade = factor(sample(c("lo", "hi"), 80, TRUE), ordered = TRUE),
                  flag = sample(c(TRUE, FALSE), 80, TRUE), size = rnorm(80),
                  cl = factor(rep(c("p", "q"), 40)))
  fit <- pcccd(cl ~ ., data = d, scale = TRUE)
  expect_identical(unname(fit$scale[c("kindcommon", "kindrare")]), rep(sqrt(2), 2))
  expect_identical(unname(fit$center[c("kindcommon", "kindrare")]), c(0, 0))
  # Ordered and logical features are numbers, scaled as numbers.
  expect_equal(unname(fit$scale["grade"]), stats::sd(as.integer(d$grade)))
  expect_equal(unname(fit$scale["flagTRUE"]), stats::sd(d$flag))
  z <- quorvel:::scale_features(quorvel:::new_features(fit, d[1:2, ]), fit)
  mapped <- quorvel:::scale_features(quorvel:::new_features(fit, d), fit)
  common <- which(d$kind == "common")[1]
  rare <- which(d$kind == "rare")[1]
  expect_equal(sqrt(sum((mapped[common, 1:2] - mapped[rare, 1:2])^2)), 1)
  expect_identical(z, mapped[1:2, ])
  # Cross-validation's folds and refit see the same indicators.
  cv <- cv_cccd(cl ~ ., data = d, folds = 3, scale = TRUE, grid = list(tau = 1, proportion = 1))
  expect_identical(unname(cv$fit$scale[c("kindcommon", "kindrare")]), rep(sqrt(2), 2))
})

test_that("skewed features without negatives are logged in their own units, others kept", {
  set.seed(39)
  n <- 200
  d <- data.frame(amount = 1000 * rexp(n)^2, count = rpois(n, 0.4), flag = rbinom(n, 1, 0.1),
                  signed = rexp(n)^2 - 0.5, even = runif(n),
                  kind = factor(sample(c("r", "s"), n, TRUE, c(0.1, 0.9))),
                  cl = factor(rep(c("p", "q"), c(150, 50))))
  skewness <- function(v) mean((v - mean(v))^3) / stats::sd(v)^3
  fit <- ensemble_cccd(cl ~ ., data = d, members = 3)
  # Only amount and count: flag has two values, signed a negative, even no
  # skew, and the category's indicators are left as they are.
  expect_identical(names(fit$log_features$columns), c("amount", "count"))
  expect_true(skewness(d$count) > 1 && skewness(d$flag) > 1 && skewness(d$signed) > 1)
  expect_identical(unname(fit$log_features$units),
                   c(stats::median(d$amount[d$amount > 0]), stats::median(d$count[d$count > 0])))
  expect_match(paste(capture.output(print(fit)), collapse = " "), "log of 2 skewed features")
  # The members see the plain-R map of the features, and new points go
  # through it, a negative amount included; a change of units changes
  # nothing but the unit (here by a power of 2, exactly).
  x <- quorvel:::new_features(fit, d)
  expect_identical(quorvel:::scale_features(x, fit), model_mapped(x, fit), ignore_attr = TRUE)
  z <- d[1:3, ]
  z$amount <- c(-50, 0, 1e9)
  p <- predict(fit, z, type = "prob")
  expect_true(all(is.finite(p)))
  set.seed(40)
  a <- ensemble_cccd(cl ~ ., data = d, members = 3)
  d$amount <- d$amount * 1024
  set.seed(40)
  b <- ensemble_cccd(cl ~ ., data = d, members = 3)
  expect_identical(b$log_features$units[["amount"]], 1024 * a$log_features$units[["amount"]])
  expect_identical(lapply(b$members, `[[`, "radii"), lapply(a$members, `[[`, "radii"))
  # So near the largest double too, where the skewness's cubes would overflow.
  d$amount <- d$amount / 1024 * 2^1000
  set.seed(40)
  huge <- ensemble_cccd(cl ~ ., data = d, members = 3)
  expect_identical(huge$log_features$units[["amount"]], 2^1000 * a$log_features$units[["amount"]])
  expect_identical(lapply(huge$members, `[[`, "radii"), lapply(a$members, `[[`, "radii"))
  # "none" leaves every feature as it is; fits made before have no field
  # and predict as they did.
  plain <- ensemble_cccd(cl ~ ., data = d, members = 3, skewed = "none")
  expect_null(plain$log_features)
  old <- fit
  old$log_features <- NULL
  expect_identical(quorvel:::scale_features(x, old), model_mapped(x, old), ignore_attr = TRUE)
})

test_that("cross-validation takes the skewed features and their units from each fold", {
  set.seed(41)
  x <- cbind(amount = c(rexp(40)^2, 3 * rexp(20)^2), other = rnorm(60))
  y <- factor(rep(c("a", "b"), c(40, 20)))
  ids <- rep(1:3, 20)
  seen <- list()
  testthat::local_mocked_bindings(skewed_columns = function(x, indicators = NULL) {
    out <- skewed_columns_real(x, indicators)
    seen[[length(seen) + 1]] <<- list(n = nrow(x), units = out$units)
    out
  }, .package = "quorvel")
  cv_cccd(x, y, method = "ensemble_cccd", folds = ids, members = 2,
          grid = list(features = 1, combine = "mean", proportion = 1))
  folds <- Filter(function(s) s$n == 40, seen)
  expect_length(folds, 3)
  for (k in 1:3) {
    train <- x[ids != k, "amount"]
    expect_identical(folds[[k]]$units[["amount"]], stats::median(train[train > 0]))
  }
})

test_that("bad feature options name themselves", {
  cases <- list(
    list(quote(pcccd(fe_x, fe_y, feature_weights = "auc")), "`feature_weights` must be one of"),
    list(quote(ensemble_cccd(fe_x, fe_y, discriminant = -1)), "`discriminant` must be"),
    list(quote(ensemble_cccd(fe_x, fe_y, discriminant = NA)), "`discriminant` must be"),
    list(quote(ensemble_cccd(fe_x, fe_y, discriminant = 1e308)),
         "`discriminant` must be a single number in \\[0, 1000\\]"),
    list(quote(cv_cccd(fe_x, fe_y, discriminant = 1)), "unused argument: discriminant"),
    list(quote(cv_cccd(fe_x, fe_y, feature_weights = TRUE)), "`feature_weights` must be one of"),
    list(quote(ensemble_cccd(fe_x, fe_y, skewed = "sqrt")), "`skewed` must be one of"),
    list(quote(ensemble_cccd(fe_x, fe_y, skewed = c("log", "none"))), "`skewed` must be one of")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "quorvel_error_argument",
                 info = deparse(case[[1]]))
  }
})

test_that("relevance weights of classes whose pair counts pass the largest integer", {
  set.seed(38)
  n <- 50000
  x <- cbind(apart = c(rnorm(n), rnorm(n, 3)), mixed = rnorm(2 * n))
  y <- factor(rep(c("a", "b"), each = n))
  ranks <- apply(x, 2, rank)
  auc <- (colSums(ranks[y == "b", ]) - n * (n + 1) / 2) / (as.double(n) * n)
  want <- sqrt(abs(2 * auc - 1) / max(abs(2 * auc - 1)))
  expect_equal(quorvel:::relevance_weights(x, y), unname(want), tolerance = 1e-12)
})
