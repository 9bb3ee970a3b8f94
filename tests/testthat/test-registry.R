# The registry: a method added as CONTRIBUTING.md shows reaches every
# consumer, and a malformed method fails where it is defined.

test_that("a method added as documented fits, predicts, prints and cross-validates", {
  local_ncentre()
  x <- as.matrix(iris[, 1:4])
  fit <- ncentre(x, iris$Species, shrink = 0.3)
  expect_s3_class(fit, c("ncentre", "quorvel_cccd"), exact = TRUE)
  # Plain-R model: each class's mean shrunk towards the overall mean, the
  # score the distance over the root mean square distance of the class.
  centre <- lapply(levels(iris$Species), function(k) {
    0.7 * colMeans(x[iris$Species == k, ]) + 0.3 * colMeans(x)
  })
  score <- vapply(seq_along(centre), function(k) {
    own <- x[iris$Species == levels(iris$Species)[k], ]
    r <- sqrt(mean(colSums((t(own) - centre[[k]])^2)))
    sqrt(colSums((t(x) - centre[[k]])^2)) / r
  }, numeric(nrow(x)))
  expect_equal(unname(predict(fit, x, type = "score")), score, tolerance = 1e-12)
  expect_identical(predict(fit, x), factor(levels(iris$Species)[max.col(-score, "first")],
                                           levels(iris$Species)))
  expect_output(print(fit), "Nearest centre classifier: 3 classes, 150 points, 3 centres")
  expect_output(print(summary(fit)), "shrink 0.3")
  formula_fit <- ncentre(Species ~ ., data = iris, shrink = 0.3)
  expect_identical(predict(formula_fit, iris), predict(fit, x))
  set.seed(1)
  cv <- cv_cccd(x, iris$Species, method = "ncentre", grid = list(shrink = c(0, 0.5)), folds = 3)
  expect_identical(nrow(cv$results), 2L)
  expect_s3_class(cv$fit, "ncentre")
  set.seed(1)
  ens <- ensemble_cccd(x, iris$Species, method = "ncentre", members = 3)
  expect_identical(ens$member_method, "ncentre")
  expect_identical(levels(predict(ens, x)), levels(iris$Species))
})

test_that("CONTRIBUTING.md shows the example the tests run", {
  path <- test_path("..", "..", "CONTRIBUTING.md")
  skip_if_not(file.exists(path), "CONTRIBUTING.md is not in the built package")
  text <- readLines(path)
  start <- which(text == "## Adding a method")
  first <- start + which(text[-seq_len(start)] == "```r")[1]
  last <- first + which(text[-seq_len(first)] == "```")[1]
  expect_identical(text[(first + 1):(last - 1)], readLines(test_path("fixtures", "ncentre.R")))
})

test_that("new_method() refuses a malformed method where it is defined", {
  new_method <- quorvel:::new_method
  fitter <- "pcccd.default"
  valid <- list(
    name = "toy", label = "Toy", fitter = fitter,
    params = list(quorvel:::proportion_param(fitter), quorvel:::gamma_param(fitter)),
    prepare = function(x, y, settings, progress) list(),
    fit_class = function(shared, own, settings) list(),
    class_score = function(fit, z, centres) matrix(0, nrow(z), 1)
  )
  expect_type(do.call(new_method, valid), "list")
  bad_range <- quorvel:::proportion_param(fitter)
  bad_range$default <- 2
  cases <- list(
    list(list(name = c("a", "b")), "`name` must be a single string"),
    list(list(label = ""), "`label` must be a single string"),
    list(list(params = list()), "`params` must be a list of method_param"),
    list(list(params = list(valid$params[[1]], valid$params[[1]])), "named twice: proportion"),
    list(list(params = list(bad_range)), "parameter `proportion`: its default and grid"),
    list(list(class_score = NULL), "give one of `score` and `class_score`"),
    list(list(score = function(fit, z) z), "give one of `score` and `class_score`"),
    list(list(prepare = NULL), "give both `prepare` and `fit_class`"),
    list(list(fit_class = function(own, shared, settings) list()),
         "`fit_class` must take \\(shared, own, settings\\), not \\(own, shared, settings\\)"),
    list(list(class_score = function(fit) 0), "`class_score` must take \\(fit, z, centres\\)"),
    list(list(hooks = list(fold_pieces = identity)), "unknown hooks: fold_pieces"),
    list(list(hooks = list(cut = "cut_cover")), "`cut` must be a function"),
    list(list(hooks = list(parallel_bytes = -1)), "`parallel_bytes` must be a positive"),
    list(list(options = list(1)), "`options` must be a list of method_option")
  )
  for (case in cases) {
    args <- valid
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(new_method, args), paste0('method "', args$name[1], '.*": .*', case[[2]]),
                 info = case[[2]])
  }
  # A fold taking its extras through `...` is fine.
  fold <- function(train_x, train_y, test_x, grid, metric, p, ...) NULL
  expect_type(do.call(new_method, c(valid, list(hooks = list(fold = fold)))), "list")
})
