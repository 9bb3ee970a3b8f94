# Argument checks shared by the exported functions. Each names the argument.

check_unit_interval <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) ||
      value <= 0 || value > 1) {
    stop(sprintf("`%s` must be a single number in (0, 1]", name), call. = FALSE)
  }
  as.double(value)
}

check_choice <- function(value, choices, name) {
  if (!is.character(value) || length(value) != 1 || !value %in% choices) {
    stop(sprintf("`%s` must be one of ", name), paste0('"', choices, '"', collapse = ", "),
         call. = FALSE)
  }
  value
}

check_metric <- function(metric, p) {
  check_choice(metric, metrics, "metric")
  if (!is.numeric(p) || length(p) != 1 || !is.finite(p) || p <= 0) {
    stop("`p` must be a single positive number", call. = FALSE)
  }
  invisible(metric)
}

# A numeric matrix from a matrix or a data frame of numeric columns, with
# every value finite.
as_feature_matrix <- function(x, name) {
  if (is.data.frame(x)) {
    bad <- names(x)[!vapply(x, function(col) is.numeric(col) || is.logical(col), TRUE)]
    if (length(bad) > 0) {
      stop(sprintf("`%s` must have numeric columns only; not numeric: %s",
                   name, paste(bad, collapse = ", ")), call. = FALSE)
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop(sprintf("`%s` must be a numeric matrix or a data frame of numeric columns",
                 name), call. = FALSE)
  }
  if (ncol(x) == 0) {
    stop(sprintf("`%s` must have at least one feature column", name), call. = FALSE)
  }
  storage.mode(x) <- "double"
  bad <- which(!is.finite(x), arr.ind = TRUE)
  if (length(bad) > 0) {
    stop(sprintf("`%s` has missing or infinite values (first in row %d)",
                 name, min(bad[, 1])), call. = FALSE)
  }
  x
}

# Class labels as a factor of at least two levels, one per row.
as_labels <- function(y, n) {
  if (!is.atomic(y) || is.null(y) || !is.null(dim(y))) {
    stop("`y` must be a factor, character, logical or integer vector", call. = FALSE)
  }
  if (length(y) != n) {
    stop(sprintf("`y` must have one label per row of `x` (%d labels for %d rows)",
                 length(y), n), call. = FALSE)
  }
  # A factor from addNA() holds NA as a level: still a missing label.
  if (anyNA(y) || (is.factor(y) && anyNA(levels(y)[y]))) {
    stop("`y` has missing values", call. = FALSE)
  }
  if (is.double(y)) {
    values <- unique(y)
    if (anyDuplicated(as.character(values))) {
      stop("`y` has distinct numbers that print as the same label (such as ",
           as.character(values[duplicated(as.character(values))][1]),
           "); give the labels as a factor, character, logical or integer vector",
           call. = FALSE)
    }
  }
  y <- droplevels(as.factor(y))
  if (nlevels(y) < 2) stop("`y` must have at least two classes", call. = FALSE)
  y
}

# Misspelt arguments end up in `...`: an error, as for ordinary functions.
check_dots <- function(...) {
  if (...length() == 0) return(invisible())
  args <- as.list(substitute(list(...)))[-1]
  given <- names(args)
  if (is.null(given)) given <- character(length(args))
  shown <- ifelse(nzchar(given), given,
                  vapply(args, function(a) deparse(a, nlines = 1)[1], ""))
  stop(sprintf("unused argument%s: %s", if (length(args) > 1) "s" else "",
               paste(shown, collapse = ", ")), call. = FALSE)
}

# The features as a numeric matrix and the labels as a factor, one per row.
check_xy <- function(x, y) {
  x <- as_feature_matrix(x, "x")
  if (missing(y)) stop("`y` is required: one class label per row of `x`", call. = FALSE)
  list(x = x, y = as_labels(y, nrow(x)))
}
