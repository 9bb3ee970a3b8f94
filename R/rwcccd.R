#' Fit a random-walk class cover catch digraph classifier
#'
#' Covers each class with closed balls centred on some of its own points,
#' which, unlike those of [pcccd()], may hold a few points of other classes
#' when that lets them catch many more of their own. This suits classes that
#' overlap, and strong imbalance, where pure balls shrink to slivers.
#'
#' Each class in turn is the target class \eqn{X} (\eqn{n} points) and the
#' points of all other classes are \eqn{Y} (\eqn{m} points). For a target
#' point \eqn{x} and a radius \eqn{r}, the random walk is
#' \deqn{R_x(r) = \frac{m}{n} |\{z \in H_0 : d(x, z) \le r\}|
#'   - |\{z \in H_1 : d(x, z) \le r\}|,}{R_x(r) = (m / n) #{z in H0 : d(x, z) <= r}
#'   - #{z in H1 : d(x, z) <= r},}
#' where \eqn{H_0} and \eqn{H_1} are the target and non-target points not yet
#' covered (\eqn{x} itself counts while it is in \eqn{H_0}); it is computed
#' as \eqn{(m |\ldots| - n |\ldots|) / n} from exact counts. It is evaluated
#' at \eqn{r = 0} and at the distances from \eqn{x} to the uncovered points,
#' after whole groups of equal distances, and the radius \eqn{r_x} is the
#' smallest at which it reaches its maximum. The ball's score is
#' \deqn{T_x = R_x(r_x) - \frac{r_x n_u}{2 d_m(x)},}{T_x = R_x(r_x) - r_x n_u / (2 d_m(x)),}
#' with \eqn{n_u = |H_0|} and \eqn{d_m(x)} the largest distance from \eqn{x}
#' to a point of its class (the penalty is 0 when \eqn{d_m(x) = 0}).
#'
#' The cover is greedy: the uncovered target point with the largest score
#' (the lowest index among equals) becomes a centre; every point within its
#' radius (itself included) is covered and leaves \eqn{H_0} or \eqn{H_1}; the
#' walks, radii and scores of the remaining points are recomputed, until
#' every target point is covered or `proportion` of them are. Centres of
#' radius 0 are kept: they catch only themselves.
#'
#' A new point \eqn{z} is scored for each class by
#' \eqn{s_c(z) = \min_x \rho(z, x)} over the class's centres, with
#' \eqn{\rho(z, x) = d(z, x) / r_x} (0 when \eqn{d = 0}, infinite when
#' \eqn{r_x = 0 < d}); with `e > 0`, a ball of score \eqn{T_x > 0} uses
#' \eqn{\rho^{T_x^e}}{rho^(T_x^e)} (balls with \eqn{T_x \le 0} keep plain
#' \eqn{\rho}). The predicted class has the smallest score; probabilities are
#' as in [predict.quorvel_cccd()].
#'
#' Distances are computed directly (the walk compares them for ties); a fit
#' holds, for one class at a time, a few matrices of its points against all
#' points.
#'
#' @inheritParams pcccd
#' @param e The weight of the ball scores in classification, in \[0, 1\];
#'   0 (the default) scores every ball by its scaled distance alone.
#' @param proportion The fraction of each class that its balls must cover,
#'   in (0, 1].
#'
#' @return An object of class `c("rwcccd", "quorvel_cccd")`: a list with, each a list
#'   named by class in level order, `centres`, `radii`, `scores` (the ball
#'   scores \eqn{T_x}) and `index` (the centres' rows in the training data,
#'   in the order chosen); and `classes`, `n`, `cover_proportion` (the
#'   fraction of each class covered), `proportion`, `metric`, `p`, `e`,
#'   `columns`, `features`, `class_weights`, `gamma`, `center`, `scale` and
#'   `call`, as for [pcccd()].
#'
#' @inherit quorvel-package references
#' @seealso [predict.quorvel_cccd()], [pcccd()], [cv_cccd()]
#' @examples
#' # Two overlapping classes, one of them rare
#' set.seed(1)
#' x <- rbind(matrix(rnorm(600), ncol = 2), matrix(rnorm(40, 1), ncol = 2))
#' y <- factor(rep(c("common", "rare"), c(300, 20)))
#' fit <- rwcccd(x, y)
#' fit
#' table(predict(fit, x), y)
#' @concept fitting
#' @export
rwcccd <- function(x, ...) UseMethod("rwcccd")

#' @rdname rwcccd
#' @export
rwcccd.default <- function(x, y, proportion = 1, metric = "euclidean", p = 2, e = 0,
                           class_weights = 0, scale = FALSE, feature_weights = "none",
                           progress = getOption("quorvel.progress", interactive()), ...) {
  check_dots(...)
  call <- fit_call(match.call(), "rwcccd")
  method <- cccd_method("rwcccd")
  inputs <- fit_inputs(method, x, y, metric, p, feature_spec(scale, feature_weights), progress,
                       list(proportion = proportion, e = e, gamma = class_weights),
                       peak = fit_estimate(method), what = fit_what(method),
                       advice = ensemble_advice())
  unit <- walk_unit(inputs$x)
  if (unit == 1) return(fit_classes(method, inputs, call))
  inputs$x <- inputs$x / unit
  fit <- fit_classes(method, inputs, call)
  fit$radii <- lapply(fit$radii, `*`, unit)
  fit$centres <- lapply(fit$centres, `*`, unit)
  fit
}

