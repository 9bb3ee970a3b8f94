set.seed(12)
cv_x <- rbind(matrix(rnorm(120), ncol = 2), matrix(rnorm(60, 0.8), ncol = 2),
              matrix(rnorm(40, c(-1, 2)), ncol = 2, byrow = TRUE))
cv_y <- factor(rep(c("big", "mid", "small"), c(60, 30, 20)))

# The measures of one grid point (`values`, by parameter), from the
# classifier of `method` refitted on every fold with them, its fitter's
# arguments named by the registry.
refit_measures <- function(x, y, folds, method, values, metric = "euclidean") {
  spec <- quorvel:::cccd_method(method)
  folds <- as.vector(folds)
  per_fold <- sapply(sort(unique(folds)), function(k) {
    test <- folds == k
    fit <- do.call(spec$fitter, c(list(x[!test, ], y[!test]), quorvel:::fitter_args(spec, values),
                                  list(metric = metric)))
    prob <- predict(fit, x[test, ], type = "prob")
    truth <- y[test]
    recall <- tapply(predict(fit, x[test, ]) == truth, truth, mean)
    c(mean(recall), quorvel:::multiclass_auc(prob, truth), sum(lengths(fit$index)))
  })
  rowMeans(per_fold)
}

# A tie-heavy data set: own points often at exactly the distance of the
# nearest other point.
set.seed(5)
tie_x <- matrix(sample(0:4, 160, replace = TRUE), ncol = 2)
tie_y <- factor(sample(c("a", "b"), 80, replace = TRUE))

# Features with one decimal: own points often lie at exactly the distance of
# the nearest other point, so that some tau < 1 rounds a radius down to l(x)
# and catches differently.
set.seed(17)
dec_x <- round(matrix(rnorm(240), ncol = 2), 1)
dec_y <- factor(rep(c("a", "b"), c(80, 40)))

# Three classes with one decimal, where a tau's own cover picks centres the
# shared cover did not, and a later tau changes other columns than an
# earlier one.
set.seed(2)
three_y <- factor(sample(c("a", "b", "c"), 90, TRUE, prob = c(0.6, 0.3, 0.1)))
three_x <- round(matrix(rnorm(180), 90) + as.integer(three_y) * 0.4, 1)

test_that("each grid point's measures are those of the classifier refitted on the folds", {
  cases <- list(
    list(method = "pcccd", metric = "euclidean", x = dec_x, y = dec_y, folds = 3,
         grid = expand.grid(tau = c(0.3, 0.7, 1), proportion = c(0.8, 1))),
    list(method = "pcccd", metric = "euclidean", x = cv_x, y = cv_y, folds = 4,
         grid = expand.grid(tau = c(0.3, 1), proportion = c(0.8, 1), gamma = c(0, 0.5, 1))),
    list(method = "pcccd", metric = "euclidean", x = three_x, y = three_y, folds = 3,
         grid = expand.grid(tau = c(0.1, 0.5, 0.9, 1), proportion = c(0.7, 1))),
    list(method = "pcccd", metric = "manhattan", x = cv_x, y = cv_y, folds = 4,
         grid = expand.grid(tau = c(0.3, 1), proportion = c(0.8, 1))),
    list(method = "pcccd", metric = "euclidean", x = tie_x, y = tie_y, folds = 3,
         grid = expand.grid(tau = c(0.1, 0.5, 1), proportion = c(0.7, 1), gamma = c(0, 0.7))),
    list(method = "rwcccd", metric = "euclidean", x = cv_x, y = cv_y, folds = 3,
         grid = expand.grid(e = c(0, 0.5), proportion = c(0.7, 1))),
    list(method = "rwcccd", metric = "maximum", x = cv_x, y = cv_y, folds = 3,
         grid = expand.grid(e = c(0, 0.5), proportion = c(0.7, 1))),
    list(method = "rwcccd", metric = "manhattan", x = tie_x, y = tie_y, folds = 3,
         grid = expand.grid(e = c(0, 1), proportion = c(0.7, 1), gamma = c(0, 0.7)))
  )
  for (case in cases) {
    set.seed(3)
    cv <- cv_cccd(case$x, case$y, method = case$method, grid = case$grid, metric = case$metric,
                  folds = case$folds, measures = c("balanced_accuracy", "roc_auc"))
    expect_s3_class(cv$fit, case$method)
    for (g in seq_len(nrow(case$grid))) {
      want <- refit_measures(case$x, case$y, cv$folds, case$method,
                             as.list(case$grid[g, , drop = FALSE]), case$metric)
      got <- unlist(cv$results[g, c("balanced_accuracy", "roc_auc", "centres")])
      expect_equal(unname(got), want, tolerance = 1e-12,
                   info = paste(case$method, case$metric, g))
    }
  }
})

