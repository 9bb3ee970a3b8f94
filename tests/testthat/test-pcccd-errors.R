x <- as.matrix(iris[, 1:4])
y <- iris$Species
fit <- pcccd(x, y)

test_that("bad training input gets an error naming the argument, from every fitter", {
  x_na <- x
  x_na[7, 2] <- NA
  df_chr <- data.frame(a = 1:4, b = letters[1:4])
  # `fit` stands for each fitter in turn.
  shared <- list(
    list(quote(fit(x_na, y)), "`x` has missing values \\(first in row 7\\)"),
    list(quote(fit(replace(x, 9, -Inf), y)), "`x` has infinite values \\(first in row 9\\)"),
    list(quote(fit(x, replace(as.character(y), 4, ""))), "`y` has an empty class label"),
    list(quote(fit(df_chr, 1:4 %% 2)), "`x` must have numeric columns only; not numeric: b"),
    list(quote(fit(letters, 1:26)), "`x` must be a numeric matrix"),
    list(quote(fit(x, y[-1])),
         "`y` must have one label per row of `x` \\(149 labels for 150 rows\\)"),
    list(quote(fit(x, replace(y, 3, NA))), "`y` has missing values"),
    list(quote(fit(x, rep("a", 150))), "`y` must have at least two classes"),
    list(quote(fit(x, factor(rep("a", 150), levels = c("a", "b")))), "at least two classes"),
    list(quote(fit(x, list(1))), "`y` must be a factor"),
    list(quote(fit(x)), "`y` is required"),
    list(quote(fit(x[, 0], y)), "`x` must have at least one feature column"),
    list(quote(fit(x, addNA(replace(y, 3, NA)))), "`y` has missing values"),
    list(quote(fit(x[1:2, ], c(0.1 + 0.2, 0.3))),
         "`y` has distinct numbers that print as the same label"),
    list(quote(fit(x, y, proportion = 0)), "`proportion` must be a single number in \\(0, 1\\]"),
    list(quote(fit(x, y, proportion = 1.5)), "`proportion`"),
    list(quote(fit(x, y, proportion = c(0.5, 0.6))), "`proportion`"),
    list(quote(fit(x, y, proportion = "1")), "`proportion`"),
    list(quote(fit(x, y, metric = "cosine")), "`metric` must be one of \"euclidean\""),
    list(quote(fit(x, y, metric = "minkowski", p = -1)), "`p` must be a single positive number"),
    list(quote(fit(x, y, class_weights = -1)), "`class_weights` must be a single number")
  )
  for (fitter in c("pcccd", "rwcccd", "ensemble_cccd")) {
    fit <- get(fitter, asNamespace("quorvel"))
    for (case in shared) {
      expect_error(eval(case[[1]]), case[[2]], class = "quorvel_error_argument",
                   info = paste(fitter, deparse(case[[1]])))
    }
  }
  own <- list(
    list(quote(pcccd(x, y, propotion = 0.1)), "unused argument: propotion"),
    list(quote(pcccd(Species ~ ., data = iris, metrc = "manhattan")), "unused argument: metrc"),
    list(quote(pcccd(x, y, tau = 0)), "`tau` must be a single number in \\(0, 1\\]"),
    list(quote(pcccd(x, y, tau = NA)), "`tau`"),
    list(quote(pcccd(Species ~ .,
                     data = transform(iris, Sepal.Width = replace(Sepal.Width, 2, NA)))),
         "`data` has missing values"),
    list(quote(pcccd(~ Sepal.Length, data = iris)), "`formula` must have the class")
  )
  for (case in own) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("bad prediction input gets an error naming the argument", {
  ffit <- pcccd(Species ~ ., data = iris)
  new_na <- x[1:5, ]
  new_na[2, 1] <- NaN
  cases <- list(
    list(quote(predict(fit, 1:3)),
         "`newdata` given as a vector is one point and must have 4 values \\(it has 3\\)"),
    list(quote(predict(fit, x, kind = "prob")), "unused argument: kind"),
    list(quote(plot(ffit, iris[, -5])), "`y` is required: `data` has no column Species"),
    list(quote(predict(fit, x, type = "response")),
         "`type` must be one of \"class\", \"prob\", \"score\""),
    list(quote(predict(fit)), "`newdata` is required"),
    list(quote(predict(fit, new_na)),
         "`newdata` has missing values \\(first in row 2\\); predict\\(na.action = na.pass\\)"),
    list(quote(predict(fit, replace(new_na, 3, Inf), na.action = na.pass)),
         "`newdata` has infinite values \\(first in row 3\\); only missing values can be kept"),
    list(quote(predict(fit, x[, -2])), "`newdata` lacks the column\\(s\\): Sepal.Width"),
    list(quote(predict(fit, unname(x[, 1:3]))),
         "`newdata` must have 4 columns, as in training \\(it has 3\\)"),
    list(quote(predict(ffit, iris[, -1])), "`newdata` lacks the column\\(s\\): Sepal.Length"),
    list(quote(predict(ffit, unname(x))),
         "`newdata` must be a data frame, or a matrix with named columns, for a formula fit"),
    list(quote(predict(fit, transform(iris[, 1:4], Petal.Width = "a"))), "not numeric: Petal.Width")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a class too large for memory fails before anything is allocated", {
  set.seed(9)
  big <- matrix(runif(4e6), ncol = 2)
  labels <- rep(1:2, c(1.9e6, 1e5))
  err <- expect_error(pcccd(big, labels), class = "quorvel_error_memory")
  # A class's catch work, 17 bytes per pair of its points, dominates.
  expect_match(conditionMessage(err), sprintf("needs about %.1f TiB .* but only .* is available",
                                              17 * 1.9e6^2 / 2^40))
  expect_equal(err$needed, 17 * 1.9e6^2, tolerance = 1e-3)
  expect_match(conditionMessage(err), "ensemble_cccd\\(x, y, sample_size = \\)")
})

test_that("an address-space limit bounds the memory a fit may use", {
  skip_if_not(file.exists("/proc/self/limits"), "no /proc/self/limits")
  limits <- withr::local_tempfile(lines = c(
    "Limit                     Soft Limit           Hard Limit           Units     ",
    "Max address space         4096000000           unlimited            bytes     "
  ))
  status <- withr::local_tempfile(lines = c("VmSize:\t 1000000 kB"))
  expect_identical(quorvel:::address_room(limits, status), 4096000000 - 1024000000)
  unlimited <- withr::local_tempfile(lines = "Max address space   unlimited   unlimited   bytes")
  expect_identical(quorvel:::address_room(unlimited, status), NA_real_)
  # Under a real limit, in a child R: refused before anything is allocated.
  # (AddressSanitizer reserves more address space than any such limit.)
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "an address-space limit under the sanitizers")
  code <- paste("library(quorvel); x <- matrix(rnorm(3e5), ncol = 5);",
                "e <- tryCatch(pcccd(x, rep(c('a', 'b'), 3e4)), error = identity);",
                "cat(class(e)[1], conditionMessage(e))")
  out <- system2("bash", c("-c", shQuote(sprintf("ulimit -v 3000000; %s -e %s",
                                                 file.path(R.home("bin"), "Rscript"),
                                                 shQuote(code)))), stdout = TRUE, stderr = TRUE)
  expect_match(paste(out, collapse = " "),
               "^quorvel_error_memory .*GiB is available \\(as the address-space limit")
})

test_that("R's own failure to allocate inside a fit is a memory error naming the work", {
  x <- as.matrix(iris[, 1:4])
  local_mocked_bindings(nearest_other = function(...) {
    stop("cannot allocate vector of size 6.7 Gb")
  })
  err <- expect_error(pcccd(x, iris$Species), class = "quorvel_error_memory")
  expect_match(conditionMessage(err), paste("^A P-CCCD fit on classes of up to 50 points",
                                            "ran out of memory \\(R: cannot allocate"))
  expect_error(cv_cccd(x, iris$Species, grid = list(tau = 1), folds = 2),
               "^A cross-validation of P-CCCD .* ran out of memory", class = "quorvel_error_memory")
  expect_error(ensemble_cccd(x, iris$Species, members = 2), "^An ensemble of 2 members ran out",
               class = "quorvel_error_memory")
  # Other errors pass as they are.
  local_mocked_bindings(nearest_other = function(...) stop("something else"))
  expect_error(pcccd(x, iris$Species), "^something else$")
})

test_that("memory is told in binary units, named as such", {
  expect_identical(quorvel:::format_bytes(40e9), "37.3 GiB")
  expect_identical(quorvel:::format_bytes(1536), "1.5 KiB")
  expect_identical(quorvel:::format_bytes(12), "12 bytes")
  withr::local_options(quorvel.memory = 1e4)
  err <- expect_error(pcccd(as.matrix(iris[, 1:4]), iris$Species), class = "quorvel_error_memory")
  expect_identical(err$available, 1e4)
  expect_gt(err$needed, 1e4)
  expect_match(conditionMessage(err), "9.8 KiB is available")
})
