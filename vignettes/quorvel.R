## ----setup, include = FALSE---------------------------------------------------
knitr::opts_chunk$set(comment = "#>", fig.width = 6, fig.height = 4.5, dpi = 80)
set.seed(1)

## ----data---------------------------------------------------------------------
library(quorvel)
tr <- MASS::Pima.tr
te <- MASS::Pima.te
features <- setdiff(names(tr), "type")
centre <- colMeans(tr[features])
spread <- vapply(tr[features], sd, 0)
train_x <- scale(tr[features], centre, spread)
test_x <- scale(te[features], centre, spread)
table(tr$type)

## ----pcccd--------------------------------------------------------------------
fit <- pcccd(train_x, tr$type)
fit
summary(fit)

## ----plot-cover---------------------------------------------------------------
plot(fit, train_x, tr$type, features = c("glu", "bmi"))

## ----predict------------------------------------------------------------------
pred <- predict(fit, test_x)
table(predicted = pred, true = te$type)
head(round(predict(fit, test_x, type = "prob"), 3))

## ----cv-----------------------------------------------------------------------
cv <- cv_cccd(train_x, tr$type, folds = 5)
cv

## ----plot-cv------------------------------------------------------------------
plot(cv)

## ----rwcccd-------------------------------------------------------------------
rw <- rwcccd(train_x, tr$type)
rw

## ----compare------------------------------------------------------------------
balanced <- function(pred, truth) mean(tapply(pred == truth, truth, mean))
auc <- function(score, truth) {
  pos <- truth == "Yes"
  r <- rank(score)
  (sum(r[pos]) - sum(pos) * (sum(pos) + 1) / 2) / (sum(pos) * sum(!pos))
}
ks <- c(1, 3, 5, 7, 9, 15, 25)
loo <- vapply(ks, function(k) balanced(class::knn.cv(train_x, tr$type, k = k), tr$type), 0)
knn <- class::knn(train_x, test_x, tr$type, k = ks[which.max(loo)], prob = TRUE)
knn_yes <- ifelse(knn == "Yes", attr(knn, "prob"), 1 - attr(knn, "prob"))

models <- list(`P-CCCD` = fit, `P-CCCD, tuned` = cv$fit, `RW-CCCD` = rw)
results <- rbind(
  t(vapply(models, function(m) {
    c(balanced = balanced(predict(m, test_x), te$type),
      roc_auc = auc(predict(m, test_x, type = "prob")[, "Yes"], te$type),
      centres = sum(lengths(m$index)))
  }, numeric(3))),
  kNN = c(balanced(knn, te$type), auc(knn_yes, te$type), nrow(train_x)))
round(results, 3)

