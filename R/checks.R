# Argument checks shared by the exported functions. Each names the argument.

# An error a user's argument caused, with classes that wrappers can catch:
# "quorvel_error_argument" and "quorvel_error", and the call of the quorvel
# function the user called.
abort <- function(..., class = "quorvel_error_argument", call = user_call(), fields = list()) {
  # quote = TRUE: the call is a value here, not something to evaluate.
  stop(do.call(errorCondition, c(list(paste0(...), class = c(class, "quorvel_error"),
                                      call = call), fields), quote = TRUE))
}

# The call the user made into the package: the outermost frame running one
# of its functions, or the generic that dispatched to it (predict(), not
# predict.pcccd()). A call holding the data itself (through do.call(), say)
# is shown as f(...).
user_call <- function() {
  ns <- topenv(environment(user_call))
  frames <- sys.nframe() - 1
  for (i in seq_len(frames)) {
    if (!identical(topenv(environment(sys.function(i))), ns)) next
    call <- sys.call(i)
    caller <- if (i > 1) sys.call(i - 1)[[1]]
    dispatched <- is.name(call[[1]]) && is.name(caller) &&
      startsWith(as.character(call[[1]]), paste0(as.character(caller), "."))
    if (dispatched) call <- sys.call(i - 1)
    if (!is.name(call[[1]])) {
      # Called as a function object (do.call() with the function): by name.
      f <- sys.function(i)
      named <- Filter(function(n) identical(get0(n, ns), f), getNamespaceExports(ns))
      if (length(named) > 0) call[[1]] <- as.name(named[1])
    }
    if (length(deparse(call)) > 1) call <- as.call(list(call[[1]], quote(...)))
    return(call)
  }
  NULL
}

# --- Numeric ranges --------------------------------------------------------

# A range of allowed numbers, with the texts messages use: `interval` (such
# as "(0, 1]") and `says`, what a single value must be.
number_range <- function(lower = -Inf, upper = Inf, closed = c(TRUE, TRUE), whole = FALSE) {
  interval <- sprintf("%s%s, %s%s", if (closed[1]) "[" else "(", format(lower), format(upper),
                      if (closed[2]) "]" else ")")
  says <- if (whole) {
    sprintf("a whole number of at least %d", lower)
  } else if (lower == 0 && !closed[1] && is.infinite(upper)) {
    "a single positive number"
  } else {
    paste("a single number in", interval)
  }
  list(lower = lower, upper = upper, closed = closed, whole = whole, interval = interval,
       says = says)
}

# The values of a categorical parameter, as a range: `choices`, with the
# texts messages use.
choice_range <- function(choices) {
  list(choices = choices, interval = paste0("{", paste0('"', choices, '"', collapse = ", "), "}"),
       says = paste0("one of ", paste0('"', choices, '"', collapse = ", ")))
}

unit_range <- number_range(0, 1, closed = c(FALSE, TRUE))
share_range <- number_range(0, 1)
positive_range <- number_range(0, Inf, closed = c(FALSE, FALSE))
# Whole numbers are kept as integers, so they stop at the largest one.
whole_range <- function(lowest) number_range(lowest, .Machine$integer.max, whole = TRUE)
gamma_interval <- number_range(0, Inf, closed = c(TRUE, FALSE))

# Which values lie in the range.
in_range <- function(values, range) {
  if (!is.null(range$choices)) return(is.character(values) & values %in% range$choices)
  is.numeric(values) & is.finite(values) &
    (values > range$lower | (range$closed[1] & values == range$lower)) &
    (values < range$upper | (range$closed[2] & values == range$upper)) &
    (!range$whole | values == round(values))
}

# A single value in the range, as an integer for a whole-number range.
check_range <- function(value, name, range) {
  if (!is.null(range$choices)) return(check_choice(value, range$choices, name))
  if (!is.numeric(value) || length(value) != 1 || !in_range(value, range)) {
    if (range$whole && is.numeric(value) && length(value) == 1 && isTRUE(value > range$upper)) {
      abort(sprintf("`%s` must be at most %d", name, range$upper))
    }
    abort(sprintf("`%s` must be %s", name, range$says))
  }
  if (range$whole) as.integer(value) else as.double(value)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    abort(sprintf("`%s` must be TRUE or FALSE", name))
  }
  value
}

# One of `choices`, given in full or by a unique abbreviation, as
# match.arg() takes it.
check_choice <- function(value, choices, name) {
  at <- if (is.character(value) && length(value) == 1 && !is.na(value)) pmatch(value, choices)
  if (length(at) == 0 || is.na(at)) {
    abort(sprintf("`%s` must be one of ", name), paste0('"', choices, '"', collapse = ", "))
  }
  choices[at]
}

# --- Progress, features and labels ----------------------------------------

# `progress` defaults to an option, which a message then names too.
check_progress <- function(progress) {
  if (is.logical(progress) && length(progress) == 1 && !is.na(progress)) return(progress)
  abort("`progress` must be TRUE or FALSE (its default is ",
        "getOption(\"quorvel.progress\", interactive()))")
}

