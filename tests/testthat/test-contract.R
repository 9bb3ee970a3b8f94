# The contract every method of the registry keeps, run for each: a new
# method is covered by adding its name to method_builders(). Fit, print,
# summary, plot, update() and nobs(); predictions of classes, probabilities
# and scores; predict(proportion = ) against a refit; cv_cccd()'s rows
# against refits on the folds; the ensemble with it as a member; and each
# framework adapter against cv_cccd() on the same folds.

set.seed(71)
ct_x <- rbind(matrix(rnorm(80), ncol = 2), matrix(rnorm(30, 1.2), ncol = 2),
              matrix(rnorm(20, c(-1.5, 1.5)), ncol = 2, byrow = TRUE))
colnames(ct_x) <- c("u", "v")
ct_y <- factor(rep(c("big", "mid", "small"), c(40, 15, 10)))
ct_z <- matrix(rnorm(60, 0.3), ncol = 2, dimnames = list(NULL, colnames(ct_x)))
ct_folds <- rep(1:3, length.out = nrow(ct_x))

# Small option values that keep the contract quick (an ensemble's members).
contract_options <- function(method) {
  options <- list()
  if ("members" %in% names(method$options)) options$members <- 3
  options
}

contract_fit <- function(method, values = list()) {
  set.seed(72)
  args <- quorvel:::fitter_args(method, values, contract_options(method))
  do.call(method$fitter, c(list(ct_x, ct_y), args, list(progress = FALSE)))
}

# A grid of two values of every parameter (from its default grid), so that
# each changes the fit or the scores.
contract_grid <- function(method) {
  values <- lapply(method$params, function(spec) {
    if (spec$weights) c(0, 0.6) else unique(c(min(spec$grid), max(spec$grid)))
  })
  expand.grid(values, KEEP.OUT.ATTRS = FALSE)
}

# The balanced accuracy and ROC AUC of grid row `values` from refits on the
# folds.
contract_refit <- function(method, values) {
  per_fold <- vapply(sort(unique(ct_folds)), function(k) {
    test <- ct_folds == k
    set.seed(72)
    fit <- do.call(method$fitter,
                   c(list(ct_x[!test, ], ct_y[!test]),
                     quorvel:::fitter_args(method, values, contract_options(method)),
                     list(progress = FALSE)))
    truth <- ct_y[test]
    c(mean(tapply(predict(fit, ct_x[test, ]) == truth, truth, mean)),
      quorvel:::multiclass_auc(predict(fit, ct_x[test, ], type = "prob"), truth))
  }, numeric(2))
  rowMeans(per_fold)
}

# The frameworks' contract. A method that draws samples (the ensemble)
# draws them in the frameworks' resamples from the frameworks' own random
# streams, so it is checked fit for fit under a seed; the others against
# cv_cccd() on the same folds.
contract_frameworks_cv <- function(name, framework) {
  test_that(sprintf("%s: caret, tidymodels and mlr3 tune it as cv_cccd() does", name), {
    skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")),
            "the frameworks run outside the checked code")
    grid <- contract_grid(framework)
    cv <- cv_cccd(ct_x, ct_y, method = name, grid = grid, folds = ct_folds)
    train_rows <- lapply(1:3, function(k) which(ct_folds != k))
    if (requireNamespace("caret", quietly = TRUE)) {
      control <- caret::trainControl(index = train_rows, classProbs = TRUE,
                                     summaryFunction = cccd_summary)
      tuned <- caret::train(x = ct_x, y = ct_y, method = caret_model(name), tuneGrid = grid,
                            trControl = control, metric = "balanced_accuracy")
      both <- merge(tuned$results, cv$results, by = names(grid))
      expect_identical(nrow(both), nrow(grid))
      expect_equal(both$balanced_accuracy.x, both$balanced_accuracy.y, tolerance = 1e-12)
    }
    if (all(vapply(c("parsnip", "tune", "rsample", "yardstick"), requireNamespace, TRUE,
                   quietly = TRUE))) {
      data <- data.frame(ct_x, class = ct_y)
      splits <- lapply(train_rows, function(rows) {
        rsample::make_splits(list(analysis = rows, assessment = setdiff(seq_len(nrow(data)),
                                                                        rows)), data)
      })
      folds <- rsample::manual_rset(splits, paste0("Fold", 1:3))
      tunable <- lapply(stats::setNames(nm = names(framework$params)), function(p) tune::tune())
      spec <- do.call(class_cover, c(list(method = name), tunable))
      tuned <- tune::tune_grid(spec, class ~ ., resamples = folds,
                               grid = stats::setNames(grid, names(grid)),
                               metrics = yardstick::metric_set(yardstick::recall))
      # yardstick's macro recall is the mean of the classes' recalls.
      metrics <- as.data.frame(tune::collect_metrics(tuned))
      both <- merge(metrics, cv$results, by = names(grid))
      expect_identical(nrow(both), nrow(grid))
      expect_equal(both$mean, both$balanced_accuracy, tolerance = 1e-12)
    }
    if (requireNamespace("mlr3", quietly = TRUE)) {
      task <- mlr3::TaskClassif$new("contract", data.frame(ct_x, class = ct_y), target = "class")
      resampling <- mlr3::rsmp("custom")
      resampling$instantiate(task, train_rows, lapply(train_rows, function(r) {
        setdiff(seq_len(nrow(ct_x)), r)
      }))
      for (g in c(1, nrow(grid))) {
        learner <- mlr3::lrn(paste0("classif.", name))
        learner$param_set$values[names(grid)] <- as.list(grid[g, ])
        rr <- mlr3::resample(task, learner, resampling)
        expect_equal(unname(rr$aggregate(mlr3::msr("classif.bacc"))),
                     cv$results$balanced_accuracy[g], tolerance = 1e-12, info = paste(g))
      }
    }
  })
}

