# Sets up quorvel on a fresh machine and runs its main job on a built-in
# data set: installs what is missing from CRAN, installs the package from
# this tree, then fits a P-CCCD classifier on part of iris and predicts the
# rest.
#
#   Rscript tools/setup.R

source("tools/install-deps.R")

library(quorvel)

set.seed(1)
train <- sample(nrow(iris), 100)
fit <- pcccd(Species ~ ., data = iris[train, ])
print(fit)

pred <- predict(fit, iris[-train, ])
cat("\nHeld-out points, predicted (rows) against true (columns):\n")
print(table(predicted = pred, true = iris$Species[-train]))
cat(sprintf("accuracy %.3f\n\n", mean(pred == iris$Species[-train])))
print(round(head(predict(fit, iris[-train, ], type = "prob")), 3))
