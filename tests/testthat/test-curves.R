# Performance curves: their points and summaries against plain-R
# computations (and yardstick where installed), every source, the errors,
# and snapshots of their pictures.

# Scores with ties and both classes in every tie group, and a clean split.
curve_fixture <- function() {
  set.seed(3)
  truth <- factor(rep(c("a", "b"), c(60, 20)))
  p_b <- round(c(stats::runif(60, 0, 0.7), stats::runif(20, 0.3, 1)), 1)
  list(prob = cbind(a = 1 - p_b, b = p_b), truth = truth, p_b = p_b)
}

test_that("ROC, PR and threshold curves agree with direct computations", {
  f <- curve_fixture()
  pos <- f$truth == "b"
  roc <- cccd_curve(f$prob, f$truth)
  # The minority ("b") is the default event.
  expect_identical(levels(roc$.event), "b")
  # The area with ties counting a half: the Mann-Whitney statistic.
  mw <- mean(outer(f$p_b[pos], f$p_b[!pos], ">") + 0.5 * outer(f$p_b[pos], f$p_b[!pos], "=="))
  expect_equal(attr(roc, "summary")$b[["roc_auc"]], mw)
  # Each point: the rates of predicting "b" at or above its threshold.
  at <- roc$.threshold[-1]
  expect_equal(roc$sensitivity[-1], vapply(at, function(t) mean(f$p_b[pos] >= t), 0))
  expect_equal(roc$specificity[-1], vapply(at, function(t) mean(f$p_b[!pos] < t), 0))
  expect_identical(c(roc$sensitivity[1], tail(roc$sensitivity, 1)), c(0, 1))
  pr <- cccd_curve(f$prob, f$truth, type = "pr")
  expect_equal(pr$precision[-1], vapply(pr$.threshold[-1], function(t) {
    mean(pos[f$p_b >= t])
  }, 0))
  expect_equal(tail(pr$precision, 1), mean(pos))
  th <- cccd_curve(f$prob, f$truth, type = "threshold")
  ba <- vapply(th$.threshold, function(t) {
    (mean(f$p_b[pos] >= t) + mean(f$p_b[!pos] < t)) / 2
  }, 0)
  expect_equal(th$balanced_accuracy, ba)
  expect_equal(attr(th, "summary")$b[["balanced_accuracy"]], max(ba))
  expect_false(is.unsorted(th$.threshold))
  skip_if_not_installed("yardstick")
  df <- data.frame(truth = f$truth, b = f$p_b)
  expect_equal(attr(roc, "summary")$b[["roc_auc"]],
               yardstick::roc_auc(df, truth, b, event_level = "second")$.estimate)
  expect_equal(attr(pr, "summary")$b[["average_precision"]],
               yardstick::average_precision(df, truth, b, event_level = "second")$.estimate)
})

test_that("calibration bins count every point and hold their shares", {
  f <- curve_fixture()
  cal <- cccd_curve(f$prob, f$truth, type = "calibration", bins = 5)
  expect_identical(sum(cal$n), 80L)
  bin <- pmin(floor(f$p_b * 5), 4) + 1
  expect_equal(cal$observed, as.vector(tapply(f$truth == "b", bin, mean)))
  expect_equal(cal$predicted, as.vector(tapply(f$p_b, bin, mean)))
  expect_true(all(cal$lower <= cal$observed & cal$observed <= cal$upper))
  expect_true(all(cal$lower >= 0 & cal$upper <= 1))
})

test_that("curves come from cross-validations, out-of-bag fits and predictions", {
  set.seed(1)
  cv <- cv_cccd(Species ~ ., data = iris, folds = 3, grid = list(tau = c(0.5, 1)),
                save_predictions = TRUE)
  roc <- cccd_curve(cv)
  # Three classes: each against the rest.
  expect_identical(levels(roc$.event), levels(iris$Species))
  expect_match(attr(roc, "source"), "\\(the best\\)")
  other <- setdiff(1:2, quorvel:::best_grid_row(cv))
  expect_match(attr(cccd_curve(cv, grid = other), "source"), sprintf("grid row %d$", other))
  rows <- cv$predictions[cv$predictions$.grid == quorvel:::best_grid_row(cv), ]
  expect_equal(attr(roc, "summary")$setosa[["roc_auc"]],
               attr(cccd_curve(rows, rows$.truth, event = "setosa"), "summary")$setosa[["roc_auc"]])
  set.seed(1)
  fit <- ensemble_cccd(Species ~ ., data = iris, members = 10, oob = TRUE)
  oob <- cccd_curve(fit, type = "pr", event = "virginica")
  expect_identical(attr(oob, "source"), "out-of-bag predictions")
  known <- !is.na(fit$oob$class)
  expect_identical(attr(oob, "n"), sum(known))
  expect_output(print(oob), "virginica against the rest; .* out-of-bag")
  given <- cccd_curve(predict(fit, iris, type = "prob"), iris$Species)
  expect_identical(attr(given, "source"), "given predictions")
})

test_that("curves refuse what they cannot draw, naming it", {
  f <- curve_fixture()
  set.seed(1)
  cv <- cv_cccd(Species ~ ., data = iris, folds = 3, grid = list(tau = 1))
  set.seed(1)
  fit <- ensemble_cccd(Species ~ ., data = iris, members = 4)
  cases <- list(
    list(quote(cccd_curve(cv)), "save_predictions = TRUE"),
    list(quote(cccd_curve(fit)), "oob = TRUE"),
    list(quote(cccd_curve(f$prob)), "`truth` is required"),
    list(quote(cccd_curve(f$prob, f$truth[-1])), "`truth` has 79 values for 80 rows"),
    list(quote(cccd_curve(f$prob * 2, f$truth)), "probabilities in \\[0, 1\\]"),
    list(quote(cccd_curve(unname(f$prob), f$truth)), "named column per class"),
    list(quote(cccd_curve(f$prob, rep("c", 80))), "`truth` must hold the classes"),
    list(quote(cccd_curve(f$prob, f$truth, event = "z")), "`event` must be one of"),
    list(quote(cccd_curve(f$prob, f$truth, type = "lift")), "`type` must be one of"),
    list(quote(cccd_curve(f$prob, factor(rep("a", 80), c("a", "b")), event = "b")),
         "absent from the truth"),
    list(quote(cccd_curve(f$prob, f$truth, type = "calibration", bins = 1)), "`bins`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], class = "quorvel_error")
})

test_that("all scores tied give the diagonal", {
  truth <- factor(rep(c("a", "b"), c(5, 5)))
  roc <- cccd_curve(cbind(a = rep(0.5, 10), b = 0.5), truth)
  expect_equal(attr(roc, "summary")$b[["roc_auc"]], 0.5)
  expect_identical(nrow(roc), 2L)
})

test_that("curves draw in base graphics and ggplot2", {
  f <- curve_fixture()
  for (type in c("roc", "pr", "calibration", "threshold")) {
    curve <- cccd_curve(f$prob, f$truth, type = type)
    expect_plot_snapshot(paste("curve", type), function() plot(curve))
  }
  set.seed(1)
  fit <- ensemble_cccd(Species ~ ., data = iris, members = 10, oob = TRUE)
  expect_plot_snapshot("curve roc three classes", function() plot(cccd_curve(fit)))
  skip_if_not_installed("ggplot2")
  for (type in c("roc", "calibration")) {
    p <- ggplot2::autoplot(cccd_curve(f$prob, f$truth, type = type))
    expect_s3_class(p, "ggplot")
    expect_identical(p$labels$x, quorvel:::curve_axes(type)$x)
    local_pdf()
    expect_silent(print(p))
  }
})