contract_frameworks_seeded <- function(name, method, framework) {
  test_that(sprintf("%s: caret, tidymodels and mlr3 fit it as its fitter does", name), {
    skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")),
            "the frameworks run outside the checked code")
    # A row of values other than the defaults, each of its kind.
    values <- lapply(framework$params, function(spec) {
      if (spec$weights) 0.6 else if (spec$kind == "choice") "vote" else min(spec$grid)
    })
    values$members <- 4L
    direct <- function() {
      set.seed(73)
      fit <- do.call(method$fitter, c(list(ct_x, ct_y),
                                      quorvel:::fitter_args(framework, values),
                                      list(progress = FALSE)))
      predict(fit, ct_z, type = "prob")
    }
    want <- unname(direct())
    if (requireNamespace("parsnip", quietly = TRUE)) {
      spec <- do.call(class_cover, c(list(method = name), values))
      set.seed(73)
      fitted <- parsnip::fit(spec, class ~ ., data = data.frame(ct_x, class = ct_y))
      got <- as.matrix(predict(fitted, as.data.frame(ct_z), type = "prob"))
      expect_identical(unname(got), want)
    }
    if (requireNamespace("caret", quietly = TRUE)) {
      model <- caret_model(name)
      set.seed(73)
      fit <- model$fit(ct_x, ct_y, param = as.data.frame(values, stringsAsFactors = TRUE))
      expect_identical(unname(as.matrix(model$prob(fit, ct_z))), want)
    }
    if (requireNamespace("mlr3", quietly = TRUE)) {
      task <- mlr3::TaskClassif$new("contract", data.frame(ct_x, class = ct_y), target = "class")
      learner <- mlr3::lrn(paste0("classif.", name), predict_type = "prob")
      learner$param_set$values[names(values)] <- values
      set.seed(73)
      learner$train(task)
      got <- learner$predict_newdata(as.data.frame(ct_z))$prob
      expect_identical(unname(got[, levels(ct_y)]), want)
    }
  })
}

