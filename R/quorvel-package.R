#' quorvel: classification with pure and proper class cover catch digraphs
#'
#' Covers each class with open balls centred on some of its own points, none
#' holding a point of another class, and classifies new points by their
#' scaled distance to each class's balls.
#'
#' @keywords internal
#' @useDynLib quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
