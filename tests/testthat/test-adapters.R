# The framework adapters: each framework's tuning on fixed folds equals
# cv_cccd() on the same folds, with one fit per tau per fold. Skipped where
# the framework is not installed (the README's test command does not
# install them; CI does).

# The frameworks' own native code is not ours to sanitize.
skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")), "the frameworks run outside the checked code")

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
  expect_identical(predict(tuned, pima_x), unname(predict(tuned$finalModel, pima_x)))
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

test_that("tidymodels tunes proportion as a submodel and equals cv_cccd()", {
  for (pkg in c("parsnip", "tune", "workflows", "yardstick", "rsample", "dials")) {
    skip_if_not_installed(pkg)
  }
  set.seed(2)
  folds <- rsample::vfold_cv(pima, v = 4, strata = type)
  spec <- parsnip::set_engine(class_cover(tau = tune::tune(), proportion = tune::tune()),
                              "quorvel", scale = TRUE)
  wf <- workflows::add_formula(workflows::add_model(workflows::workflow(), spec), type ~ .)
  grid <- unique(pima_grid[c("tau", "proportion")])
  fits <- count_fits("pcccd.default", {
    tuned <- tune::tune_grid(wf, folds, grid = grid,
                             metrics = yardstick::metric_set(yardstick::roc_auc,
                                                             yardstick::bal_accuracy),
                             control = tune::control_grid(event_level = "second"))
  })
  expect_identical(fits, 2 * 4)
  ids <- ids_of(lapply(folds$splits, function(s) s$in_id), nrow(pima))
  cv <- cv_cccd(type ~ ., data = pima, grid = grid, folds = ids, scale = TRUE)
  metrics <- tune::collect_metrics(tuned)
  for (m in c(bal_accuracy = "balanced_accuracy", roc_auc = "roc_auc")) {
    got <- metrics[metrics$.metric == names(which(c(bal_accuracy = "balanced_accuracy",
                                                    roc_auc = "roc_auc") == m)), ]
    both <- merge(as.data.frame(got), cv$results, by = c("tau", "proportion"))
    expect_equal(both$mean, both[[m]], tolerance = 1e-12, info = m)
  }
  # Fits and predictions as quorvel's own, one-hot factors, named probabilities.
  fitted <- parsnip::fit(class_cover(method = "rwcccd", e = 0.5), type ~ ., data = pima)
  own <- rwcccd(type ~ ., data = pima, e = 0.5)
  expect_identical(as.character(predict(fitted, pima)$.pred_class),
                   as.character(predict(own, pima)))
  prob <- predict(fitted, pima, type = "prob")
  expect_named(prob, c(".pred_No", ".pred_Yes"))
  expect_equal(rowSums(prob), rep(1, nrow(pima)))
  # parsnip's one-hot contrasts are looked up on the search path.
  withr::local_package("parsnip")
  with_factor <- parsnip::fit(class_cover(), type ~ .,
                              data = transform(pima, npreg = factor(npreg)))
  expect_identical(length(with_factor$fit$features), ncol(pima) - 2L + nlevels(factor(pima$npreg)))
  expect_error(parsnip::fit(class_cover(method = "pcccd", e = 0.5), type ~ ., data = pima),
               "`e` is not a parameter of P-CCCD")
  # The fitters' `metric` points to the frameworks' `distance`.
  expect_error(parsnip::fit(parsnip::set_engine(class_cover(), "quorvel", metric = "manhattan"),
                            type ~ ., data = pima),
               "give the distance as the engine argument `distance`")
  expect_identical(dials::range_get(cover_tau()), list(lower = 0.05, upper = 1))
  updated <- update(class_cover(tau = 0.5), tau = 0.7)
  expect_identical(rlang::eval_tidy(updated$args$tau), 0.7)
  # The method survives set_engine(), which replaces the engine's arguments.
  walk <- parsnip::set_engine(class_cover(method = "rwcccd", e = 0.5), "quorvel", scale = TRUE)
  walk_fit <- parsnip::fit(walk, type ~ ., data = pima)
  expect_s3_class(walk_fit$fit, "rwcccd")
  expect_identical(walk_fit$fit$e, 0.5)
  expect_false(is.null(walk_fit$fit$scale))
  switched <- parsnip::set_engine(update(class_cover(method = "rwcccd"), method = "pcccd"),
                                  "quorvel")
  expect_s3_class(parsnip::fit(switched, type ~ ., data = pima)$fit, "pcccd")
})