test_that("a tau that catches differently remakes only its changed columns, as a refit would", {
  # dec_x: some tau < 1 round radii down to l(x). The columns made again
  # from the catches at u must give the catch decisions of the whole matrix
  # made at the new radii, for every column.
  caught <- function(input) input$catch < rep(input$reach, each = nrow(input$catch))
  remade <- 0
  for (cls in levels(dec_y)) {
    own <- which(dec_y == cls)
    frame <- quorvel:::distance_frame(dec_x, "euclidean")
    u <- quorvel:::nearest_other(frame, dec_y, "euclidean", 2)[own]
    at_u <- quorvel:::class_cover_input(frame, own, u, "euclidean", 2, tau = 1, need_l = TRUE)
    for (tau in c(0.1, 0.3, 0.7, 0.9)) {
      r <- quorvel:::ball_radius(at_u$l, u, tau)
      changed <- which(quorvel:::radius_below_l(u, at_u$l, r) | r > u)
      if (length(changed) == 0) next
      remade <- remade + 1
      want <- quorvel:::class_cover_input(frame, own, u, "euclidean", 2, tau, l = at_u$l)
      got <- list(catch = at_u$catch, reach = numeric(length(own)))
      got$catch[, changed] <- quorvel:::recatch_columns(frame, own, r, changed)
      expect_identical(caught(got), caught(want), info = paste(cls, tau))
    }
  }
  expect_gt(remade, 0)
})

test_that("a fold finds l only where the radii need it, as the whole scan finds it", {
  # Per class of tie-heavy data: l read from the decided catches at u is the
  # scan's for every point, and every point whose radius some tau takes to l
  # or past u is flagged near (those left out are never measured again).
  taus <- c(1e-6, 0.1, 0.5, 0.9, 0.999999)
  # And an own point 1e5 ulps inside u: certainly caught, yet at tau 1e-6
  # the radius rounds to its distance, which only the margin flags.
  close_x <- matrix(c(0, -(1 - 1e5 * .Machine$double.eps), -4, 1, 3), ncol = 1)
  cases <- list(list(x = dec_x, y = dec_y), list(x = tie_x, y = tie_y),
                list(x = round(cv_x * 4) / 4, y = cv_y),
                list(x = close_x, y = factor(c("a", "a", "a", "b", "b"))))
  moved_somewhere <- FALSE
  for (case in cases) {
    frame <- quorvel:::distance_frame(case$x, "euclidean")
    u_all <- quorvel:::nearest_other(frame, case$y, "euclidean", 2)
    for (cls in levels(case$y)) {
      own <- which(case$y == cls)
      u <- u_all[own]
      full <- quorvel:::class_cover_input(frame, own, u, "euclidean", 2, tau = 1, need_l = TRUE)
      lazy <- quorvel:::class_cover_input(frame, own, u, "euclidean", 2, tau = 1, need_l = FALSE,
                                          margin = quorvel:::near_margin(frame, u, taus))
      expect_identical(lazy$catch, full$catch)
      expect_identical(quorvel:::farthest_closer_of(lazy$catch, frame, own, u, seq_along(own)),
                       full$l)
      for (tau in taus) {
        r <- quorvel:::ball_radius(full$l, u, tau)
        moved <- quorvel:::radius_below_l(u, full$l, r) | r > u
        moved_somewhere <- moved_somewhere || any(moved)
        expect_true(all(lazy$near[moved]), info = paste(cls, tau))
      }
    }
  }
  expect_true(moved_somewhere)
  expect_null(quorvel:::near_margin(list(unit = 1), 1, 1))
})