contract_frameworks_generators <- function(name, framework) {
  test_that(sprintf("%s: each framework's own generators propose values of each kind", name), {
    skip_if(nzchar(Sys.getenv("QUORVEL_SANITIZED")),
            "the frameworks run outside the checked code")
    kinds <- vapply(framework$params, `[[`, "", "kind")
    check_values <- function(grid, info) {
      for (p in names(kinds)) {
        v <- grid[[p]]
        if (kinds[[p]] == "integer") expect_true(all(v == round(v)), info = paste(info, p))
        if (kinds[[p]] == "choice") {
          expect_true(all(v %in% framework$params[[p]]$range$choices), info = paste(info, p))
        }
      }
      expect_false(anyDuplicated(grid[names(kinds)]) > 0, info = info)
    }
    small <- function(grid) {
      if (!is.null(grid$members)) grid$members <- pmin(grid$members, 4)
      unique(grid)
    }
    if (requireNamespace("caret", quietly = TRUE)) {
      model <- caret_model(name)
      for (search in c("grid", "random")) {
        set.seed(74)
        grid <- model$grid(ct_x, ct_y, len = 2, search = search)
        check_values(grid, paste("caret", search))
        control <- caret::trainControl(method = "cv", number = 2, classProbs = TRUE,
                                       summaryFunction = cccd_summary)
        tuned <- caret::train(x = ct_x, y = ct_y, method = model, tuneGrid = small(grid)[1:2, ],
                              trControl = control, metric = "balanced_accuracy")
        expect_true(all(is.finite(tuned$results$balanced_accuracy)), info = search)
      }
    }
    if (all(vapply(c("parsnip", "tune", "rsample", "yardstick"), requireNamespace, TRUE,
                   quietly = TRUE))) {
      # tune's own grid, from the dials parameters the model registers.
      tunable <- lapply(stats::setNames(nm = names(framework$params)), function(p) tune::tune())
      spec <- do.call(class_cover, c(list(method = name), tunable))
      set.seed(75)
      tuned <- tune::tune_grid(spec, class ~ ., grid = 3,
                               resamples = rsample::vfold_cv(data.frame(ct_x, class = ct_y), 2),
                               metrics = yardstick::metric_set(yardstick::bal_accuracy))
      metrics <- as.data.frame(tune::collect_metrics(tuned))
      check_values(metrics, "tune grid = 3")
      expect_true(all(is.finite(metrics$mean)))
      set.seed(75)
      params <- dials::parameters(lapply(framework$params, function(spec) get(spec$dials)()))
      random <- stats::setNames(as.data.frame(dials::grid_random(params, size = 6)),
                                names(framework$params))
      check_values(random, "dials random")
    }
    if (requireNamespace("mlr3", quietly = TRUE)) {
      learner <- mlr3::lrn(paste0("classif.", name))
      for (spec in framework$params) {
        learner$param_set$values[[spec$name]] <- if (spec$kind == "choice") {
          paradox::to_tune(spec$range$choices)
        } else {
          paradox::to_tune(spec$tune[1], spec$tune[2])
        }
      }
      set.seed(76)
      design <- paradox::generate_design_random(learner$param_set$search_space(), 6)$data
      check_values(as.data.frame(design), "mlr3 random")
    }
  })
}

