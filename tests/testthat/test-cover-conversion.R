test_that("the routine is registered alone, with three arguments", {
  routines <- getDLLRegisteredRoutines("quorvel")
  expect_identical(names(routines$.Call), "_quorvel_cover_pcccd_cpp")
  expect_identical(routines$.Call[[1]]$numParameters, 3L)
  for (kind in c(".C", ".Fortran", ".External")) expect_length(routines[[kind]], 0)

  sym <- getNativeSymbolInfo("_quorvel_cover_pcccd_cpp", "quorvel")
  expect_identical(.Call(sym, 3, example_d, c(2, 2, 2)), cover(3, example_d, c(2, 2, 2)))
  expect_error(.Call("_quorvel_cover_pcccd_cpp", 3, example_d, PACKAGE = "quorvel"),
               "Incorrect number of arguments \\(2\\), expecting 3")
  # Dynamic lookup is off: no other symbol of the library is found by name.
  for (name in c("R_init_quorvel", "cover_pcccd_cpp")) {
    expect_error(getNativeSymbolInfo(name, "quorvel"), "no such symbol")
  }
})

test_that("integer and logical arguments are coerced to double", {
  di <- matrix(c(0L, 1L, 5L, 1L, 0L, 3L, 5L, 3L, 0L), 3)
  expect_identical(cover(3L, di, c(2L, 2L, 2L)), cover(3, example_d, c(2, 2, 2)))
  expect_identical(cover(TRUE, di, c(2L, 2L, 2L))$i_dominant, 1L)
  # TRUE is 1: the ball of radius 1 catches only the zero diagonal.
  expect_identical(cover(3, example_d, c(TRUE, TRUE, TRUE))$i_dominant, 1:3)
  # Integer NA becomes NaN and catches nothing.
  expect_identical(cover(3, di, c(NA, 2L, 2L))$i_dominant, c(2L, 3L))
})

test_that("names and attributes other than dim are ignored", {
  d <- structure(example_d, dimnames = list(letters[1:3], LETTERS[1:3]), extra = "x")
  r <- c(a = 2, b = 2, c = 2)
  expect_identical(cover(c(k = 3), d, r), cover(3, example_d, c(2, 2, 2)))
})

test_that("bad arguments raise the conversion errors", {
  type_msg <- function(type) {
    sprintf("Not compatible with requested type: [type=%s; target=double].", type)
  }
  cases <- list(
    list(args = list(3, example_d, NULL), msg = type_msg("NULL")),
    list(args = list(3, example_d, list(2, 2, 2)), msg = type_msg("list")),
    list(args = list(3, example_d, c("2", "2", "2")), msg = type_msg("character")),
    list(args = list(3, NULL, c(2, 2, 2)), msg = type_msg("NULL")),
    list(args = list(3, as.data.frame(example_d), c(2, 2, 2)), msg = type_msg("list")),
    list(args = list(3, c(0, 1, 5), c(2, 2, 2)), msg = "Not a matrix."),
    list(args = list(NULL, example_d, c(2, 2, 2)), msg = "Expecting a single value: [extent=0]."),
    list(args = list(c(1, 2), example_d, c(2, 2, 2)),
         msg = "Expecting a single value: [extent=2]."),
    list(args = list("3", example_d, c(2, 2, 2)), msg = type_msg("character")),
    # Conversions run from the last argument to the first.
    list(args = list(NULL, "x", NULL), msg = type_msg("NULL")),
    list(args = list(NULL, c(1, 2), 1), msg = "Not a matrix.")
  )
  for (case in cases) {
    err <- tryCatch(do.call(cover, case$args), error = identity)
    expect_identical(conditionMessage(err), case$msg)
    expect_s3_class(err, "C++Error")
  }
})

test_that("complex and raw arguments are coerced like other vectors", {
  expect_identical(cover(3, example_d + 0i, as.raw(c(2, 2, 2))), cover(3, example_d, c(2, 2, 2)))
})
