#' Fit a pure and proper class cover catch digraph classifier
#'
#' Covers each class with open balls centred on some of its own points. The
#' ball of a point reaches, with the default `tau = 1`, up to the nearest point
#' of another class, so it holds points of its own class only. The centres are
#' chosen greedily, the point whose ball catches most first, until the chosen
#' balls cover `proportion` of the class.
#'
#' For a point \eqn{x} of class \eqn{c}, let \eqn{u(x)} be the nearest point
#' of another class and \eqn{l(x)} the farthest point of class \eqn{c} strictly
#' closer to \eqn{x} than \eqn{u(x)}. The radius of its ball is
#' \deqn{r(x) = (1 - \tau) d(x, l(x)) + \tau d(x, u(x)).}
#' Duplicate points in different classes are allowed; their radius is 0.
#'
#' The cost of a fit is dominated by the distances: for each class, the
#' distances among its points (one \eqn{n_c \times n_c}{n_c x n_c} matrix,
#' the largest object held) and to all other points, computed in blocks.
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
#' @param progress Whether to report each class as it is fitted; by default
#'   only in interactive sessions.
#' @param data A data frame holding the variables of `formula`.
#' @param ... Passed to the default method.
#'
#' @return An object of class `"pcccd"`, a list with, each a list named by
#'   class in level order: `centres` (a matrix of the centre points), `radii`
#'   (their radii) and `index` (their row numbers in the training data, in
#'   the order chosen); and `classes` (the levels), `n` (points per class),
#'   `cover_proportion` (the fraction of each class covered), `proportion`,
#'   `metric`, `p`, `tau`, `features` (the column names) and `call`.
#'
#' @seealso [predict.pcccd()], [summary.pcccd()], [plot.pcccd()]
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
#'   tr <- MASS::Pima.tr
#'   te <- MASS::Pima.te
#'   features <- setdiff(names(tr), "type")
#'   centre <- colMeans(tr[features])
#'   spread <- sapply(tr[features], sd)
#'   fit <- pcccd(scale(tr[features], centre, spread), tr$type)
#'   pred <- predict(fit, scale(te[features], centre, spread))
#'   table(predicted = pred, true = te$type)
#' }
#' @export
pcccd <- function(x, ...) UseMethod("pcccd")

#' @rdname pcccd
#' @export
pcccd.default <- function(x, y, proportion = 1, metric = "euclidean", p = 2,
                          tau = 1, progress = interactive(), ...) {
  call <- match.call()
  x <- as_feature_matrix(x, "x")
  if (missing(y)) stop("`y` is required: one class label per row of `x`", call. = FALSE)
  if (!is.atomic(y) || is.null(y)) {
    stop("`y` must be a factor, character, logical or integer vector", call. = FALSE)
  }
  if (length(y) != nrow(x)) {
    stop(sprintf("`y` must have one label per row of `x` (%d labels for %d rows)",
                 length(y), nrow(x)), call. = FALSE)
  }
  if (anyNA(y)) stop("`y` has missing values", call. = FALSE)
  y <- droplevels(as.factor(y))
  if (nlevels(y) < 2) stop("`y` must have at least two classes", call. = FALSE)
  proportion <- check_unit_interval(proportion, "proportion")
  tau <- check_unit_interval(tau, "tau")
  check_metric(metric, p)
  p <- as.double(p)

  classes <- levels(y)
  # Distances do not change under a shift; centring keeps the BLAS form of
  # the Euclidean distance accurate for data far from the origin.
  xc <- if (metric == "euclidean") sweep(x, 2, colMeans(x)) else x
  # The largest class goes first, so that a class too large for memory fails
  # at its first allocation, before the long passes.
  fits <- vector("list", length(classes))
  nearest <- NULL
  for (k in order(tabulate(y, length(classes)), decreasing = TRUE)) {
    started <- proc.time()[["elapsed"]]
    own <- which(as.integer(y) == k)
    catch <- class_catch(xc, own, metric, p)
    if (is.null(nearest)) {
      t0 <- proc.time()[["elapsed"]]
      nearest <- nearest_other(xc, y, metric, p)
      if (isTRUE(progress)) {
        message(sprintf("nearest points of other classes: %d points (%.1f s)", nrow(x),
                        proc.time()[["elapsed"]] - t0))
      }
    }
    fits[[k]] <- fit_class(x, xc, own, catch, nearest, proportion, metric, p, tau)
    # Free this class's n x n matrix before the next class allocates its own.
    rm(catch)
    invisible(gc(verbose = FALSE))
    if (isTRUE(progress)) {
      message(sprintf("class %s: %d points, %d centres (%.1f s)", classes[k], length(own),
                      length(fits[[k]]$index), proc.time()[["elapsed"]] - started))
    }
  }
  names(fits) <- classes
  pick <- function(field) lapply(fits, `[[`, field)

  structure(list(
    centres = pick("centres"),
    radii = pick("radii"),
    index = pick("index"),
    classes = classes,
    n = vapply(fits, function(f) f$n, 0L),
    cover_proportion = vapply(fits, function(f) f$cover_proportion, 0),
    proportion = proportion,
    metric = metric,
    p = p,
    tau = tau,
    features = colnames(x),
    call = call
  ), class = "pcccd")
}

#' @rdname pcccd
#' @param formula A formula `class ~ features`; factor features enter as
#'   indicator columns, as in [stats::model.matrix()].
#' @export
pcccd.formula <- function(formula, data, ...) {
  call <- match.call()
  if (missing(data)) stop("`data` is required with a formula", call. = FALSE)
  mf <- stats::model.frame(formula, data, na.action = stats::na.pass)
  if (anyNA(mf)) {
    stop("`data` has missing values in the variables of `formula`", call. = FALSE)
  }
  terms <- stats::terms(mf)
  if (attr(terms, "response") == 0) {
    stop("`formula` must have the class on its left-hand side", call. = FALSE)
  }
  y <- stats::model.response(mf)
  x <- formula_features(terms, mf)
  fit <- pcccd.default(x, y, ...)
  fit$terms <- terms
  fit$xlevels <- stats::.getXlevels(terms, mf)
  fit$call <- call
  fit
}

# The feature matrix of a model frame: no intercept, factors as indicators.
formula_features <- function(terms, mf, xlev = NULL) {
  x <- stats::model.matrix(stats::delete.response(terms), mf, xlev = xlev)
  x[, colnames(x) != "(Intercept)", drop = FALSE]
}

# The cover of one class, given its catch matrix: radii, the native cover
# step, and its centres.
fit_class <- function(x, xc, own, catch, nearest, proportion, metric, p, tau) {
  geo <- class_radii(catch, xc, own, nearest, metric, p, tau)
  n <- length(own)
  res <- cover_pcccd_cpp(proportion * n, catch, geo$reach)
  chosen <- res$i_dominant
  list(centres = x[own[chosen], , drop = FALSE],
       radii = geo$radii[chosen],
       index = own[chosen],
       n = n,
       cover_proportion = res$cover_proportion)
}
