# What R users of classifiers expect: scaling, factors, missing values at
# prediction, options, conditions, and the usual methods.

set.seed(21)
h <- rnorm(40)
w <- rnorm(40)
lab <- factor(rep(c("u", "v"), 20))

test_that("bad column names are an error at fit time; unnamed columns go by position", {
  d <- data.frame(y = lab, a = h)
  bad_names <- cbind(h, w)
  colnames(bad_names) <- c("h", NA)
  cases <- list(
    list(quote(pcccd(cbind(x1 = h, x1 = w), lab)), "`x` has duplicated column name\\(s\\): x1"),
    list(quote(pcccd(cbind(height = h, w / 2), lab)), "`x` has column\\(s\\) without a name: 2"),
    list(quote(rwcccd(bad_names, lab)), "`x` has column\\(s\\) without a name: 2"),
    list(quote(cv_cccd(cbind(x1 = h, x1 = w), lab)), "`x` has duplicated column name"),
    list(quote(pcccd(y ~ y + a, data = d)), "`formula` has the class `y` on its right-hand side")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  plain <- pcccd(unname(cbind(h, w)), lab)
  expect_identical(predict(plain, unname(cbind(h, w))), lab)
})

test_that("a continuous response is an error; labels of every type are taken", {
  expect_error(pcccd(Sepal.Length ~ ., data = iris),
               "`y` looks like a continuous response.*factor\\(y\\)",
               class = "quorvel_error_argument")
  expect_error(pcccd(cbind(c(h, w, h)), as.double(1:120)), "continuous response")
  x <- cbind(h, w)
  for (labels in list(rep(1:2, 20), rep(c(1, 2), 20), as.character(lab), lab, h > 0,
                      rep(0:9, 4), as.character(seq_along(h)))) {
    expect_s3_class(expect_silent(pcccd(x, labels)), "pcccd")
  }
  # Whole numbers of many values are more likely counts than classes: fitted
  # as classes, with a warning (a factor says they are classes).
  expect_warning(fit <- pcccd(npreg ~ ., data = MASS::Pima.tr),
                 "`y` is numeric with 15 distinct values, so it is fitted as 15 classes")
  expect_length(fit$classes, 15)
  expect_warning(pcccd(x, seq_along(h)), "40 distinct values")
  expect_silent(pcccd(factor(npreg) ~ ., data = MASS::Pima.tr))
})

test_that("argument errors carry condition classes a wrapper can catch", {
  err <- tryCatch(pcccd(cbind(h, w), lab, tau = 2), quorvel_error = function(e) e)
  expect_s3_class(err, c("quorvel_error_argument", "quorvel_error", "error"))
  expect_identical(conditionMessage(err), "`tau` must be a single number in (0, 1]")
  # The call is the user's, not an internal helper's.
  expect_identical(conditionCall(err), quote(pcccd(cbind(h, w), lab, tau = 2)))
  err <- tryCatch(predict(pcccd(cbind(h, w), lab), cbind(h, w), type = "odd"),
                  quorvel_error = function(e) e)
  expect_identical(deparse(conditionCall(err)[[1]]), "predict")
  err <- tryCatch(do.call(pcccd, list(cbind(h, w), lab, tau = 2)), quorvel_error = function(e) e)
  expect_identical(conditionCall(err), quote(pcccd(...)))
})

test_that("type, metric and measure take unique abbreviations", {
  fit <- pcccd(cbind(h, w), lab, metric = "manh")
  expect_identical(fit$metric, "manhattan")
  expect_identical(predict(fit, cbind(h, w), type = "p"), predict(fit, cbind(h, w), type = "prob"))
  expect_error(pcccd(cbind(h, w), lab, metric = "m"), "`metric` must be one of")
  set.seed(1)
  cv <- cv_cccd(cbind(h, w), lab, grid = list(tau = 1), measure = "roc", folds = 3)
  expect_identical(cv$measure, "roc_auc")
})

test_that("other inputs that were silently misread are errors", {
  d <- data.frame(y = lab, a = h, b = w)
  cases <- list(
    list(quote(pcccd(y ~ a + offset(b), data = d)), "`formula` has an offset\\(\\) term"),
    list(quote(pcccd(Matrix::Matrix(cbind(h, w)), lab)), "convert it with as.matrix\\(\\) first"),
    list(quote(cv_cccd(cbind(h, w), lab, folds = rep(1:4, 10), repeats = 2)),
         "`repeats` must be 1 when `folds` gives the fold ids"),
    list(quote(predict(pcccd(cbind(h, w), lab), cbind(h, w), na.action = "na.skip")),
         "`na.action` must be na.fail, na.pass, na.exclude or na.omit")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("scale = TRUE makes predictions independent of each feature's units", {
  # A binary grid: every multiplied, divided or shifted value is exact.
  set.seed(22)
  x <- matrix(sample(-512:512, 240, replace = TRUE) / 256, ncol = 3)
  y <- factor(sample(c("a", "b", "c"), 80, replace = TRUE))
  z <- matrix(sample(-512:512, 60, replace = TRUE) / 256, ncol = 3)
  changes <- list(times_1024 = function(v) v * 1024, over_2_14 = function(v) v / 2^14,
                  shift_2_20 = function(v) v + 2^20)
  for (fitter in list(pcccd, rwcccd)) {
    base <- fitter(x, y, scale = TRUE)
    expect_named(base$center, NULL)
    expect_length(base$scale, 3)
    for (name in names(changes)) {
      x2 <- x
      z2 <- z
      x2[, 2] <- changes[[name]](x[, 2])
      z2[, 2] <- changes[[name]](z[, 2])
      fit <- fitter(x2, y, scale = TRUE)
      expect_identical(fit$index, base$index, info = name)
      expect_identical(predict(fit, z2, type = "score"), predict(base, z, type = "score"),
                       info = name)
    }
  }
  # The centre is each column's median, which a mean would not equal here.
  skewed <- cbind(x, 2^(0:79 %% 9))
  expect_identical(pcccd(skewed, y, scale = TRUE)$center, apply(skewed, 2, stats::median))
  expect_false(isTRUE(all.equal(stats::median(skewed[, 4]), mean(skewed[, 4]))))
  constant <- pcccd(cbind(x, 7), y, scale = TRUE)
  expect_identical(constant$scale[[4]], 1)
  set.seed(3)
  cv <- cv_cccd(x, y, grid = list(tau = c(0.5, 1)), folds = 3, scale = TRUE)
  expect_false(is.null(cv$fit$scale))
  test <- cv$folds == 1
  fold_fit <- pcccd(x[!test, ], y[!test], tau = cv$results$tau[1], scale = TRUE)
  truth <- y[test]
  recall <- tapply(predict(fold_fit, x[test, ]) == truth, truth, mean)
  per_fold <- vapply(1:3, function(k) {
    test <- cv$folds == k
    f <- pcccd(x[!test, ], y[!test], tau = cv$results$tau[1], scale = TRUE)
    mean(tapply(predict(f, x[test, ]) == y[test], y[test], mean))
  }, 0)
  expect_equal(cv$results$balanced_accuracy[1], mean(per_fold), tolerance = 1e-14)
})

test_that("a factor feature is one indicator per level: relevelling changes nothing", {
  set.seed(23)
  d <- data.frame(y = factor(sample(c("p", "q"), 60, replace = TRUE)), a = rnorm(60),
                  f = factor(sample(c("lo", "mid", "hi"), 60, replace = TRUE)))
  base <- pcccd(y ~ a + f, data = d)
  expect_identical(base$features, c("a", "fhi", "flo", "fmid"))
  variants <- list(
    relevelled = transform(d, f = relevel(f, "mid")),
    character = transform(d, f = as.character(f))
  )
  for (name in names(variants)) {
    fit <- pcccd(y ~ a + f, data = variants[[name]])
    expect_identical(predict(fit, variants[[name]], type = "prob"),
                     predict(base, d, type = "prob"), info = name)
    expect_identical(predict(base, variants[[name]], type = "prob"),
                     predict(base, d, type = "prob"), info = name)
  }
})

test_that("an ordered factor is one column of its level numbers; an identifier warns", {
  set.seed(24)
  grade <- factor(sample(c("low", "mid", "high"), 60, replace = TRUE),
                  levels = c("low", "mid", "high"), ordered = TRUE)
  d <- data.frame(y = factor(sample(c("p", "q"), 60, replace = TRUE)), a = rnorm(60), g = grade)
  fit <- pcccd(y ~ a + g, data = d)
  expect_identical(fit$features, c("a", "g"))
  by_codes <- pcccd(cbind(a = d$a, g = as.numeric(d$g)), d$y)
  codes <- cbind(a = d$a, g = as.numeric(d$g))
  expect_identical(predict(fit, d, type = "score"), predict(by_codes, codes, type = "score"))
  # New data as plain labels, or with a level the fit never saw (missing).
  expect_identical(predict(fit, transform(d, g = as.character(g))), predict(fit, d))
  unseen <- transform(d[1:3, ], g = c("low", "top", "high"))
  expect_error(predict(fit, unseen), "`newdata` has missing values \\(first in row 2\\)")
  expect_identical(unname(is.na(predict(fit, unseen, na.action = na.pass))),
                   c(FALSE, TRUE, FALSE))
  ids <- transform(d, id = sprintf("row%02d", seq_len(60)))
  expect_warning(pcccd(y ~ a + id, data = ids),
                 "the feature `id` has 60 distinct values in 60 rows, so 60 indicator columns")
  # Only about the features the fit uses.
  expect_silent(pcccd(y ~ . - id, data = ids))
  expect_warning(pcccd(y ~ . - a, data = ids), "the feature `id`")
  expect_silent(pcccd(y ~ a + g, data = d))
})

test_that("class predictions carry the row names of newdata; a formula fit takes a matrix", {
  fit <- pcccd(Species ~ ., data = iris)
  rows <- iris[c(5, 60, 120), ]
  rownames(rows) <- c("first", "second", "third")
  expect_named(predict(fit, rows), c("first", "second", "third"))
  expect_identical(rownames(predict(fit, rows, type = "prob")), c("first", "second", "third"))
  holed <- iris[1:4, ]
  holed$Petal.Length[2] <- NA
  expect_named(predict(fit, holed, na.action = na.omit), c("1", "3", "4"))
  expect_identical(rownames(predict(fit, holed, type = "prob", na.action = na.omit)),
                   c("1", "3", "4"))
  expect_null(names(predict(pcccd(as.matrix(iris[, 1:4]), iris$Species), as.matrix(iris[, 1:4]))))
  as_matrix <- as.matrix(iris[, 4:1])
  expect_identical(unname(predict(fit, as_matrix)), unname(predict(fit, iris)))
})

test_that("scale = TRUE scales a column of any magnitude, exactly as at unit scale", {
  set.seed(25)
  x <- cbind(signal = c(rnorm(60), rnorm(60, 1.5)), noise = rnorm(120))
  y <- factor(rep(c("a", "b"), each = 60))
  base <- pcccd(x, y, scale = TRUE)
  for (power in c(-1000, -600, 600, 1000)) {
    tiny <- x
    tiny[, "signal"] <- x[, "signal"] * 2^power
    fit <- pcccd(tiny, y, scale = TRUE)
    expect_identical(fit$index, base$index, info = power)
    expect_identical(fit$scale[["signal"]], base$scale[["signal"]] * 2^power, info = power)
    expect_identical(predict(fit, tiny, type = "score"), predict(base, x, type = "score"),
                     info = power)
  }
})

test_that("formulas may use constants and arguments from their environment", {
  d <- data.frame(y = lab, a = abs(h) + 1, b = w)
  eps <- 0.5
  k <- 2
  forms <- list(y ~ log(a + eps) + b, y ~ I(a * pi) + b, y ~ a + poly(b, degree = k))
  local_pdf()
  for (form in forms) {
    fit <- pcccd(form, data = d)
    expect_identical(predict(fit, d[, c("a", "b")]), d$y, info = deparse(form))
    expect_identical(plot(fit, d), fit)
  }
  expect_error(predict(pcccd(forms[[1]], data = d), d[, "b", drop = FALSE]),
               "`newdata` lacks the column\\(s\\): a")
})

test_that("missing features at prediction: an error by default, or NA in their place", {
  fit <- pcccd(Species ~ ., data = iris)
  holed <- iris[c(1, 51, 101, 2), ]
  holed$Sepal.Width[2] <- NA
  expect_error(predict(fit, holed), "`newdata` has missing values \\(first in row 2\\)")
  for (action in list(na.pass, "na.exclude")) {
    cls <- predict(fit, holed, na.action = action)
    expect_identical(as.character(cls), c("setosa", NA, "virginica", "setosa"))
    prob <- predict(fit, holed, type = "prob", na.action = action)
    expect_identical(dim(prob), c(4L, 3L))
    expect_true(all(is.na(prob[2, ])) && !anyNA(prob[-2, ]))
  }
  expect_identical(predict(fit, holed, na.action = na.omit),
                   predict(fit, holed[-2, ]))
  x <- as.matrix(iris[, 1:4])
  x[3, 1] <- NA
  expect_identical(is.na(predict(pcccd(iris[, 1:4], iris$Species), x, na.action = na.pass)),
                   seq_len(150) == 3)
})

test_that("fitted() points to predict(); predict() and nobs() work on a cross-validation", {
  fit <- pcccd(Species ~ ., data = iris)
  expect_error(fitted(fit), "predict\\(fit, newdata\\)")
  set.seed(5)
  cv <- cv_cccd(Species ~ ., data = iris, grid = list(tau = c(0.5, 1)), folds = 3)
  expect_identical(predict(cv, iris, type = "prob"), predict(cv$fit, iris, type = "prob"))
  expect_identical(nobs(cv), nobs(cv$fit))
})

test_that("another package's methods for class cccd do not reach quorvel's fits", {
  fit <- pcccd(cbind(a = h, b = w), lab)
  # Another package's S3 methods for its own class "cccd", registered as
  # that package would register them.
  for (generic in c("print", "plot", "summary", "predict")) {
    registerS3method(generic, "cccd", function(...) stop("another package's method"),
                     envir = asNamespace("stats"))
  }
  expect_output(print(fit), "P-CCCD classifier")
  expect_s3_class(summary(fit), "summary.quorvel_cccd")
  # A fit saved by quorvel 0.2: the shared class was "cccd", with no
  # column order or scaling stored.
  old <- unclass(fit)
  old[c("columns", "center", "scale", "class_weights", "covered")] <- NULL
  class(old) <- c("pcccd", "cccd")
  expect_identical(predict(old, cbind(a = h, b = w), type = "score"),
                   predict(fit, cbind(a = h, b = w), type = "score"))
  expect_identical(predict(old, cbind(a = h, b = w), type = "prob"),
                   predict(fit, cbind(a = h, b = w), type = "prob"))
  expect_output(print(old), "P-CCCD classifier")
  expect_identical(summary(old)$table, summary(fit)$table)
  expect_error(predict(old, cbind(a = h, b = w), proportion = 0.5),
               "from quorvel 0.2\\) keeps no counts")
  # An ensemble saved by 0.3 kept no `combine`: it took the mean.
  set.seed(1)
  ens <- ensemble_cccd(cbind(a = h, b = w), lab, members = 4)
  old_ens <- ens
  old_ens$combine <- NULL
  expect_identical(predict(old_ens, cbind(a = h, b = w), type = "prob"),
                   predict(ens, cbind(a = h, b = w), type = "prob"))
  expect_output(print(old_ens), "combined by mean")
})