# A numeric matrix from a matrix or a data frame of numeric columns, with
# every value finite (or missing, with allow_na). `keep_hint` says how rows
# with missing values could be kept, for the error.
as_feature_matrix <- function(x, name, allow_na = FALSE, keep_hint = NULL) {
  if (inherits(x, "Matrix")) {
    abort(sprintf("`%s` is a sparse or special matrix of the Matrix package; ", name),
          "convert it with as.matrix() first")
  }
  if (is.data.frame(x)) {
    bad <- names(x)[!vapply(x, function(col) is.numeric(col) || is.logical(col), TRUE)]
    if (length(bad) > 0) {
      abort(sprintf("`%s` must have numeric columns only; not numeric: %s",
                    name, paste(bad, collapse = ", ")))
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    abort(sprintf("`%s` must be a numeric matrix or a data frame of numeric columns", name))
  }
  if (ncol(x) == 0) {
    abort(sprintf("`%s` must have at least one feature column", name))
  }
  storage.mode(x) <- "double"
  # Infinite values are never kept: no distance to them is finite.
  infinite <- which(is.infinite(x), arr.ind = TRUE)
  if (length(infinite) > 0) {
    abort(sprintf("`%s` has infinite values (first in row %d)", name, min(infinite[, 1])),
          if (allow_na) "; only missing values can be kept as NA")
  }
  if (!allow_na && anyNA(x)) {
    abort(sprintf("`%s` has missing values (first in row %d)", name,
                  min(which(is.na(x), arr.ind = TRUE)[, 1])), keep_hint)
  }
  x
}

# A numeric `y` of more distinct values than this warns (see as_labels()).
numeric_classes <- 10

# Class labels as a factor of at least two levels, one per row.
as_labels <- function(y, n) {
  if (!is.atomic(y) || is.null(y) || !is.null(dim(y))) {
    abort("`y` must be a factor, character, logical or integer vector")
  }
  if (length(y) != n) {
    abort(sprintf("`y` must have one label per row of `x` (%d labels for %d rows)",
                  length(y), n))
  }
  if (has_missing_labels(y)) abort("`y` has missing values")
  if (is.double(y)) {
    values <- unique(y)
    if (anyDuplicated(as.character(values))) {
      abort("`y` has distinct numbers that print as the same label (such as ",
            as.character(values[duplicated(as.character(values))][1]),
            "); give the labels as a factor, character, logical or integer vector")
    }
    # Measurements rather than labels: a regression, which these classifiers
    # do not do.
    if (any(values != round(values)) || (length(values) > 50 && length(values) > length(y) / 2)) {
      abort(sprintf("`y` looks like a continuous response (%d distinct numbers%s); ",
                    length(values), if (any(values != round(values))) ", not all whole" else ""),
            "the classifiers need classes: give `y` as factor(y) if these are labels")
    }
  }
  # Whole numbers with many values are more likely counts than codes of
  # classes (R's classifiers warn likewise): still classes, as given.
  if (is.numeric(y) && length(values <- unique(y)) > numeric_classes) {
    warning(sprintf(paste("`y` is numeric with %d distinct values, so it is fitted as %d",
                          "classes; give factor(y) to say that these are classes"),
                    length(values), length(values)), call. = FALSE)
  }
  y <- drop_unused_levels(as.factor(y))
  if (nlevels(y) < 2) abort("`y` must have at least two classes")
  # A class is matched by its name (class weights, probability columns), and
  # R never matches an empty name.
  if (!all(nzchar(levels(y)))) {
    abort("`y` has an empty class label \"\": give every class a name")
  }
  y
}

# A factor from addNA() holds NA as a level: still a missing label.
has_missing_labels <- function(y) {
  anyNA(y) || (is.factor(y) && anyNA(levels(y)) && any(is.na(levels(y))[y]))
}

# droplevels() rebuilds the factor even when every level is used, which on
# a million labels takes a noticeable share of a fit.
drop_unused_levels <- function(y) {
  if (any(tabulate(y, nlevels(y)) == 0)) droplevels(y) else y
}

# Misspelt arguments end up in `...`: an error, as for ordinary functions.
check_dots <- function(...) {
  if (...length() == 0) return(invisible())
  args <- as.list(substitute(list(...)))[-1]
  given <- names(args)
  if (is.null(given)) given <- character(length(args))
  shown <- ifelse(nzchar(given), given,
                  vapply(args, function(a) deparse(a, nlines = 1)[1], ""))
  abort(sprintf("unused argument%s: %s", if (length(args) > 1) "s" else "",
                paste(shown, collapse = ", ")))
}

# Columns are matched by name at prediction, so names must be all there and
# distinct; a matrix without names is matched by position.
check_feature_names <- function(x, name) {
  names <- colnames(x)
  if (is.null(names)) return(invisible(x))
  blank <- which(is.na(names) | !nzchar(names))
  if (length(blank) > 0) {
    abort(sprintf("`%s` has column(s) without a name: %s; name every column or none", name,
                  paste(blank, collapse = ", ")))
  }
  twice <- unique(names[duplicated(names)])
  if (length(twice) > 0) {
    abort(sprintf("`%s` has duplicated column name(s): %s", name, paste(twice, collapse = ", ")))
  }
  invisible(x)
}

# The features as a numeric matrix and the labels as a factor, one per row.
check_xy <- function(x, y) {
  x <- as_feature_matrix(x, "x")
  check_feature_names(x, "x")
  if (missing(y)) abort("`y` is required: one class label per row of `x`")
  list(x = x, y = as_labels(y, nrow(x)))
}
