# Draws the README's picture of a cover, man/figures/cover.png, on a small
# two-class example. Needs quorvel installed.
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