for (name in quorvel:::method_names()) {
  method <- quorvel:::cccd_method(name)

  test_that(sprintf("%s: fit, print, summary, plot, update and nobs", name), {
    fit <- contract_fit(method)
    expect_s3_class(fit, c(name, "quorvel_cccd"))
    expect_identical(nobs(fit), nrow(ct_x))
    expect_identical(expect_output(print(fit), sprintf("%d points", nrow(ct_x))), fit)
    expect_output(print(summary(fit)), "centres")
    local_pdf()
    expect_identical(plot(fit, ct_x, ct_y), fit)
    own <- setdiff(quorvel:::fit_params(method), quorvel:::prefix_param(method))[1]
    changed <- method$params[[own]]$grid[1]
    set.seed(72)
    again <- update(fit, progress = FALSE)
    again$call <- fit$call
    expect_identical(again, fit)
    updated <- do.call(update, c(list(fit), stats::setNames(list(changed), own)))
    expect_identical(method$value(updated, own), changed)
    expect_s3_class(do.call(method$fitter, c(list(as.data.frame(ct_x), as.character(ct_y)),
                                             contract_options(method), list(progress = FALSE))),
                    name)
  })

  test_that(sprintf("%s: classes, probabilities and scores agree", name), {
    fit <- contract_fit(method)
    prob <- predict(fit, ct_z, type = "prob")
    score <- predict(fit, ct_z, type = "score")
    cls <- predict(fit, ct_z)
    expect_identical(dim(prob), c(nrow(ct_z), 3L))
    expect_identical(colnames(prob), levels(ct_y))
    expect_equal(unname(rowSums(prob)), rep(1, nrow(ct_z)))
    expect_true(all(prob >= 0 & prob <= 1))
    expect_true(all(score >= 0) && !anyNA(score))
    expect_identical(levels(cls), levels(ct_y))
    expect_identical(as.integer(cls), max.col(prob, ties.method = "first"))
  })

  test_that(sprintf("%s: a smaller proportion predicts as a refit with it", name), {
    prefix <- quorvel:::prefix_param(method)
    full <- contract_fit(method)
    for (q in c(0.5, 0.85)) {
      refit <- contract_fit(method, stats::setNames(list(q), prefix))
      for (type in c("class", "prob", "score")) {
        cut <- do.call(predict, c(list(full, ct_z, type = type), stats::setNames(list(q), prefix)))
        expect_identical(cut, predict(refit, ct_z, type = type), info = paste(q, type))
      }
    }
  })

  test_that(sprintf("%s: each cross-validated grid row equals refits on the folds", name), {
    grid <- contract_grid(method)
    set.seed(73)
    cv <- do.call(cv_cccd, c(list(ct_x, ct_y, method = name, grid = grid, folds = ct_folds,
                                  measures = c("balanced_accuracy", "roc_auc"),
                                  save_predictions = TRUE), contract_options(method)))
    expect_identical(nrow(cv$results), nrow(grid))
    pred <- cv$predictions
    expect_equal(unname(rowSums(pred[paste0(".pred_", levels(ct_y))])), rep(1, nrow(pred)))
    # Random members are drawn once per fold for the whole grid, so only a
    # method without draws can be refitted row by row here (the ensemble's
    # own test replays its draws).
    if (is.null(method$draw)) {
      for (g in seq_len(nrow(grid))) {
        want <- contract_refit(method, as.list(cv$results[g, names(grid)]))
        expect_equal(cv$results$balanced_accuracy[g], want[1], tolerance = 1e-12, info = paste(g))
        expect_equal(cv$results$roc_auc[g], want[2], tolerance = 1e-12, info = paste(g))
      }
    }
    expect_s3_class(cv$fit, name)
  })

  if (method$member) {
    test_that(sprintf("%s: an ensemble of it combines its members", name), {
      set.seed(74)
      fit <- ensemble_cccd(ct_x, ct_y, method = name, members = 3, progress = FALSE)
      expect_identical(fit$member_method, name)
      z <- model_mapped(ct_z, fit)
      member_prob <- lapply(seq_along(fit$members), function(m) {
        model_member_prob(fit$members[[m]], z[, fit$columns[[m]], drop = FALSE], fit$sharpness)
      })
      votes <- Reduce(`+`, lapply(member_prob, function(p) {
        diag(3)[max.col(p, ties.method = "first"), , drop = FALSE]
      }))
      mean_prob <- Reduce(`+`, member_prob) / 3
      expect_equal(predict(fit, ct_z, type = "prob"), mean_prob, ignore_attr = TRUE)
      fit$combine <- "vote"
      expect_equal(predict(fit, ct_z, type = "prob"), (votes + mean_prob) / 4,
                   ignore_attr = TRUE)
    })
  }

  framework <- quorvel:::framework_method(name)
  if (method$framework && is.null(method$draw)) contract_frameworks_cv(name, framework)
  if (method$framework && !is.null(method$draw)) {
    contract_frameworks_seeded(name, method, framework)
  }
  if (method$framework) contract_frameworks_generators(name, framework)

}

# A second fixture: new data whose columns come in another order (a data
# frame with an extra column too), and the classes relevelled. Methods that
# draw samples draw them by class, so relevelling changes their draws.
for (name in quorvel:::method_names()) {
  method <- quorvel:::cccd_method(name)

  test_that(sprintf("%s: columns matched by name, and classes relevelled", name), {
    fit <- contract_fit(method)
    prob <- predict(fit, ct_z, type = "prob")
    expect_identical(predict(fit, ct_z[, c("v", "u")], type = "prob"), prob)
    extra <- data.frame(w = 1, v = ct_z[, "v"], u = ct_z[, "u"])
    set.seed(72)
    framed <- do.call(method$name, c(list(cls ~ u + v, data.frame(ct_x, cls = ct_y)),
                                     quorvel:::fitter_args(method, list(),
                                                           contract_options(method)),
                                     list(progress = FALSE)))
    expect_identical(unname(predict(framed, extra, type = "prob")), unname(prob))
    set.seed(72)
    flipped <- factor(ct_y, levels = rev(levels(ct_y)))
    refit <- do.call(method$fitter,
                     c(list(ct_x, flipped), quorvel:::fitter_args(method, list(),
                                                                  contract_options(method)),
                       list(progress = FALSE)))
    expect_identical(colnames(predict(refit, ct_z, type = "prob")), rev(levels(ct_y)))
    expect_identical(levels(predict(refit, ct_z)), rev(levels(ct_y)))
    if (is.null(method$draw)) {
      expect_equal(predict(refit, ct_z, type = "prob")[, levels(ct_y)], prob)
      expect_identical(as.character(predict(refit, ct_z)), as.character(predict(fit, ct_z)))
    }
  })
}
