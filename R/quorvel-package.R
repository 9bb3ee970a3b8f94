#' quorvel: classification with class cover catch digraphs
#'
#' Class cover catch digraph (CCCD) classifiers cover each class with balls
#' centred on a few of its own points and classify new points by their
#' scaled distance to each class's balls, which suits imbalanced classes.
#'
#' ```{r, echo = FALSE, results = "asis"}
#' cat(fitters_doc(), sep = "\n")
#' ```
#' * [cv_cccd()] chooses their parameters by cross-validation;
#' * [predict()][predict.quorvel_cccd] works on every fit, and
#'   [print()][print.quorvel_cccd], [summary()][summary.quorvel_cccd] and
#'   [plot()][plot.quorvel_cccd] on those of `r fitter_links(cover_methods())`
#'   (an ensemble has [its own][ensemble_cccd-methods]).
#'
#' The vignette, `vignette("quorvel")`, follows the workflow on a real data
#' set.
#'
#' @section Options:
#' * `quorvel.progress`: the default of the fitters' `progress` argument
#'   (`TRUE` or `FALSE`; unset, `interactive()`). Progress goes through
#'   \pkg{progressr} when one of its handlers listens
#'   (`progressr::handlers(global = TRUE)` or `progressr::with_progress()`),
#'   from future's workers too; otherwise steps of a second or more are
#'   messages.
#' * `quorvel.memory`: the bytes a fit, a cross-validation, a prediction or
#'   a plot may use at its peak; unset, what the system reports as
#'   available (Linux's MemAvailable and a cgroup's limit). An address-space
#'   limit (`ulimit -v`) bounds it either way. Work estimated to need more
#'   fails at once, before its first large allocation, with an error of
#'   class `quorvel_error_memory` whose fields `needed` and `available` give
#'   the bytes; so does R's own failure to allocate inside the work. Sizes
#'   are told in binary units (1 GiB = 2^30 bytes). The option goes to
#'   future's workers, where each fold of a cross-validation checks its
#'   own memory.
#' * `quorvel.jobs`: the most jobs one piece of work (the folds of a
#'   cross-validation, an ensemble's members, the blocks of a prediction)
#'   is cut into on a future plan; unset, one per worker. On a scheduler's
#'   plan (future.batchtools) with many workers, a bound such as 20 keeps a
#'   prediction from becoming a hundred scheduler jobs. future's own
#'   `future.chunk.size` option, where set, takes precedence. Each fold's
#'   job is sent its own rows and the method, no more.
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
#' DeVinney, J., Priebe, C. E., Marchette, D. J. and Socolinsky, D. A.
#' (2002). Random walks and catch digraphs in classification. *Computing
#' Science and Statistics* 34 (Proceedings of the 34th Symposium on the
#' Interface).
#'
#' Hand, D. J. and Till, R. J. (2001). A simple generalisation of the area
#' under the ROC curve for multiple class classification problems. *Machine
#' Learning* 45, 171--186. \doi{10.1023/A:1010920819831}
#'
#' @keywords internal
#' @useDynLib quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
