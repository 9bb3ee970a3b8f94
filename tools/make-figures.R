# Draws the README's pictures: a P-CCCD cover of two classes
# (man/figures/cover.png), the cover of the Pima data projected
# (cover-pima.png) and its held-out points' scores (scores-pima.png), and a
# cross-validation (cv.png). Needs quorvel installed.
#
#   Rscript tools/make-figures.R

library(quorvel)
options(quorvel.progress = FALSE)

figure <- function(file, code, height = 820) {
  grDevices::png(file.path("man/figures", file), width = 900, height = height, res = 120)
  on.exit(grDevices::dev.off())
  force(code)
  invisible()
}

set.seed(11)
major <- matrix(runif(300, 0, 10), ncol = 2)
minor <- cbind(rnorm(25, 6.5, 0.8), rnorm(25, 4, 0.8))
x <- rbind(major, minor)
colnames(x) <- c("x1", "x2")
y <- factor(rep(c("majority", "minority"), c(nrow(major), nrow(minor))))
fit <- pcccd(x, y)
figure("cover.png", plot(fit, x, y, main = sprintf("P-CCCD cover: %d centres for %d points",
                                                   sum(lengths(fit$index)), nrow(x))))

pima <- pcccd(type ~ ., data = MASS::Pima.tr, scale = TRUE)
figure("cover-pima.png", plot(pima, MASS::Pima.tr, main = "P-CCCD cover of MASS::Pima.tr"),
       height = 700)
figure("scores-pima.png", plot(pima, MASS::Pima.te, view = "scores",
                               main = "Scores of MASS::Pima.te"), height = 700)

set.seed(1)
cv <- cv_cccd(type ~ ., data = MASS::Pima.tr, scale = TRUE)
figure("cv.png", plot(cv, main = "Cross-validated P-CCCD on MASS::Pima.tr"), height = 620)
