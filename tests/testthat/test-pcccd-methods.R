fit <- pcccd(Species ~ ., data = iris)

test_that("print shows a line per class with points, centres and cover", {
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  expect_match(out[1], "3 classes, 150 points, 13 centres")
  for (cls in levels(iris$Species)) {
    line <- grep(paste0("^", cls, " "), out, value = TRUE)
    expect_match(line, sprintf("^%s +50 +%d +1$", cls, length(fit$index[[cls]])))
  }
})

test_that("summary tabulates each class and the overall reduction", {
  s <- summary(fit)
  expect_s3_class(s, "summary.quorvel_cccd")
  expect_identical(rownames(s$table), levels(iris$Species))
  expect_equal(s$table$reduction, lengths(fit$index) / 50, ignore_attr = TRUE)
  expect_equal(s$table$max_radius, vapply(fit$radii, max, 0), ignore_attr = TRUE)
  expect_equal(s$reduction, 13 / 150)
  expect_output(print(s), "Overall: 13 centres for 150 points")
})

test_that("plot draws two chosen features and checks its arguments", {
  local_pdf()
  expect_identical(plot(fit, iris), fit)
  expect_identical(plot(fit, features = c("Petal.Length", "Petal.Width")), fit)
  two <- pcccd(iris[, 3:4], iris$Species, metric = "manhattan")
  expect_identical(plot(two, iris[, 3:4], iris$Species), two)
  expect_error(plot(fit, features = 1), "`features` must name two different features")
  expect_error(plot(fit, features = c("Petal.Length", "nope")), "`features`")
  expect_error(plot(two, iris[, 3:4]), "`y` must give one class label per row")
})

test_that("the unit ball of each metric has the right extent", {
  cases <- list(list("euclidean", 2, 2), list("manhattan", 1, 1), list("maximum", 2, Inf),
                list("minkowski", 3, 3), list("minkowski", 1.5, 1.5))
  for (case in cases) {
    shape <- quorvel:::ball_shape(case[[1]], case[[2]])
    q <- case[[3]]
    norms <- if (is.infinite(q)) apply(abs(shape), 1, max) else rowSums(abs(shape)^q)^(1 / q)
    expect_equal(norms, rep(1, nrow(shape)), info = paste(case[[1]], case[[2]]))
  }
})

test_that("update() refits through either interface, and nobs() counts the points", {
  tuned <- update(fit, tau = 0.5)
  expect_identical(tuned$tau, 0.5)
  expect_identical(tuned$index, pcccd(Species ~ ., data = iris, tau = 0.5)$index)
  x <- as.matrix(iris[, 1:4])
  plain <- pcccd(x, iris$Species)
  expect_identical(update(plain, proportion = 0.9)$index,
                   pcccd(x, iris$Species, proportion = 0.9)$index)
  expect_identical(nobs(fit), 150L)
})

test_that("the formula method takes subset and na.action as lm() does", {
  two <- pcccd(Species ~ ., data = iris, subset = Species != "setosa")
  expect_identical(two$classes, c("versicolor", "virginica"))
  holed <- transform(iris, Sepal.Width = replace(Sepal.Width, 2, NA))
  omitted <- pcccd(Species ~ ., data = holed, na.action = na.omit)
  expect_identical(nobs(omitted), 149L)
  expect_identical(omitted$index, pcccd(Species ~ ., data = holed[-2, ])$index)
})

test_that("one point may be given as a plain vector", {
  x <- as.matrix(iris[, 1:4])
  plain <- pcccd(x, iris$Species)
  expect_identical(predict(plain, x[51, ], type = "score"),
                   predict(plain, x[51, , drop = FALSE], type = "score"))
  expect_identical(predict(plain, unname(x[51, ])), predict(plain, x[51, , drop = FALSE]))
})

test_that("what print() and summary() show is reviewed", {
  set.seed(10)
  x <- rbind(matrix(round(rnorm(60), 1), ncol = 2), matrix(round(rnorm(20, 1.5), 1), ncol = 2))
  y <- factor(rep(c("major", "minor"), c(30, 10)))
  expect_snapshot({
    fit <- pcccd(x, y, tau = 0.5)
    print(fit)
    summary(fit)
    walk <- rwcccd(x, y)
    print(walk)
    summary(walk)
  })
})
