#' Fit a pure and proper class cover catch digraph classifier
#'
#' Covers each class with open balls centred on some of its own points. The
#' ball of a point reaches, with the default `tau = 1`, up to the nearest point
#' of another class, so it holds points of its own class only. The centres are
#' chosen greedily, the point whose ball catches most first, until the chosen
#' balls cover `proportion` of the class.
#'
#' @details
#' **The balls.** For a point \eqn{x} of class \eqn{c}, let \eqn{u(x)} be
#' the nearest point of another class and \eqn{l(x)} the farthest point of
#' class \eqn{c} strictly closer to \eqn{x} than \eqn{u(x)}. The radius of
#' its ball is
#' \deqn{r(x) = (1 - \tau) d(x, l(x)) + \tau d(x, u(x)).}
#' The ball is open: it catches the points strictly closer than \eqn{r(x)}.
#' Since no own point lies between \eqn{l(x)} and \eqn{u(x)}, every `tau`
#' gives the same catches; it only changes the radii, and so the scores of
#' new points. Duplicate points in different classes are allowed; their
#' radius is 0.
#'
#' **The cover.** The points of a class and their catches form the class
#' cover catch digraph. Its dominating set is approximated greedily: the
#' catch counts are computed once, and the point that catches most (the
#' lowest index among equals) among those not yet covered becomes a centre,
#' covering what its ball catches and itself, until `proportion` of the class
#' is covered. This step is the package's native routine.
#'
#' **Classification.** A new point's score for a class is its smallest
#' distance to a centre of the class divided by that centre's radius; the
#' predicted class has the smallest score, and probabilities are the
#' normalised inverse scores (see [predict.quorvel_cccd()]).
#'
#' **Exactness and cost.** Every decision (what a ball catches, \eqn{u(x)},
#' \eqn{l(x)}) is the one made on distances computed directly, as
#' `sqrt(sum((a - b)^2))` gives them. For the Euclidean distance the bulk
#' of the work is one BLAS product per class of the expanded form
#' \eqn{|a|^2 + |b|^2 - 2 a \cdot b}, whose rounding error is bounded from the
#' points' squared norms; only the entries whose decision the bound leaves
#' open are computed directly. The largest object held is one
#' \eqn{n_c \times n_c}{n_c x n_c} matrix for a class of \eqn{n_c} points.
#'
#' @param x A numeric matrix or a data frame of numeric columns, one row per
#'   point; or, for the formula method, a formula such as `Species ~ .`.
#' @param y The class labels, one per row of `x`: a factor, character,
#'   logical or integer vector. Unused factor levels are dropped.
#' @param proportion The fraction of each class that its balls must cover,
#'   in (0, 1]. Smaller values give fewer centres.
#' @param metric The distance: `"euclidean"`, `"manhattan"`, `"maximum"` or
#'   `"minkowski"`, as in [stats::dist()].
#' @param p The power of the Minkowski distance.
#' @param tau The radius parameter in (0, 1]; 1 gives the largest pure balls.
#' @param scale Whether to centre and scale each feature on the training
#'   rows first: by its median and its standard deviation (a constant feature
#'   keeps scale 1). The fit stores them as `center` and `scale` and applies
#'   them to new points in [predict()][predict.quorvel_cccd] and
#'   [plot()][plot.quorvel_cccd]; its centres and radii are in the scaled units.
#'   The median rather than the mean, so that shifting a feature leaves every
#'   scaled value, and so every tie, exactly as it was.
#' @param progress Whether to report each class as it is fitted; by default
#'   `getOption("quorvel.progress", interactive())`, so that scripts and
#'   wrappers can silence every fit at once.
#' @param data A data frame holding the variables of `formula`.
#' @param subset,na.action As in [stats::lm()]: which rows to use, and what
#'   to do with missing values (without `na.action` they are an error).
#' @param ... Passed to the default method.
#'
#' @return An object of class `c("pcccd", "quorvel_cccd")`, a list with, each
#'   a list named by class in level order: `centres` (a matrix of the centre
#'   points), `radii` (their radii) and `index` (their row numbers in the
#'   training data, in the order chosen); and `classes` (the levels), `n`
#'   (points per class), `cover_proportion` (the fraction of each class
#'   covered), `proportion`, `metric`, `p`, `tau`, `columns` (the canonical
#'   order the distances sum the columns in), `features` (the column names),
#'   `center` and `scale` (NULL without `scale`) and `call`.
#'
#' @references
#' Priebe, C. E., DeVinney, J. G. and Marchette, D. J. (2001). On the
#' distribution of the domination number for random class cover catch
#' digraphs. *Statistics & Probability Letters* 55(3), 239--246.
#'
#' Priebe, C. E., Marchette, D. J., DeVinney, J. G. and Socolinsky, D. A.
#' (2003). Classification using class cover catch digraphs. *Journal of
#' Classification* 20(1), 3--23. \doi{10.1007/s00357-003-0003-7}
#'
#' DeVinney, J. and Priebe, C. E. (2006). A new family of proximity graphs:
#' class cover catch digraphs. *Discrete Applied Mathematics* 154,
#' 1975--1982.
#'
#' Manukyan, A. and Ceyhan, E. (2016). Classification of imbalanced data
#' with a geometric digraph family. *Journal of Machine Learning Research*
#' 17(189), 1--40.
#'
#' @seealso [predict.quorvel_cccd()], [summary.quorvel_cccd()], [plot.quorvel_cccd()], [rwcccd()] for classes that overlap, [cv_cccd()] to choose `tau` and `proportion`
#' @examples
#' fit <- pcccd(Species ~ ., data = iris)
#' fit
#' table(predict(fit, iris), iris$Species)
#'
#' # An imbalanced two-class problem
#' set.seed(1)
#' x <- rbind(matrix(rnorm(400), ncol = 2), matrix(rnorm(40, 2), ncol = 2))
#' y <- factor(rep(c("major", "minor"), c(200, 20)))
#' fit <- pcccd(x, y, proportion = 0.95)
#' summary(fit)
#'
#' # Diabetes in Pima women: train on Pima.tr, test on Pima.te
#' if (requireNamespace("MASS", quietly = TRUE)) {
#'   fit <- pcccd(type ~ ., data = MASS::Pima.tr, scale = TRUE)
#'   pred <- predict(fit, MASS::Pima.te)
#'   table(predicted = pred, true = MASS::Pima.te$type)
#' }
#' @export
pcccd <- function(x, ...) UseMethod("pcccd")

