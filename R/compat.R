# Fits saved by earlier versions of quorvel, in one place. Each S3 method's
# entry upgrades the fit it is given, so that nothing past it asks what a
# fit lacks; and the methods are registered for the classes such fits
# carry.
#
# What earlier fits lack:
# * 0.2: the shared class "quorvel_cccd" (theirs was "cccd"), the canonical
#   column order (theirs was the given order), the class weights (theirs
#   weighted nothing) and the counts of their covers, without which a fit
#   cannot be cut to a smaller proportion (check_cuttable());
# * 0.3: an ensemble's `combine` (theirs took the mean).
upgrade_fit <- function(fit) {
  if (inherits(fit, "ensemble_cccd")) {
    if (is.null(fit$combine)) fit$combine <- "mean"
    fit$members <- lapply(fit$members, upgrade_cover)
    return(fit)
  }
  fit <- upgrade_cover(fit)
  if (is.null(fit$class_weights)) fit$class_weights <- rep(1, length(fit$classes))
  fit
}

# What a cover (a fit or an ensemble's member, whose class weights are the
# ensemble's) lacks.
upgrade_cover <- function(fit) {
  if (!inherits(fit, "quorvel_cccd")) class(fit) <- c(class(fit)[1], "quorvel_cccd")
  if (is.null(fit$columns)) fit$columns <- seq_len(ncol(fit$centres[[1]]))
  fit
}

# A fit of quorvel 0.2 keeps no counts of its cover, so it cannot be cut.
check_cuttable <- function(fit, name) {
  if (is.null(fit$covered)) {
    abort(sprintf("`%s`: this fit (from quorvel 0.2) keeps no counts of its cover; refit it",
                  name))
  }
}

# The S3 methods of fits of quorvel 0.2, whose classes were c("pcccd",
# "cccd") and c("rwcccd", "cccd"): those of "quorvel_cccd", unexported and
# undocumented (their help is the shared class's).
#' @rawNamespace S3method(predict, pcccd, predict.quorvel_cccd)
#' @rawNamespace S3method(fitted, pcccd, fitted.quorvel_cccd)
#' @rawNamespace S3method(print, pcccd, print.quorvel_cccd)
#' @rawNamespace S3method(summary, pcccd, summary.quorvel_cccd)
#' @rawNamespace S3method(plot, pcccd, plot.quorvel_cccd)
#' @rawNamespace S3method(nobs, pcccd, nobs.quorvel_cccd)
#' @rawNamespace S3method(predict, rwcccd, predict.quorvel_cccd)
#' @rawNamespace S3method(fitted, rwcccd, fitted.quorvel_cccd)
#' @rawNamespace S3method(print, rwcccd, print.quorvel_cccd)
#' @rawNamespace S3method(summary, rwcccd, summary.quorvel_cccd)
#' @rawNamespace S3method(plot, rwcccd, plot.quorvel_cccd)
#' @rawNamespace S3method(nobs, rwcccd, nobs.quorvel_cccd)
NULL