test_that("folds are stratified, reproducible and repeatable", {
  set.seed(1)
  a <- cv_cccd(cv_x, cv_y, grid = list(tau = 1), folds = 5)
  set.seed(1)
  b <- cv_cccd(cv_x, cv_y, grid = list(tau = 1), folds = 5)
  expect_identical(a$folds, b$folds)
  expect_identical(a$results, b$results)
  counts <- table(a$folds, cv_y)
  expect_true(all(apply(counts, 2, function(k) max(k) - min(k) <= 1)))

  r <- cv_cccd(cv_x, cv_y, grid = list(tau = 1), folds = 3, repeats = 2)
  expect_identical(dim(r$folds), c(110L, 2L))
  given <- cv_cccd(cv_x, cv_y, grid = list(tau = 1), folds = a$folds)
  expect_identical(given$results, a$results)
})

test_that("the best row has the largest measure, then fewest centres, then the preferred value", {
  results <- data.frame(tau = c(0.2, 0.5, 1, 0.8), proportion = 1,
                        balanced_accuracy = c(0.9, 0.9, 0.9, 0.8), roc_auc = c(0.5, 0.6, 0.7, 0.99),
                        centres = c(5, 4, 4, 1))
  pcccd_method <- quorvel:::cccd_method("pcccd")
  expect_identical(quorvel:::best_row(results, "balanced_accuracy", pcccd_method), 3L)
  expect_identical(quorvel:::best_row(results, "roc_auc", pcccd_method), 4L)
  # Classes far apart: every grid row has the same measure and centres, so
  # each method's tie rule alone decides.
  set.seed(13)
  x <- rbind(matrix(rnorm(40), ncol = 2), matrix(rnorm(40, 8), ncol = 2))
  y <- rep(c("a", "b"), each = 20)
  by_tau <- cv_cccd(x, y, grid = list(tau = c(0.5, 1, 0.8)), folds = 4)
  by_e <- cv_cccd(x, y, method = "rwcccd", grid = list(e = c(0.5, 0, 1)), folds = by_tau$folds)
  for (cv in list(by_tau, by_e)) {
    expect_length(unique(cv$results$balanced_accuracy), 1)
    expect_length(unique(cv$results$centres), 1)
  }
  expect_identical(by_tau$best$tau, 1)
  expect_identical(by_e$best$e, 0)
})

test_that("balanced accuracy and the Hand and Till AUC have their textbook values", {
  truth <- factor(c("a", "a", "a", "b", "b", "c"), levels = c("a", "b", "c"))
  expect_equal(quorvel:::balanced_accuracy(c(1, 1, 2, 2, 2, 1), truth), (2 / 3 + 1 + 0) / 3)
  prob2 <- cbind(c(0.9, 0.8, 0.3, 0.4, 0.2), c(0.1, 0.2, 0.7, 0.6, 0.8))
  truth2 <- factor(c("x", "x", "x", "y", "y"))
  # Positive: the second level. Pairs (x, y): 6, of which 5 ordered right.
  expect_equal(quorvel:::multiclass_auc(prob2, truth2), 5 / 6)
  prob3 <- diag(3)[c(1, 1, 2, 2, 3, 3), ]
  truth3 <- factor(rep(c("a", "b", "c"), each = 2))
  expect_equal(quorvel:::multiclass_auc(prob3, truth3), 1)
  # Scores that order one pair the wrong way round: A(b | a) = 0, so the
  # pair (a, b) gives 1/2; (b, c) ties in b's probability, 3/4; (a, c) 1.
  prob3[, 2] <- prob3[, 2] * 0 + c(0.6, 0.6, 0.1, 0.1, 0.1, 0.1)
  expect_equal(quorvel:::multiclass_auc(prob3, truth3), (1 / 2 + 3 / 4 + 1) / 3)
  # Each pair's AUC in both directions: unequal ones tell them apart.
  set.seed(131)
  prob4 <- matrix(runif(120), 40)
  prob4 <- prob4 / rowSums(prob4)
  truth4 <- factor(sample(c("a", "b", "c"), 40, replace = TRUE))
  one_way <- mean(apply(utils::combn(3, 2), 2, function(ij) {
    at <- as.integer(truth4) %in% ij
    quorvel:::pairwise_auc(prob4[at, ij[1]], as.integer(truth4)[at] == ij[1])
  }))
  expect_false(isTRUE(all.equal(quorvel:::multiclass_auc(prob4, truth4), one_way)))
  skip_if_not_installed("yardstick")
  colnames(prob4) <- levels(truth4)
  frame <- data.frame(truth = truth4, prob4)
  expect_equal(quorvel:::multiclass_auc(prob4, truth4),
               yardstick::roc_auc(frame, truth, a, b, c, estimator = "hand_till")$.estimate)
})

