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
  storage.mode(x) <- "double"
  bad <- which(!is.finite(x), arr.ind = TRUE)
  if (length(bad) > 0) {
    stop(sprintf("`%s` has missing or infinite values (first in row %d)",
                 name, min(bad[, 1])), call. = FALSE)
  }
  x
}
