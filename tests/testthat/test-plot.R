# The pictures, compared with their reviewed snapshots (vdiffr), and the
# choices they make: the view, the features, the balls drawn.

set.seed(81)
pl_x <- rbind(matrix(rnorm(120), ncol = 2), matrix(rnorm(30, 1.6, 0.6), ncol = 2))
pl_y <- factor(rep(c("common", "rare"), c(60, 15)))
pl_wide <- cbind(pl_x, noise1 = rnorm(75), noise2 = rnorm(75))
colnames(pl_wide)[1:2] <- c("signal1", "signal2")

test_that("the cover, its projection and its scores are drawn as reviewed", {
  fit <- pcccd(pl_x, pl_y)
  expect_plot_snapshot("cover on two features", function() plot(fit, pl_x, pl_y))
  wide <- pcccd(pl_wide, pl_y)
  expect_plot_snapshot("cover projected", function() plot(wide, pl_wide, pl_y))
  expect_plot_snapshot("cover on the best two features",
                       function() plot(wide, pl_wide, pl_y, view = "features"))
  weighted <- pcccd(pl_wide, pl_y, class_weights = 1)
  expect_plot_snapshot("scores with class weights",
                       function() plot(weighted, pl_wide, pl_y, view = "scores"))
  set.seed(82)
  ens <- ensemble_cccd(pl_wide, pl_y, members = 5)
  expect_plot_snapshot("ensemble scores", function() plot(ens, pl_wide, pl_y))
})

test_that("cross-validation lines and heat map are drawn as reviewed", {
  set.seed(83)
  cv <- cv_cccd(pl_x, pl_y, grid = list(tau = c(0.3, 0.6, 1), proportion = c(0.8, 1),
                                        gamma = c(0, 0.5)), folds = 3)
  expect_plot_snapshot("cv lines", function() plot(cv))
  expect_plot_snapshot("cv lines with the best band", function() plot(cv, band = "best"))
  expect_plot_snapshot("cv heat map", function() plot(cv, type = "heatmap"))
  # The best at the left end of the axis (tau 0.3): its label stays whole.
  set.seed(84)
  edge <- cv_cccd(pl_x, pl_y, grid = list(tau = c(0.3, 0.6, 1), proportion = c(0.8, 1)),
                  folds = 3)
  expect_identical(edge$best$tau, 0.3)
  expect_plot_snapshot("cv lines with the best at an end", function() plot(edge))
})

test_that("the default view and features follow the data", {
  local_pdf()
  wide <- pcccd(pl_wide, pl_y)
  # The two features that separate the classes best are the signal ones.
  plane <- quorvel:::feature_plane(wide, NULL, quorvel:::plot_points(wide, pl_wide, pl_y))
  expect_identical(sort(plane$labels), c("signal1", "signal2"))
  expect_identical(quorvel:::plot_view(NULL, 4, NULL, pl_wide), "projection")
  expect_identical(quorvel:::plot_view(NULL, 2, NULL, NULL), "features")
  expect_identical(quorvel:::plot_view(NULL, 4, c(1, 2), NULL), "features")
  shown <- quorvel:::shown_balls(wide, 3)
  counts <- quorvel:::ball_counts(wide)
  for (k in seq_along(shown)) {
    expect_lte(length(shown[[k]]), 3)
    expect_true(all(counts[[k]][shown[[k]]] > 1))
    expect_identical(shown[[k]], order(-counts[[k]])[seq_along(shown[[k]])])
  }
  expect_error(plot(wide, view = "scores"), "`view = \"scores\"` draws the scores of points")
  expect_error(plot(wide, view = "side"), "`view` must be one of")
  expect_identical(plot(wide, view = "projection"), wide)
  expect_identical(plot(wide, pl_wide, pl_y, view = "features", features = c("noise1", "signal2")),
                   wide)
})

