# Draws the README's pictures: a P-CCCD cover of two classes
# (man/figures/cover.png) and a cross-validation (man/figures/cv.png).
# Needs quorvel installed.
#
#   Rscript tools/make-figures.R

library(quorvel)

set.seed(11)
major <- matrix(runif(300, 0, 10), ncol = 2)
minor <- cbind(rnorm(25, 6.5, 0.8), rnorm(25, 4, 0.8))
x <- rbind(major, minor)
colnames(x) <- c("x1", "x2")
y <- factor(rep(c("majority", "minority"), c(nrow(major), nrow(minor))))
fit <- pcccd(x, y)

grDevices::png("man/figures/cover.png", width = 900, height = 820, res = 120)
plot(fit, x, y, main = sprintf("P-CCCD cover: %d centres for %d points",
                               sum(lengths(fit$index)), nrow(x)))
invisible(grDevices::dev.off())

set.seed(1)
cv <- cv_cccd(type ~ ., data = MASS::Pima.tr, scale = TRUE)
grDevices::png("man/figures/cv.png", width = 900, height = 620, res = 120)
plot(cv, main = "Cross-validated P-CCCD on MASS::Pima.tr")
invisible(grDevices::dev.off())
