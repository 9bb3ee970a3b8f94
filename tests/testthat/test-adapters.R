# The framework adapters: each framework's tuning on fixed folds equals
# cv_cccd() on the same folds, with one fit per tau per fold. Skipped where
# the framework is not installed (the README's test command does not
# install them; CI does).

pima <- MASS::Pima.tr
pima_x <- scale(as.matrix(pima[setdiff(names(pima), "type")]))
pima_grid <- expand.grid(tau = c(0.5, 1), proportion = c(0.8, 0.9, 1), gamma = c(0, 0.5))

# Fold ids from a list of training rows, as the frameworks give them.
ids_of <- function(train_rows, n) {
  ids <- integer(n)
  for (k in seq_along(train_rows)) ids[-train_rows[[k]]] <- k
  ids
}

# The number of calls of a fitter while `code` runs.
count_fits <- function(fitter, code) {
  calls <- new.env()
  calls$n <- 0
  # The counter itself goes into the tracer, which runs in the fitter's frame.
  tracer <- substitute(assign("n", get("n", envir = counter) + 1, envir = counter),
                       list(counter = calls))
  suppressMessages(trace(fitter, tracer, where = asNamespace("quorvel"), print = FALSE))
  on.exit(suppressMessages(untrace(fitter, where = asNamespace("quorvel"))))
  force(code)
  calls$n
}

test_that("caret tunes on the shared grid and equals cv_cccd()", {
  skip_if_not_installed("caret")
  set.seed(1)
  folds <- caret::createFolds(pima$type, k = 4, returnTrain = TRUE)
  control <- caret::trainControl(index = folds, classProbs = TRUE, summaryFunction = cccd_summary)
  fits <- count_fits("pcccd.default", {
    tuned <- caret::train(x = pima_x, y = pima$type, method = caret_model("pcccd"),
                          tuneGrid = pima_grid, trControl = control, metric = "balanced_accuracy")
  })
  expect_identical(fits, 2 * 4 + 1)
  cv <- cv_cccd(pima_x, pima$type, grid = pima_grid, folds = ids_of(folds, nrow(pima)))
  both <- merge(tuned$results, cv$results, by = names(pima_grid))
  expect_identical(nrow(both), nrow(pima_grid))
  for (m in c("balanced_accuracy", "roc_auc")) {
    expect_equal(both[[paste0(m, ".x")]], both[[paste0(m, ".y")]], tolerance = 1e-12, info = m)
  }
  expect_identical(predict(tuned, pima_x), predict(tuned$finalModel, pima_x))
  prob <- predict(tuned, pima_x, type = "prob")
  expect_named(prob, levels(pima$type))
  expect_equal(unname(rowSums(prob)), rep(1, nrow(pima)))
  # The distance goes under a name caret does not take for itself.
  manhattan <- caret::train(x = pima_x, y = pima$type, method = caret_model("rwcccd"),
                            tuneGrid = data.frame(e = 0, proportion = 1, gamma = 0),
                            trControl = caret::trainControl(method = "none"),
                            distance = "manhattan")
  expect_identical(manhattan$finalModel$metric, "manhattan")
  # Factor predictors through caret's formula encoding.
  by_formula <- caret::train(type ~ ., data = transform(pima, npreg = factor(npreg > 2)),
                             method = caret_model("pcccd"),
                             tuneGrid = data.frame(tau = 1, proportion = 1, gamma = 0),
                             trControl = caret::trainControl(method = "none"))
  expect_s3_class(by_formula$finalModel, "pcccd")
})