test_that("plots of choices, of members that see one feature and of huge values draw or say why", {
  local_pdf()
  set.seed(84)
  # Each member of a two-feature ensemble sees one feature: no pair to draw.
  ens <- ensemble_cccd(pl_x, pl_y, members = 5, discriminant = 0)
  expect_error(plot(ens), "no member sees two features together \\(each sees 1 of the 2\\)",
               class = "quorvel_error_argument")
  expect_silent(plot(ens, pl_x, pl_y))
  # Without data, the pair most members see together.
  wide <- ensemble_cccd(pl_wide, pl_y, members = 6)
  # The discriminant coordinate (column 5) is no feature of a plane.
  expect_true(any(vapply(wide$columns, function(cols) 5 %in% cols, TRUE)))
  together <- quorvel:::seen_pair(wide, 1:6)
  seen_both <- vapply(wide$columns, function(cols) all(together %in% cols), TRUE)
  sees <- function(pair) sum(vapply(wide$columns, function(cols) all(pair %in% cols), TRUE))
  counts <- utils::combn(4, 2, sees)
  expect_identical(sum(seen_both), max(counts))
  expect_silent(plot(wide))
  cv <- cv_cccd(pl_x, pl_y, method = "ensemble_cccd", folds = 3,
                grid = list(members = 4, combine = c("vote", "mean"), features = 1))
  expect_no_warning(plot(cv, along = "combine"))
  expect_no_warning(plot(cv, along = "combine", band = "all"))
  huge <- pl_wide
  huge[1, 1] <- 1e300
  fit <- pcccd(huge, pl_y)
  expect_silent(plot(fit, huge, pl_y, view = "projection"))
  expect_silent(plot(fit, view = "projection"))
  # In the data's units whatever their scale: the same plane, scaled.
  plain <- quorvel:::discriminant_plane(fit, list(x = pl_wide, y = pl_y))
  scaled <- quorvel:::discriminant_plane(fit, list(x = pl_wide * 2^600, y = pl_y))
  expect_equal(scaled$basis * 2^600, plain$basis)
})

test_that("the snapshots' names are vdiffr's, so that runs without it keep them", {
  skip_if_not_installed("vdiffr")
  titles <- c("cover on two features", "cv lines with the best band", "ensemble scores")
  expect_identical(vapply(titles, snapshot_name, "", USE.NAMES = FALSE),
                   vapply(titles, vdiffr:::str_standardise, "", USE.NAMES = FALSE))
  expect_true(all(file.exists(file.path(test_path("_snaps", "plot"),
                                        paste0(snapshot_name(titles), ".svg")))))
})

test_that("the views say what they show: training points, errors, shadows left out", {
  pima <- MASS::Pima.tr
  fit <- pcccd(type ~ ., data = pima, scale = TRUE)
  raw <- function(data) quorvel:::new_features(fit, data)
  expect_true(quorvel:::is_training_data(fit, raw(pima)))
  expect_false(quorvel:::is_training_data(fit, raw(MASS::Pima.te)))
  expect_false(quorvel:::is_training_data(fit, raw(pima[-1, ])))
  set.seed(5)
  ens <- ensemble_cccd(type ~ ., data = pima, members = 5)
  expect_true(quorvel:::is_training_data(ens, quorvel:::new_features(ens, pima)))
  # What the subtitles and corners say, caught where they are written.
  said <- character()
  testthat::local_mocked_bindings(
    mtext = function(text, ...) said <<- c(said, text),
    legend = function(x, y = NULL, legend, ...) said <<- c(said, legend),
    .package = "graphics"
  )
  local_pdf()
  plot(fit, pima, view = "scores")
  expect_true(any(grepl("^the fit's training points", said)))
  # The corners count each side by the predicted class, errors included.
  predicted <- predict(fit, pima)
  expect_true(sprintf("No side: %d points, %d of Yes", sum(predicted == "No"),
                      sum(predicted == "No" & pima$type == "Yes")) %in% said)
  said <- character()
  plot(fit, MASS::Pima.te, view = "scores")
  expect_true(any(grepl("^new points", said)))
  said <- character()
  plot(fit, pima, view = "features")
  expect_true(any(grepl("no balls: their shadows, as large as the balls, would fill", said)))
  said <- character()
  plot(ens, MASS::Pima.te, view = "projection")
  wrong <- sum(predict(ens, MASS::Pima.te) != MASS::Pima.te$type)
  expect_true(any(grepl(sprintf("%d of %d predicted otherwise", wrong, nrow(MASS::Pima.te)),
                        said)))
  expect_error(plot(ens, view = "projection"), "draws points: give them as `data`")
})

