#' Tuning parameters of quorvel's classifiers for dials
#'
#' dials parameters for the main arguments of [class_cover()], for tune's
#' grids and searches: `cover_method()` for the method, and one function per
#' parameter of the methods (the table below). They are named so that they
#' mask no other package's parameters; their default ranges are the tuning
#' ranges of the methods.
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