test_that("the result refits the best parameters and comes from the formula too", {
  set.seed(4)
  cv <- cv_cccd(Species ~ ., data = iris, grid = list(tau = c(0.5, 1), proportion = c(0.9, 1)))
  expect_s3_class(cv, "cv_cccd")
  # For three classes the Hand and Till AUC only when asked for.
  expect_named(cv$results, c("tau", "proportion", "gamma", "balanced_accuracy",
                             "balanced_accuracy_sd", "centres", "centres_sd", "pooled"))
  asked <- cv_cccd(Species ~ ., data = iris, grid = list(tau = 1), folds = cv$folds,
                   measures = c("roc", "g_mean"))
  expect_named(asked$results, c("tau", "proportion", "gamma", "roc_auc", "roc_auc_sd",
                                "g_mean", "g_mean_sd", "balanced_accuracy",
                                "balanced_accuracy_sd", "centres", "centres_sd", "pooled"))
  expect_error(cv_cccd(Species ~ ., data = iris, measures = "accuracy"),
               "`measures` must be one of")
  expect_identical(cv$fit$index, pcccd(Species ~ ., data = iris, tau = cv$best$tau,
                                       proportion = cv$best$proportion)$index)
  expect_identical(unname(predict(cv$fit, iris[1:3, ])), iris$Species[1:3])
  expect_output(print(cv), "Best by balanced accuracy: tau = ")
  expect_output(print(summary(cv)), "Best balanced accuracy for each value of proportion")
  local_pdf()
  expect_identical(plot(cv), cv)
  expect_identical(plot(asked, measure = "roc_auc"), asked)
  expect_error(plot(cv, measure = "roc_auc"), "`measure` must be one of \"balanced_accuracy\"")
})

test_that("the results do not depend on the future plan", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  # Workers are separate R processes, outside the sanitizer and valgrind runs.
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  set.seed(7)
  seq_cv <- cv_cccd(cv_x, cv_y, grid = list(tau = c(0.5, 1)), folds = 3)
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  par_cv <- cv_cccd(cv_x, cv_y, grid = list(tau = c(0.5, 1)), folds = seq_cv$folds)
  expect_identical(par_cv$results, seq_cv$results)
})

