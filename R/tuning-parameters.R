#' Tuning parameters of quorvel's classifiers for dials
#'
#' dials parameters for the main arguments of [class_cover()], for tune's
#' grids and searches: `cover_method()` for the method, and one function per
#' parameter of the methods (the table below). They are named so that they
#' mask no other package's parameters; their default ranges are the tuning
#' ranges of the methods. gamma's useful range depends on the classes: give
#' `weight_gamma(gamma_range(y))` for imbalanced ones (see [gamma_range()]).
#'
#' @eval framework_params_doc()
#'
#' @param range,trans The range searched, and its transformation, as in
#'   dials.
#' @return A dials parameter (qualitative for `cover_method()`, else
#'   quantitative).
#' @examples
#' if (requireNamespace("dials", quietly = TRUE)) {
#'   cover_tau()
#'   dials::grid_regular(cover_tau(), weight_gamma(), levels = 3)
#' }
#' @name tuning_parameters
NULL

# The dials parameters of the methods' tuning parameters, for tune's grids
# and searches (the parsnip adapter's main arguments).

# The dials parameter of a parameter `spec`, over `range` (by default its
# tuning range).
dials_parameter <- function(spec, range, trans) {
  dials::new_quant_param(type = if (spec$kind == "integer") "integer" else "double",
                         range = range, inclusive = c(TRUE, TRUE), trans = trans,
                         label = stats::setNames(spec$label, spec$dials))
}

#' @rdname tuning_parameters
#' @export
cover_proportion <- function(range = proportion_param(default = 1)$tune, trans = NULL) {
  dials_parameter(proportion_param(default = 1), range, trans)
}

#' @rdname tuning_parameters
#' @export
weight_gamma <- function(range = gamma_param(default = 0)$tune, trans = NULL) {
  dials_parameter(gamma_param(default = 0), range, trans)
}

#' @rdname tuning_parameters
#' @param values The methods to choose among.
#' @export
cover_method <- function(values = framework_methods()) {
  dials::new_qual_param(type = "character", values = values,
                        label = c(cover_method = "Class cover method"))
}

#' @rdname tuning_parameters
#' @export
cover_tau <- function(range = cccd_method("pcccd")$params$tau$tune, trans = NULL) {
  dials_parameter(cccd_method("pcccd")$params$tau, range, trans)
}

#' @rdname tuning_parameters
#' @export
walk_weight <- function(range = cccd_method("rwcccd")$params$e$tune, trans = NULL) {
  dials_parameter(cccd_method("rwcccd")$params$e, range, trans)
}

#' @rdname tuning_parameters
#' @export
ensemble_features <- function(range = cccd_method("ensemble_cccd")$params$features$tune,
                              trans = NULL) {
  dials_parameter(cccd_method("ensemble_cccd")$params$features, range, trans)
}

#' @rdname tuning_parameters
#' @export
ensemble_members <- function(range = cccd_method("ensemble_cccd")$params$members$tune,
                             trans = NULL) {
  dials_parameter(cccd_method("ensemble_cccd")$params$members, range, trans)
}

#' @rdname tuning_parameters
#' @export
ensemble_combine <- function(values = c("mean", "vote")) {
  dials::new_qual_param(type = "character", values = values,
                        label = c(ensemble_combine = "How the members are combined"))
}

#' The useful range of gamma for a set of classes
#'
#' The class weights \eqn{(n_{max} / n_k)^\gamma} move the decision fast on
#' imbalanced classes: on a 1:20 set the balanced accuracy of P-CCCD was
#' .96--.97 for gamma up to 0.1, .86 at 0.2 and .53 at 0.5, where nearly
#' every point went to the small class. A grid over gamma's fixed tuning
#' range, 0 to 1, then spends most of its candidates where every
#' prediction is the small class. `gamma_range()` gives the range where the
#' decision moves: from 0 to the gamma that weights the smallest class
#' `weight` times the largest (at most 1, which it is for a ratio of
#' `weight` or less). On vehicle glass against the rest (1:11.6) the best
#' gamma for P-CCCD was 0.4, a weight of 2.7.
#'
#' caret's grids (`tuneLength`, random search) take it on each resample's
#' training classes by themselves. tidymodels and mlr3 make their
#' candidates before they see the classes, so give it to them:
#' `weight_gamma(gamma_range(y))` in a parameter set for tune, and
#' `paradox::to_tune(0, gamma_range(task$truth())[2])` for mlr3.
#'
#' @param y The class labels of the training data.
#' @param weight The largest weight of the smallest class against the
#'   largest (a number above 1).
#' @return A numeric vector `c(0, upper)`.
#' @examples
#' y <- rep(c("common", "rare"), c(2000, 100))
#' gamma_range(y)
#' gamma_range(iris$Species)
#' if (requireNamespace("dials", quietly = TRUE)) weight_gamma(gamma_range(y))
#' @export
gamma_range <- function(y, weight = 3) {
  weight <- check_range(weight, "weight", number_range(1, Inf, closed = c(FALSE, FALSE)))
  counts <- tabulate(as.factor(y))
  if (sum(counts > 0) < 2) abort("`y` must hold at least two classes")
  c(0, gamma_upper(counts, weight))
}