test_that("the new views are drawn as reviewed", {
  set.seed(84)
  ens <- ensemble_cccd(pl_wide, pl_y, members = 8)
  expect_plot_snapshot("ensemble projection", function() {
    plot(ens, pl_wide, pl_y, view = "projection")
  })
  expect_plot_snapshot("ensemble centres", function() plot(ens, centres = TRUE))
  three <- pcccd(Species ~ ., data = iris)
  expect_plot_snapshot("scores of three classes", function() plot(three, iris, view = "scores"))
})

test_that("a best value at the grid's edge is flagged, not one at the parameter's bound", {
  method <- quorvel:::cccd_method("pcccd")
  results <- expand.grid(tau = c(0.2, 0.5, 0.8), proportion = c(0.8, 0.9, 1), gamma = c(0, 0.5, 1))
  edges <- function(best) quorvel:::grid_edges(results, best, method$params)
  expect_identical(edges(list(tau = 0.2, proportion = 0.9, gamma = 0.5)), "tau")
  expect_identical(edges(list(tau = 0.5, proportion = 0.8, gamma = 1)), c("proportion", "gamma"))
  # gamma 0 and proportion 1 are their ranges' own ends: nothing lies beyond.
  expect_identical(edges(list(tau = 0.5, proportion = 1, gamma = 0)), character())
  two <- expand.grid(tau = c(0.5, 1), combine = c("vote", "mean"), stringsAsFactors = FALSE)
  expect_identical(quorvel:::grid_edges(two, list(tau = 0.5, combine = "vote"),
                                        quorvel:::cccd_method("ensemble_cccd")$params),
                   character())
})

test_that("the cross-validation lines follow the parameters the grid varies", {
  pcccd_params <- c("tau", "proportion", "gamma")
  ensemble_params <- c("features", "combine", "members", "tau", "proportion", "gamma")
  grid <- function(...) expand.grid(..., stringsAsFactors = FALSE)
  cases <- list(
    # P-CCCD's default grid keeps tau along the axis, a line per proportion.
    list(grid(tau = c(0.3, 1), proportion = c(0.8, 1), gamma = c(0, 1)), pcccd_params,
         NULL, "tau", "proportion"),
    list(grid(tau = 1, proportion = c(0.8, 1), gamma = c(0, 0.5, 1)), pcccd_params,
         NULL, "gamma", "proportion"),
    # The ensemble's default grid holds features, members and tau at one
    # value each.
    list(grid(features = 0.5, combine = c("vote", "mean"), members = 100, tau = 0.9,
              proportion = c(0.8, 1), gamma = c(0, 0.5, 1)), ensemble_params,
         NULL, "gamma", "proportion"),
    # With proportion held, the choice with its two values gets the lines;
    # a parameter of many values would make too many.
    list(grid(features = 0.5, combine = c("vote", "mean"), members = 100, tau = 0.9,
              proportion = 1, gamma = c(0, 0.5, 1)), ensemble_params,
         NULL, "gamma", "combine"),
    list(grid(tau = 1:9 / 10, proportion = 1, gamma = 0:9 / 10), pcccd_params,
         NULL, "tau", "proportion"),
    list(grid(tau = 1, proportion = 1, gamma = 0), pcccd_params, NULL, "tau", "proportion"),
    # Asked along the prefix parameter: a single line, as before.
    list(grid(tau = c(0.3, 1), proportion = c(0.8, 1), gamma = 0), pcccd_params,
         "proportion", "proportion", NA_character_)
  )
  for (case in cases) {
    axes <- quorvel:::cv_axes(case[[1]], case[[2]], "proportion", case[[3]])
    expect_identical(axes, list(along = case[[4]], by = case[[5]]))
  }
})