test_that("bad input is an error that names the argument, before any fit", {
  cases <- list(
    list(quote(cv_cccd(cv_x, cv_y, grid = list(tua = 1))),
         "`grid` has column\\(s\\) that are not parameters of the method: tua"),
    list(quote(cv_cccd(cv_x, cv_y, grid = list(tau = c(0.5, 1.5)))),
         "`grid` column `tau` must hold numbers in \\(0, 1\\]"),
    list(quote(cv_cccd(cv_x, cv_y, grid = data.frame(tau = numeric()))), "`grid` is empty"),
    list(quote(cv_cccd(cv_x, cv_y, grid = list(1))), "`grid` must be a data frame or a named list"),
    list(quote(cv_cccd(cv_x, cv_y, folds = 1)), "`folds` must be a whole number of at least 2"),
    list(quote(cv_cccd(cv_x, cv_y, folds = 21)),
         "`folds`: class small has only 20 points, fewer than the 21 folds"),
    list(quote(cv_cccd(cv_x, cv_y, folds = c(1, 2, 1))),
         paste("`folds` must be a number of folds or one fold id per row of `x`",
               "\\(3 ids for 110 rows\\)")),
    list(quote(cv_cccd(cv_x, cv_y, repeats = 0)), "`repeats` must be a whole number of at least 1"),
    list(quote(cv_cccd(cv_x, cv_y, measure = "accuracy")), "`measure` must be one of"),
    list(quote(cv_cccd(cv_x, cv_y, method = "svm")),
         "`method` must be one of \"pcccd\", \"rwcccd\""),
    list(quote(cv_cccd(cv_x, cv_y, method = "rwcccd", grid = list(e = -0.5))),
         "`grid` column `e` must hold numbers in \\[0, 1\\]"),
    list(quote(cv_cccd(cv_x, cv_y, method = "rwcccd", grid = list(tau = 0.5))),
         "not parameters of the method: tau \\(they are e, proportion, gamma\\)"),
    list(quote(cv_cccd(cv_x, cv_y, flods = 3)), "unused argument: flods")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("what print() and summary() of a cross-validation show is reviewed", {
  set.seed(11)
  expect_snapshot({
    cv <- cv_cccd(cv_x, cv_y, grid = list(tau = c(0.5, 1), proportion = c(0.9, 1)), folds = 3)
    print(cv, n = 3)
    summary(cv)
  })
})

test_that("with a fold that lacks a class, measures come from the pooled predictions", {
  set.seed(8)
  x <- cv_x[c(1:30, 61:75, 91:100), ]
  y <- droplevels(cv_y[c(1:30, 61:75, 91:100)])
  loo <- seq_along(y)
  expect_message(cv <- cv_cccd(x, y, grid = list(tau = c(0.5, 1)), folds = loo,
                               measures = c("balanced_accuracy", "roc_auc")),
                 "pooled held-out predictions")
  expect_true(all(cv$results$pooled))
  expect_true(all(is.na(cv$results$balanced_accuracy_sd)))
  expect_identical(cv$folds, matrix(loo))
  for (g in 1:2) {
    pred <- vapply(loo, function(i) {
      fit <- pcccd(x[-i, ], y[-i], tau = cv$results$tau[g])
      as.integer(predict(fit, x[i, , drop = FALSE]))
    }, 0L)
    prob <- t(vapply(loo, function(i) {
      predict(pcccd(x[-i, ], y[-i], tau = cv$results$tau[g]), x[i, , drop = FALSE], type = "prob")
    }, numeric(3)))
    recall <- tapply(pred == as.integer(y), y, mean)
    expect_equal(cv$results$balanced_accuracy[g], mean(recall), tolerance = 1e-14)
    expect_equal(cv$results$roc_auc[g], quorvel:::multiclass_auc(prob, y), tolerance = 1e-14)
  }
  by_auc <- suppressMessages(cv_cccd(x, y, grid = list(tau = c(0.5, 1)), folds = loo,
                                     measure = "roc_auc"))
  expect_false(anyNA(by_auc$results$roc_auc))
  local_pdf()
  expect_identical(plot(by_auc), by_auc)
  groups <- rep(c("g1", "g2", "g3"), length.out = length(y))
  grouped <- suppressMessages(cv_cccd(x, y, grid = list(tau = 1), folds = groups))
  expect_identical(grouped$folds, matrix(groups))
})

test_that("parameters left out of the grid keep the fitter's default", {
  set.seed(9)
  rw <- cv_cccd(cv_x, cv_y, method = "rwcccd", grid = list(proportion = c(0.9, 1)), folds = 3)
  expect_identical(rw$results$e, c(0, 0))
  p <- cv_cccd(cv_x, cv_y, grid = list(proportion = 0.9), folds = rw$folds)
  expect_identical(p$results$tau, 1)
})

test_that("the refit names the data as the user's call does and keeps no data", {
  set.seed(10)
  cv <- cv_cccd(Species ~ ., data = iris, grid = list(tau = c(0.5, 1)), folds = 3)
  expect_identical(cv$fit$call$data, quote(iris))
  expect_identical(update(cv$fit)$index, cv$fit$index)
  expect_lt(length(serialize(cv$fit, NULL)), 2 * length(serialize(pcccd(Species ~ ., iris), NULL)))
  xm <- as.matrix(iris[, 1:4])
  cv2 <- cv_cccd(xm, iris$Species, grid = list(tau = c(0.5, 1)), folds = cv$folds)
  expect_identical(cv2$fit$call$x, quote(xm))
  expect_identical(update(cv2$fit)$index, cv2$fit$index)
})

test_that("print(n = 0) shows the header only", {
  set.seed(11)
  cv <- cv_cccd(cv_x, cv_y, grid = list(tau = c(0.5, 1)), folds = 3)
  out <- capture.output(print(cv, n = 0))
  expect_length(out, 3)
  expect_match(out[2], "^Best by balanced accuracy")
})

test_that("the AUC is computed in doubles for large samples", {
  set.seed(12)
  n <- 2e5
  pos <- rep(c(FALSE, TRUE), n / 2)
  score <- rnorm(n) + pos
  r <- rank(score)
  want <- (sum(r[pos]) - (n / 2) * (n / 2 + 1) / 2) / ((n / 2) * (n / 2))
  expect_equal(quorvel:::pairwise_auc(score, pos), want)
  expect_gt(want, 0.7)
})

test_that("the best gamma goes into the refit, and rank measures leave gamma at 0", {
  set.seed(14)
  cv <- cv_cccd(cv_x, cv_y, grid = list(tau = 1, gamma = c(0, 0.5, 1)), folds = 3)
  expect_identical(cv$fit$class_weights,
                   quorvel:::gamma_weights(tabulate(cv_y), cv$best$gamma, levels(cv_y)))
  expect_identical(eval(cv$fit$call$class_weights), cv$best$gamma)
  two <- droplevels(cv_y[cv_y != "mid"])
  x2 <- cv_x[cv_y != "mid", ]
  for (measure in c("roc_auc", "pr_auc")) {
    expect_message(cv <- cv_cccd(x2, two, grid = list(tau = 1, gamma = c(0.5, 0, 1)), folds = 3,
                                 measure = measure),
                   "does not change with the class weights")
    expect_length(unique(cv$results[[measure]]), 1)
    expect_identical(cv$best$gamma, 0)
  }
})

test_that("PR AUC, G-mean and F1 have their textbook values", {
  truth <- factor(c("n", "p", "n", "p", "p", "n"), levels = c("n", "p"))
  # Scores of p in decreasing order 0.9 (p), 0.8 (n), 0.7 = 0.7 (p and n tied),
  # 0.3 (p), 0.1 (n): recall steps 1/3, 0, 1/3, 1/3 at precisions 1, 1/2, 2/4, 3/5.
  prob_p <- c(0.8, 0.9, 0.7, 0.7, 0.3, 0.1)
  prob <- cbind(n = 1 - prob_p, p = prob_p)
  expect_equal(quorvel:::pr_auc(prob, truth), (1 + 2 / 4 + 3 / 5) / 3)
  predicted <- c(1L, 2L, 2L, 2L, 1L, 1L)
  # Recalls: n 2/3, p 2/3; F1 of p: 2 * 2 / (3 + 3).
  expect_equal(quorvel:::g_mean(predicted, truth), 2 / 3)
  expect_equal(quorvel:::f1(predicted, truth), 2 / 3)
  truth3 <- factor(c("a", "a", "b", "b", "c", "c"))
  pred3 <- c(1L, 2L, 2L, 2L, 3L, 1L)
  f1s <- c(a = 2 * 1 / (2 + 2), b = 2 * 2 / (3 + 2), c = 2 * 1 / (1 + 2))
  expect_equal(quorvel:::f1(pred3, truth3), mean(f1s))
  expect_equal(quorvel:::g_mean(pred3, truth3), (0.5 * 1 * 0.5)^(1 / 3))
})

test_that("a measure may be a function of the held-out classes and probabilities", {
  brier <- function(truth, prob) -mean((prob - diag(ncol(prob))[as.integer(truth), ])^2)
  set.seed(15)
  grid <- list(tau = c(0.5, 1), gamma = c(0, 1))
  named <- cv_cccd(cv_x, cv_y, grid = grid, folds = 3, measure = list(brier = brier),
                   save_predictions = TRUE)
  expect_true(all(c("brier", "brier_sd") %in% names(named$results)))
  bare <- cv_cccd(cv_x, cv_y, grid = grid, folds = named$folds, measure = brier)
  expect_identical(bare$results$measure, named$results$brier)
  expect_identical(bare$best, named$best)
  expect_error(cv_cccd(cv_x, cv_y, folds = 3, grid = grid, measure = function(truth, prob) "x"),
               "`measure` must return a single number")
  expect_error(cv_cccd(cv_x, cv_y, folds = 3, measure = list(roc_auc = brier)),
               "a name of its own")
  # R's plain NA is logical: a measure that cannot be computed there.
  sometimes <- function(truth, prob) if (nlevels(droplevels(truth)) < 2) NA else brier(truth, prob)
  expect_identical(quorvel:::custom_measure(function(truth, prob) NA, cv_y, NULL), NA_real_)
  expect_identical(cv_cccd(cv_x, cv_y, grid = grid, folds = named$folds,
                           measure = sometimes)$results$measure, bare$results$measure)
  expect_error(cv_cccd(cv_x, cv_y, grid = grid, folds = 3, measure = function(truth, prob) NA),
               "cannot be computed on these folds")
})

test_that("saved predictions reproduce every measure of the results", {
  set.seed(16)
  grid <- list(tau = c(0.5, 1), proportion = c(0.8, 1), gamma = c(0, 0.6))
  for (measure in c("balanced_accuracy", "g_mean", "f1", "pr_auc")) {
    cv <- suppressMessages(cv_cccd(tie_x, tie_y, grid = grid, folds = 3, repeats = 2,
                                   measure = measure, save_predictions = TRUE))
    pred <- cv$predictions
    expect_identical(nrow(pred), nrow(tie_x) * 2L * nrow(cv$results))
    expect_named(pred, c(".row", ".repeat", ".fold", ".grid", ".truth", ".pred_class", ".pred_a",
                         ".pred_b"))
    expect_equal(unname(rowSums(pred[, 7:8])), rep(1, nrow(pred)))
    measures <- quorvel:::builtin_measures()
    tasks <- expand.grid(fold = 1:3, rep = 1:2)
    for (name in unique(c("balanced_accuracy", "roc_auc", measure))) {
      values <- vapply(seq_len(nrow(tasks)), function(t) {
        vapply(seq_len(nrow(cv$results)), function(g) {
          part <- pred[pred$.grid == g & pred$.repeat == tasks$rep[t] &
                         pred$.fold == tasks$fold[t], ]
          prob <- as.matrix(part[, 7:8])
          measures[[name]]$fun(part$.truth, prob, as.integer(part$.pred_class))
        }, 0)
      }, numeric(nrow(cv$results)))
      expect_identical(rowMeans(values), cv$results[[name]], info = paste(measure, name))
    }
  }
})

test_that("saving the predictions changes neither the results nor the best row", {
  set.seed(6)
  x <- round(matrix(rnorm(230, rep(1:2, c(90, 25)) * 0.6), ncol = 2) * 2) / 2
  y <- factor(rep(c("a", "b"), c(90, 25)))
  g <- list(tau = c(0.4, 1), gamma = c(0, 0.3, 0.8, 2))
  for (method in c("pcccd", "rwcccd")) {
    grid <- if (method == "pcccd") g else list(e = c(0, 0.5), gamma = g$gamma)
    for (measure in c("pr_auc", "roc_auc")) {
      set.seed(106)
      a <- suppressMessages(cv_cccd(x, y, method = method, grid = grid, measure = measure,
                                    folds = 4))
      set.seed(106)
      b <- suppressMessages(cv_cccd(x, y, method = method, grid = grid, measure = measure,
                                    folds = 4, save_predictions = TRUE))
      expect_identical(a$results, b$results, info = paste(method, measure))
      expect_identical(a$best, b$best, info = paste(method, measure))
      # Every gamma ties, as the message says.
      by_fit <- split(a$results[[measure]], a$results[[names(grid)[1]]])
      expect_true(all(vapply(by_fit, function(v) length(unique(v)) == 1, TRUE)))
    }
  }
})

test_that("an error in a fold is raised once, with its class, and no message of future's", {
  skip_if_not_installed("future.apply")
  bad <- function(truth, prob) "x"
  expect_no_message(expect_error(cv_cccd(cv_x, cv_y, folds = 3, grid = list(tau = 1),
                                         measure = bad),
                                 "`measure` must return a single number",
                                 class = "quorvel_error_argument"))
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  expect_no_message(expect_error(cv_cccd(cv_x, cv_y, folds = 3, grid = list(tau = 1),
                                         measure = bad),
                                 class = "quorvel_error_argument"))
})

test_that("a measure that is NA everywhere says on which folds and grid rows", {
  folds <- rep(1:3, length.out = nrow(cv_x))  # folds of 37, 37 and 36 points
  grid <- list(tau = c(0.5, 1))
  never <- function(truth, prob) NA_real_
  err <- expect_error(cv_cccd(cv_x, cv_y, folds = folds, grid = grid,
                              measure = list(never = never)),
                      "`measure`: never cannot be computed on these folds")
  expect_match(conditionMessage(err), paste("on fold 1 of repeat 1 \\(grid rows 1-2\\),",
                                            "on fold 2 of repeat 1 \\(grid rows 1-2\\), on fold 3"))
  on_third <- function(truth, prob) if (nrow(prob) == 36) NA_real_ else 1
  err <- expect_error(cv_cccd(cv_x, cv_y, folds = folds, grid = grid,
                              measure = list(third = on_third)), "it is NA on fold 3")
  expect_no_match(conditionMessage(err), "fold 1")
})

test_that("a cross-validation that cannot fit in memory fails before its first fold", {
  withr::local_options(quorvel.memory = 1e4)
  for (method in c("pcccd", "rwcccd")) {
    expect_error(cv_cccd(cv_x, cv_y, method = method, folds = 3), class = "quorvel_error_memory",
                 info = method)
  }
  expect_error(pcccd(cv_x, cv_y), class = "quorvel_error_memory")
  expect_error(rwcccd(cv_x, cv_y), class = "quorvel_error_memory")
  withr::local_options(quorvel.memory = 1e9)
  expect_s3_class(pcccd(cv_x, cv_y), "pcccd")
  withr::local_options(quorvel.memory = "lots")
  expect_error(pcccd(cv_x, cv_y), "must be a number of bytes")
})

test_that("workers get the caller's memory budget, and count only where they share its memory", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "workers run outside the checked process")
  withr::local_options(quorvel.memory = 123456789)
  future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(future::sequential))
  seen <- quorvel:::parallel_lapply(1:2, function(i) getOption("quorvel.memory"))
  expect_identical(unlist(seen), c(123456789, 123456789))
  expect_identical(quorvel:::shared_workers(), 2L)
  # A fold too large for the budget is refused on the worker too, where
  # the caller's own check (mocked here) cannot see.
  withr::local_options(quorvel.memory = 1e5)
  local_mocked_bindings(cv_peak = function(...) 0)
  expect_error(cv_cccd(cv_x, cv_y, grid = list(tau = 1), folds = 2),
               "^Fold [12] of the cross-validation needs about", class = "quorvel_error_memory")
  future::plan(future::sequential)
  expect_identical(quorvel:::shared_workers(), 1L)
  # Hosts of a cluster: only those of this machine share its memory.
  expect_identical(quorvel:::worker_hosts(3), rep("localhost", 3))
  nodes <- structure(list(list(host = "localhost"), list(host = "node7.example")),
                     class = "cluster")
  expect_identical(quorvel:::is_local_host(quorvel:::worker_hosts(nodes)), c(TRUE, FALSE))
  expect_identical(quorvel:::is_local_host(c("127.0.0.1", "gpu1", Sys.info()[["nodename"]])),
                   c(TRUE, FALSE, TRUE))
})

test_that("the grid's most members count, not the option's", {
  withr::local_options(quorvel.memory = 2^31)
  expect_error(cv_cccd(cv_x, cv_y, method = "ensemble_cccd", grid = list(members = c(2, 1e9))),
               "needs about", class = "quorvel_error_memory")
  expect_error(cv_cccd(cv_x, cv_y, method = "ensemble_cccd", members = 1e9), "needs about",
               class = "quorvel_error_memory")
})