# The walk's bounds multiply distances by counts, which overflows for values
# near the largest double. Such data are walked in units of a power of two,
# which divides them exactly (and leaves every decision as it was) as long
# as no value becomes subnormal; the caller gives radii and centres back in
# the data's units. Else 1, or an error for data that no unit keeps exact.
walk_unit <- function(x, name = "x") {
  largest <- max(abs(x), na.rm = TRUE)
  if (!is.finite(largest) || largest <= 2^960) return(1)
  unit <- 2^(ceiling(log2(largest)) - 960)
  smallest <- min(abs(x[x != 0]), na.rm = TRUE)
  if (smallest / unit < .Machine$double.xmin) {
    abort(sprintf(paste("`%s` holds values from %s to %s, too far apart in magnitude for",
                        "RW-CCCD's distances to stay exact; give `scale = TRUE` or rescale",
                        "the features"), name, format(smallest, digits = 3),
                  format(largest, digits = 3)))
  }
  unit
}

#' @rdname rwcccd
#' @param formula A formula `class ~ features`; factor features enter as
#'   one indicator column per level, as for [pcccd()].
#' @param data,subset,na.action As in [stats::lm()]; without `na.action`,
#'   missing values are an error.
#' @export
rwcccd.formula <- function(formula, data, subset, na.action, ...) {
  formula_fit(match.call(expand.dots = FALSE), match.call(), parent.frame(), "rwcccd",
              function(mf) with_formula(rwcccd.default(mf$x, mf$y, ...), mf))
}

rwcccd_method <- function() {
  fitter <- "rwcccd.default"
  new_method(
    "rwcccd", "RW-CCCD", fitter,
    params = list(
      # Among equals, the smaller e: the plain scaled distance.
      method_param("e", share_range, c(0, 0.25, 0.5, 0.75, 1), fitter, tune = c(0, 1),
                   prefer = "smaller", label = "Weight of the ball scores (e)",
                   dials = "walk_weight"),
      proportion_param(fitter),
      gamma_param(fitter)
    ),
    about = paste("fits random-walk covers, whose balls may take in a few points of other",
                  "classes, for classes that overlap"),
    prepare = function(x, y, settings, progress) list(x = x),
    fit_class = rwcccd_class, class_score = rwcccd_scores, options = feature_options(),
    hooks = list(
      # The four integer matrices of sorted lists, and a block's temporaries
      # (measured: 30 bytes per pair and about 140 MB).
      class_bytes = function(n, n_all) 32 * as.double(n) * n_all + 2^27,
      fold = rwcccd_fold, extra = "scores",
      summary_columns = function(fit, per_class) {
        list(min_score = per_class(fit$scores, min), max_score = per_class(fit$scores, max))
      }
    )
  )
}

rwcccd_class <- function(shared, own, settings) {
  fit <- walk_cover(shared$x, own, settings$proportion, settings$metric, settings$p)
  # The class's sorted lists are the largest objects of a fit: large ones
  # (beyond 2^24 entries, 64 MB each) are collected before the next class
  # builds its own.
  if (as.double(length(own)) * nrow(shared$x) > 2^24) invisible(gc(verbose = FALSE))
  fit
}

# --- Scores -----------------------------------------------------------------

# RW-CCCD scores: every distance to a centre is computed directly, since
# with e > 0 each ball transforms its scaled distance differently.
rwcccd_scores <- function(fit, z, centres) {
  scores <- matrix(Inf, nrow(z), length(fit$classes), dimnames = list(NULL, fit$classes))
  for (k in seq_along(fit$classes)) {
    if (nrow(centres[[k]]) == 0) next
    power <- walk_power(fit$scores[[k]], fit$e)
    for (rows in blocks(nrow(z), block_rows(nrow(centres[[k]]), "test"))) {
      d <- t(direct_distances(z[rows, , drop = FALSE], centres[[k]], fit$metric, fit$p))
      scores[rows, k] <- matrixStats::colMins(walk_rho(d, fit$radii[[k]])^power)
    }
  }
  scores
}

# rho for RW-CCCD balls: d holds the distances from each ball's centre (a
# row) to the points (columns); rho = d / r, 0 at the centre (the ball is
# closed, so a ball of radius 0 holds its centre).
walk_rho <- function(d, radii) {
  rho <- d / radii
  rho[d == 0] <- 0
  rho
}

# The power each ball raises its rho to: T^e for a ball of score T > 0, 1
# for the others and for e = 0.
walk_power <- function(scores, e) if (e > 0) ifelse(scores > 0, scores^e, 1) else 1

# --- One cross-validation fold ---------------------------------------------

# A fold for a whole grid of e and proportion: one fit with proportion 1 per
# class, whose prefixes are the fits with smaller proportions, and the
# distances from the test points to its centres; e only changes how they
# are scored.
rwcccd_fold <- function(train_x, train_y, test_x, grid, metric, p, ...) {
  classes <- levels(train_y)
  es <- sort(unique(grid$e))
  props <- sort(unique(grid$proportion))
  columns <- canonical_columns(train_x)
  # rho is a ratio of distances: both in the walk's units.
  unit <- walk_unit(rbind(train_x, test_x))
  train_x <- train_x[, columns, drop = FALSE] / unit
  test_x <- test_x[, columns, drop = FALSE] / unit
  per_class <- lapply(seq_along(classes), function(k) {
    own <- which(as.integer(train_y) == k)
    cover <- walk_cover(train_x, own, 1, metric, p)
    stops <- prefix_stops(cover$covered, props, length(own))
    rho <- walk_rho(t(direct_distances(test_x, cover$centres, metric, p)), cover$radii)
    scores <- lapply(es, function(e) {
      t(matrixStats::colCummins(rho^walk_power(cover$scores, e))[stops, , drop = FALSE])
    })
    list(stops = rep(list(stops), length(es)), scores = scores)
  })
  fold_grid(per_class, match(grid$e, es), match(grid$proportion, props), classes,
            nrow(test_x))
}
