# Sets up quorvel on a fresh machine and runs its main job on a built-in
# example: installs what is missing from CRAN, installs the package from this
# tree, then runs the cover step on a small class.
#
#   Rscript tools/setup.R

source("tools/install-deps.R")

library(quorvel)

# Distances among the three points of one class, and the radius of each
# point's ball; the target asks for every point to be covered.
d <- matrix(c(0, 1, 5,
              1, 0, 3,
              5, 3, 0), nrow = 3)
radii <- c(2, 2, 2)
res <- .Call("_quorvel_cover_pcccd_cpp", 3, d, radii, PACKAGE = "quorvel")
str(res)
