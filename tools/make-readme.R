# Regenerates README.md from README.Rmd, with every printed output produced
# by running its code, and the README's pictures (man/figures/cover.png and
# cv.png). Needs quorvel installed, knitr, and bench/imbalance.csv and
# bench/overlap.csv from the benchmark scripts.
#
#   Rscript tools/make-readme.R

source("tools/make-figures.R")
knitr::knit("README.Rmd", "README.md", quiet = TRUE)
# Drop the front matter, which only says what README.Rmd renders to.
lines <- readLines("README.md")
ends <- which(lines == "---")
if (length(ends) >= 2 && ends[1] == 1) lines <- lines[-seq_len(ends[2])]
while (length(lines) > 0 && !nzchar(lines[1])) lines <- lines[-1]
writeLines(lines, "README.md")