#' @rdname pcccd
#' @export
pcccd.default <- function(x, y, proportion = 1, metric = "euclidean", p = 2,
                          tau = 1, scale = FALSE,
                          progress = getOption("quorvel.progress", interactive()), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "pcccd")
  data <- check_xy(x, y)
  y <- data$y
  proportion <- check_unit_interval(proportion, "proportion")
  tau <- check_unit_interval(tau, "tau")
  metric <- check_metric(metric, p)
  p <- as.double(p)
  scaling <- if (check_flag(scale, "scale")) feature_scaling(data$x)
  x <- apply_scaling(data$x, scaling)
  progress <- isTRUE(progress)

  classes <- levels(y)
  check_room(max(tabulate(y, length(classes))))
  frame <- distance_frame(x, metric)
  u <- timed(nearest_other(frame, y, metric, p), progress,
             "nearest points of other classes: %d points", nrow(x))
  # The largest class goes first, so that a class too large for memory fails
  # at its first allocation, before the long passes.
  fits <- vector("list", length(classes))
  for (k in order(tabulate(y, length(classes)), decreasing = TRUE)) {
    own <- which(as.integer(y) == k)
    fits[[k]] <- timed(fit_class(frame, own, u[own], proportion, metric, p, tau), progress,
                       "class %s: %d points, %d centres", classes[k], length(own),
                       function(f) length(f$index))
  }
  new_fit(fits, classes, list(proportion = proportion, metric = metric, p = p, tau = tau,
                             columns = frame$columns), x, scaling, call, "pcccd")
}

#' @rdname pcccd
#' @param formula A formula `class ~ features`. A factor (or character)
#'   feature enters as one indicator column per level, in the order of the
#'   level labels, so that neither its baseline nor the order of its levels
#'   changes a distance; ordered factors are treated alike.
#' @export
pcccd.formula <- function(formula, data, subset, na.action, ...) {
  formula_fit(match.call(expand.dots = FALSE), match.call(), parent.frame(), "pcccd",
              function(mf) with_formula(pcccd.default(mf$x, mf$y, ...), mf))
}

# The cover of one class: radii, the native cover step, and its centres. The
# class's catch matrix is the largest object of a fit; a large one is
# collected before the next class allocates its own.
fit_class <- function(frame, own, u, proportion, metric, p, tau) {
  n <- length(own)
  input <- class_cover_input(frame, own, u, metric, p, tau)
  res <- cover_pcccd_cpp(proportion * n, input$catch, input$reach)
  radii <- input$radii
  rm(input)
  if (n > 4096) invisible(gc(verbose = FALSE))
  chosen <- res$i_dominant
  list(centres = frame$x[own[chosen], order(frame$columns), drop = FALSE],
       radii = radii[chosen],
       index = own[chosen],
       n = n,
       cover_proportion = res$cover_proportion)
}
