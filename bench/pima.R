# The Pima Indians diabetes data (MASS::Pima.tr for training, MASS::Pima.te
# for testing): P-CCCD against class::knn, both on features standardised
# with the training means and standard deviations.
#
#   Rscript bench/pima.R

suppressPackageStartupMessages(library(quorvel))

tr <- MASS::Pima.tr
te <- MASS::Pima.te
features <- setdiff(names(tr), "type")
centre <- colMeans(tr[features])
spread <- vapply(tr[features], stats::sd, 0)
x_tr <- scale(tr[features], centre, spread)
x_te <- scale(te[features], centre, spread)

# Shared measures, from beside this script.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

fit <- pcccd(x_tr, tr$type)
print(fit)
pred <- predict(fit, x_te)
prob <- predict(fit, x_te, type = "prob")[, "Yes"]
cat("\nP-CCCD on Pima.te, predicted (rows) against true (columns):\n")
print(table(predicted = pred, true = te$type))

knn <- knn_best(x_tr, tr$type, x_te, "Yes")

cat(sprintf("\n%-22s %9s %8s\n", "", "hard AUC", "ROC AUC"))
cat(sprintf("%-22s %9.3f %8.3f\n", "P-CCCD", hard_auc(pred, te$type, "Yes"),
            roc_auc(prob, te$type, "Yes")))
cat(sprintf("%-22s %9.3f %8.3f\n", sprintf("kNN (k = %d by LOO)", knn$k),
            hard_auc(knn$class, te$type, "Yes"), roc_auc(knn$prob, te$type, "Yes")))
cat(sprintf("\nData reduction: %d centres for %d training points (%.1f%%)\n",
            sum(lengths(fit$index)), nrow(tr), 100 * sum(lengths(fit$index)) / nrow(tr)))