test_that("the mlr3 learners equal cv_cccd() and predict with proportion and gamma", {
  skip_if_not_installed("mlr3")
  task <- mlr3::TaskClassif$new("pima", pima, target = "type")
  set.seed(3)
  resampling <- mlr3::rsmp("cv", folds = 4)$instantiate(task)
  ids <- integer(task$nrow)
  for (k in 1:4) ids[resampling$test_set(k)] <- k
  cv <- cv_cccd(type ~ ., data = pima, grid = list(tau = 0.5, gamma = 0.5), folds = ids)
  learner <- mlr3::lrn("classif.pcccd", tau = 0.5, gamma = 0.5, predict_type = "prob")
  result <- mlr3::resample(task, learner, resampling)
  scores <- result$aggregate(mlr3::msrs(c("classif.bacc", "classif.auc")))
  expect_equal(unname(scores), unlist(cv$results[c("balanced_accuracy", "roc_auc")]),
               tolerance = 1e-12, ignore_attr = TRUE)
  # Rows in another order give the fit of the rows in their own order.
  learner$train(task, row_ids = rev(task$row_ids))
  expect_identical(learner$model$index, pcccd(type ~ ., data = pima, tau = 0.5)$index)
  learner$param_set$values$proportion <- 0.8
  expect_identical(learner$predict(task)$prob,
                   predict(pcccd(type ~ ., data = pima, tau = 0.5, class_weights = 0.5,
                                 proportion = 0.8), pima, type = "prob"),
                   ignore_attr = TRUE)
  walk <- mlr3::lrn("classif.rwcccd", e = 0.5, distance = "manhattan")
  walk$train(task)
  expect_identical(walk$model$metric, "manhattan")
})

test_that("an mlr3 learner with a smaller proportion hotstarts from a stacked one", {
  skip_if_not_installed("mlr3")
  task <- mlr3::TaskClassif$new("pima", pima, target = "type")
  full <- mlr3::lrn("classif.pcccd", tau = 0.5, predict_type = "prob")
  smaller <- mlr3::lrn("classif.pcccd", tau = 0.5, proportion = 0.8, predict_type = "prob")
  fits <- count_fits("pcccd.default", {
    full$train(task)
    smaller$hotstart_stack <- mlr3::HotstartStack$new(full)
    smaller$train(task)
  })
  expect_identical(fits, 1)
  expect_identical(smaller$predict(task)$prob,
                   predict(pcccd(type ~ ., data = pima, tau = 0.5, proportion = 0.8), pima,
                           type = "prob"),
                   ignore_attr = TRUE)
})

test_that("tidymodels tunes the method itself; a main argument in set_engine() is refused", {
  for (pkg in c("parsnip", "tune", "rsample", "yardstick")) skip_if_not_installed(pkg)
  spec <- class_cover(method = tune::tune())
  expect_identical(rlang::quo_get_expr(spec$args$method), quote(tune()))
  expect_identical(rlang::quo_get_expr(update(class_cover(), method = tune::tune())$args$method),
                   quote(tune()))
  set.seed(3)
  folds <- rsample::vfold_cv(pima, v = 3)
  tuned <- tune::tune_grid(spec, type ~ ., resamples = folds,
                           grid = data.frame(method = c("pcccd", "rwcccd")),
                           metrics = yardstick::metric_set(yardstick::bal_accuracy))
  metrics <- tune::collect_metrics(tuned)
  expect_setequal(metrics$method, c("pcccd", "rwcccd"))
  # The tuned value is checked when it is fitted.
  expect_error(parsnip::fit(tune::finalize_model(spec, data.frame(method = "nope")), type ~ .,
                            data = pima), "`method` must be one of")
  for (main in c("method", "tau")) {
    engine <- stats::setNames(list("quorvel", if (main == "method") "rwcccd" else 0.5),
                              c("engine", main))
    refused <- do.call(parsnip::set_engine, c(list(class_cover()), engine))
    expect_error(parsnip::fit(refused, type ~ ., data = pima),
                 sprintf("`%s` is a main argument of class_cover\\(\\)", main),
                 class = "quorvel_error_argument")
  }
  manhattan <- parsnip::set_engine(class_cover(), "quorvel", distance = "manhattan")
  expect_identical(parsnip::fit(manhattan, type ~ ., data = pima)$fit$metric, "manhattan")
})

