# Tuning time per framework against cv_cccd() on the same folds and grid:
# 2 x 1000 points (d = 5), 5 folds, cv_cccd()'s default tau x proportion
# grid (40 rows), sequential. A benchmark that prints figures, not a test.
# Needs the frameworks (Rscript tools/install-deps.R --frameworks).
#
#   Rscript bench/frameworks.R
#
# Goals: caret within 6x, mlr3 within 10x, tidymodels within 20x of
# cv_cccd(); one fit per tau per fold alone is about 4.4x.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages(library(parsnip))  # one-hot contrasts on the search path

set.seed(1)
data <- two_classes(c(a = 1000, b = 1000), 5)
colnames(data$x) <- paste0("x", 1:5)
frame <- data.frame(data$x, y = data$y)
grid <- expand.grid(tau = (1:10) / 10, proportion = c(0.8, 0.9, 0.95, 1))
folds <- rsample::vfold_cv(frame, v = 5, strata = y)
train_rows <- lapply(folds$splits, function(s) s$in_id)
ids <- integer(nrow(frame))
for (k in seq_along(train_rows)) ids[-train_rows[[k]]] <- k

t_cv <- elapsed(cv <- cv_cccd(data$x, data$y, grid = grid, folds = ids))
report <- function(name, t, goal) {
  cat(sprintf("%-11s %6.2f s, %5.1fx cv_cccd() (goal <= %dx)\n", name, t, t / t_cv, goal))
}
cat(sprintf("cv_cccd()   %6.2f s\n", t_cv))

t_caret <- elapsed(caret::train(x = data$x, y = data$y, method = caret_model("pcccd"),
                                tuneGrid = transform(grid, gamma = 0),
                                trControl = caret::trainControl(index = train_rows,
                                                                classProbs = TRUE,
                                                                summaryFunction = cccd_summary),
                                metric = "balanced_accuracy"))
report("caret", t_caret, 6)

task <- mlr3::TaskClassif$new("two", frame, target = "y")
resampling <- mlr3::rsmp("custom")$instantiate(task, train_rows, lapply(train_rows, function(r) {
  setdiff(seq_len(nrow(frame)), r)
}))
learners <- lapply(seq_len(nrow(grid)), function(g) {
  mlr3::lrn("classif.pcccd", id = paste0("pcccd_", g), tau = grid$tau[g],
            proportion = grid$proportion[g], predict_type = "prob")
})
lgr::get_logger("mlr3")$set_threshold("warn")
t_mlr3 <- elapsed(mlr3::benchmark(mlr3::benchmark_grid(task, learners, resampling)))
report("mlr3", t_mlr3, 10)

spec <- parsnip::set_engine(class_cover(tau = tune::tune(), proportion = tune::tune()), "quorvel")
wf <- workflows::add_formula(workflows::add_model(workflows::workflow(), spec), y ~ .)
t_tidy <- elapsed(tune::tune_grid(wf, folds, grid = grid,
                                  metrics = yardstick::metric_set(yardstick::bal_accuracy)))
report("tidymodels", t_tidy, 20)
