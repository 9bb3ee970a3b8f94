# The Pima Indians diabetes data (MASS::Pima.tr for training, MASS::Pima.te
# for testing): P-CCCD against class::knn, both on features standardised
# with the training means and standard deviations.
#
#   Rscript bench/pima.R

suppressPackageStartupMessages({
  library(quorvel)
  library(class)
})

tr <- MASS::Pima.tr
te <- MASS::Pima.te
features <- setdiff(names(tr), "type")
centre <- colMeans(tr[features])
spread <- vapply(tr[features], stats::sd, 0)
x_tr <- scale(tr[features], centre, spread)
x_te <- scale(te[features], centre, spread)

hard_auc <- function(pred, truth) {
  (mean(pred[truth == "Yes"] == "Yes") + mean(pred[truth == "No"] == "No")) / 2
}
roc_auc <- function(score, truth) {
  pos <- truth == "Yes"
  r <- rank(score)
  (sum(r[pos]) - sum(pos) * (sum(pos) + 1) / 2) / (sum(pos) * sum(!pos))
}

fit <- pcccd(x_tr, tr$type)
print(fit)
pred <- predict(fit, x_te)
prob <- predict(fit, x_te, type = "prob")[, "Yes"]
cat("\nP-CCCD on Pima.te, predicted (rows) against true (columns):\n")
print(table(predicted = pred, true = te$type))

ks <- c(1, 3, 5, 7, 9, 15, 25)
cv <- vapply(ks, function(k) hard_auc(knn.cv(x_tr, tr$type, k = k), tr$type), 0)
k <- ks[which.max(cv)]
k_pred <- knn(x_tr, x_te, tr$type, k = k, prob = TRUE)
k_prob <- ifelse(k_pred == "Yes", attr(k_pred, "prob"), 1 - attr(k_pred, "prob"))

cat(sprintf("\n%-22s %9s %8s\n", "", "hard AUC", "ROC AUC"))
cat(sprintf("%-22s %9.3f %8.3f\n", "P-CCCD", hard_auc(pred, te$type), roc_auc(prob, te$type)))
cat(sprintf("%-22s %9.3f %8.3f\n", sprintf("kNN (k = %d by LOO)", k),
            hard_auc(k_pred, te$type), roc_auc(k_prob, te$type)))
cat(sprintf("\nData reduction: %d centres for %d training points (%.1f%%)\n",
            sum(lengths(fit$index)), nrow(tr), 100 * sum(lengths(fit$index)) / nrow(tr)))