test_that("every mlr3 learner passes mlr3's own autotest", {
  skip_if_not_installed("mlr3")
  helpers <- list.files(system.file("testthat", package = "mlr3"), pattern = "^helper.*[.][rR]$",
                        full.names = TRUE)
  skip_if(length(helpers) == 0, "mlr3 installed without its test helpers")
  # mlr3's conformance tasks, among them columns reordered at prediction
  # and a switched positive level; its log kept to warnings.
  logger <- lgr::get_logger("mlr3")
  threshold <- logger$threshold
  logger$set_threshold("warn")
  withr::defer(logger$set_threshold(threshold))
  autotest <- new.env(parent = asNamespace("mlr3"))
  for (file in helpers) sys.source(file, envir = autotest)
  for (id in paste0("classif.", quorvel:::framework_methods())) {
    result <- suppressMessages(autotest$run_autotest(mlr3::lrn(id), check_replicable = TRUE))
    expect_true(isTRUE(result), info = paste(id, paste(format(result), collapse = " ")))
  }
})

test_that("categorical features reach the formula interface in every adapter", {
  # A category then counts as a category (one unit between two), not as
  # the frameworks' 0/1 columns scaled as numbers.
  bw <- MASS::birthwt
  bw <- data.frame(low = factor(bw$low, labels = c("no", "yes")), age = bw$age, lwt = bw$lwt,
                   race = factor(bw$race), smoke = bw$smoke == 1,
                   visits = as.character(pmin(bw$ftv, 2)), stringsAsFactors = FALSE)
  direct <- pcccd(low ~ ., data = bw, scale = TRUE)
  expected <- unname(predict(direct, bw, type = "prob"))
  # A category of one value (which the formula interface refuses) is left
  # out, as a fold of a framework may hold one.
  bw$site <- factor("A")
  features <- setdiff(names(bw), "low")
  got <- list()
  if (requireNamespace("parsnip", quietly = TRUE)) {
    spec <- parsnip::set_engine(class_cover(method = "pcccd"), "quorvel", scale = TRUE)
    fitted <- parsnip::fit(spec, low ~ ., data = bw)
    expect_false(is.null(fitted$fit$terms))
    got$parsnip <- as.matrix(predict(fitted, bw, type = "prob"))
    numeric <- parsnip::fit(spec, low ~ age + lwt, data = bw)
    expect_null(numeric$fit$terms)
    expect_identical(unname(as.matrix(predict(numeric, bw, type = "prob"))),
                     unname(predict(pcccd(as.matrix(bw[c("age", "lwt")]), bw$low, scale = TRUE),
                                    as.matrix(bw[c("age", "lwt")]), type = "prob")))
  }
  if (requireNamespace("caret", quietly = TRUE)) {
    trained <- caret::train(bw[features], bw$low, method = caret_model("pcccd"),
                            tuneGrid = data.frame(tau = 1, proportion = 1, gamma = 0),
                            trControl = caret::trainControl(method = "none"))
    expected_caret <- unname(predict(pcccd(low ~ ., data = bw[names(bw) != "site"]), bw,
                                     type = "prob"))
    expect_equal(unname(as.matrix(predict(trained, bw[features], type = "prob"))),
                 expected_caret)
  }
  if (requireNamespace("mlr3", quietly = TRUE)) {
    task <- mlr3::as_task_classif(bw, target = "low")
    learner <- mlr3::lrn("classif.pcccd", scale = TRUE, predict_type = "prob")
    learner$train(task)
    got$mlr3 <- learner$predict(task)$prob[, levels(bw$low)]
  }
  skip_if(length(got) == 0, "no framework installed")
  for (name in names(got)) expect_equal(unname(got[[name]]), expected, info = name)
})
