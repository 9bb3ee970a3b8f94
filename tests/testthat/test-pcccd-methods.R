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
  expect_s3_class(s, "summary.pcccd")
  expect_identical(rownames(s$table), levels(iris$Species))
  expect_equal(s$table$reduction, lengths(fit$index) / 50, ignore_attr = TRUE)
  expect_equal(s$table$max_radius, vapply(fit$radii, max, 0), ignore_attr = TRUE)
  expect_equal(s$reduction, 13 / 150)
  expect_output(print(s), "Overall: 13 centres for 150 points")
})

test_that("plot draws two chosen features and checks its arguments", {
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({ grDevices::dev.off(); unlink(path) }, add = TRUE)
  expect_identical(plot(fit, iris), fit)
  expect_identical(plot(fit, features = c("Petal.Length", "Petal.Width")), fit)
  two <- pcccd(iris[, 3:4], iris$Species, metric = "manhattan")
  expect_identical(plot(two, iris[, 3:4], iris$Species), two)
  expect_error(plot(fit, features = 1), "`features` must name two different features")
  expect_error(plot(fit, features = c("Petal.Length", "nope")), "`features`")
  expect_error(plot(two, iris[, 3:4]), "`y` must give one class label per row")
})

test_that("the unit ball of each metric has the right extent", {
  shape <- function(...) quorvel:::ball_shape(...)
  expect_equal(max(sqrt(rowSums(shape("euclidean", 2)^2))), 1)
  expect_equal(max(rowSums(abs(shape("manhattan", 1)))), 1)
  expect_equal(max(abs(shape("maximum", 2))), 1)
  expect_equal(max(rowSums(abs(shape("minkowski", 3))^3)), 1)
})
