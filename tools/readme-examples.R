# Runs the README's code blocks that are not evaluated when README.md is
# made (the ```r blocks: the frameworks' examples), as a user would after
# the README's commands and `tools/install-deps.R --frameworks`, each in a
# fresh environment with quorvel attached. Fails on the first error.
#
#   Rscript tools/readme-examples.R

lines <- readLines("README.md")
starts <- which(lines == "```r")
ends <- which(lines == "```")
if (length(starts) == 0) stop("README.md has no ```r blocks", call. = FALSE)
suppressPackageStartupMessages(library(quorvel))
options(quorvel.progress = FALSE)
for (s in starts) {
  code <- lines[(s + 1):(min(ends[ends > s]) - 1)]
  cat(sprintf("README.md line %d: %s\n", s, code[1]))
  started <- proc.time()[["elapsed"]]
  env <- new.env(parent = globalenv())
  value <- withVisible(eval(parse(text = code), env))
  if (value$visible) print(value$value)
  cat(sprintf("  ran in %.1f s\n", proc.time()[["elapsed"]] - started))
}
cat(sprintf("%d README examples ran\n", length(starts)))
