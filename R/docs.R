# Help-page text generated from the registry (through roxygen's @eval), so
# that the lists of methods, their parameters and their tie rules cannot go
# stale.

# A number or a vector of them, as help pages show them: a regular sequence
# of more than four as "0, 0.05, ..., 1".
doc_values <- function(v) {
  if (is.null(v)) return("none")
  if (is.character(v)) return(paste0('`"', v, '"`', collapse = ", "))
  steps <- diff(v)
  if (length(v) > 4 && all(abs(steps - steps[1]) < 1e-9)) {
    return(paste(format(v[1]), format(v[2]), "...", format(v[length(v)]), sep = ", "))
  }
  paste(vapply(v, format, ""), collapse = ", ")
}

# The range of a parameter as inequalities, "0 < x <= 1": an interval's
# brackets, even in code, are read by roxygen as the ends of links, whose
# definitions then print as text below the table.
doc_range <- function(spec) {
  range <- spec$range
  if (!is.null(range$choices)) return(paste0('`"', range$choices, '"`', collapse = " or "))
  lower <- upper <- ""
  if (is.finite(range$lower)) {
    lower <- sprintf("%s %s ", format(range$lower), if (range$closed[1]) "<=" else "<")
  }
  if (is.finite(range$upper) && range$upper < .Machine$integer.max) {
    upper <- sprintf(" %s %s", if (range$closed[2]) "<=" else "<", format(range$upper))
  }
  sprintf("`%sx%s`%s", lower, upper, if (range$whole) ", whole" else "")
}

# What a tie rule says of a parameter.
doc_prefer <- function(spec) {
  if (is.null(spec$prefer)) return("")
  if (spec$prefer %in% c("larger", "smaller")) paste(spec$prefer, "wins") else
    sprintf("`\"%s\"` wins", spec$prefer)
}

# A markdown table of `rows` (a list of character vectors) under `header`.
doc_table <- function(header, rows) {
  line <- function(cells) paste0("| ", paste(cells, collapse = " | "), " |")
  c(line(header), line(rep("---", length(header))), vapply(rows, line, ""))
}

# cv_cccd()'s section on the methods: their parameters, ranges, default
# grids and tie rules, in the order ties are broken.
cv_methods_doc <- function() {
  rows <- list()
  for (name in method_names()) {
    method <- cccd_method(name)
    for (spec in method$params) {
      rows[[length(rows) + 1]] <- c(sprintf("`\"%s\"` (%s)", name, method$label),
                                    sprintf("`%s`", spec$name), doc_range(spec),
                                    doc_values(spec$grid), format(spec$default),
                                    doc_prefer(spec))
    }
  }
  c("@section Methods and their parameters:",
    paste("The methods `cv_cccd()` takes, with the parameters of their grids: the range,",
          "the default grid, the fitter's default (used when the grid leaves the parameter",
          "out), and which value wins a tie between equally good grid rows after fewer",
          "centres, in the order of the rows. The ensemble's grid also takes its members'",
          "own parameters (those of its `member_method`, such as `tau`), before",
          "`proportion`, and its `members` are prefixes of one draw: the first k members",
          "of a draw of more are a k-member ensemble."),
    "",
    doc_table(c("method", "parameter", "range", "default grid", "default", "ties"), rows),
    "",
    cv_options_doc())
}

# The methods' options, which cv_cccd() takes in `...` and passes to every
# fit, by name.
cv_options_doc <- function() {
  having <- Filter(function(name) length(cccd_method(name)$options) > 0, method_names())
  shown <- vapply(having, function(name) {
    options <- cccd_method(name)$options
    defaults <- vapply(options, function(o) {
      if (is.null(o$default)) "`NULL`" else doc_values(o$default)
    }, "")
    sprintf("`\"%s\"`: %s", name,
            paste(sprintf("`%s` (default %s)", names(options), defaults), collapse = ", "))
  }, "")
  paste0("Options of a method, the same for every grid row, are given in `...` by name ",
         "(their meanings are those of the method's fitter): ", paste(shown, collapse = "; "),
         ".")
}

# The adapters' section on their parameters: every parameter of the methods
# offered to the frameworks.
framework_params_doc <- function() {
  rows <- lapply(framework_param_names(), function(name) {
    spec <- framework_param(name)
    having <- Filter(function(m) name %in% names(framework_method(m)$params), framework_methods())
    c(sprintf("`%s`", name), paste(sprintf("`\"%s\"`", having), collapse = ", "),
      doc_range(spec), format(spec$default),
      paste(vapply(spec$tune, format, ""), collapse = " to "),
      sprintf("`%s()`", spec$dials),
      if (is.null(spec$at_predict)) "no" else sprintf("yes (`%s`)", spec$at_predict),
      spec$label)
  })
  c("@section Parameters:",
    paste("The parameters of the methods offered to the frameworks: their range, default,",
          "tuning range, dials parameter, whether they apply at predict time without",
          "refitting (and under which argument of predict()), and their label."),
    "",
    doc_table(c("parameter", "methods", "range", "default", "tuning range", "dials",
                "at predict", "label"), rows))
}

# The methods fitted by the shared skeleton (a cover per class), whose fits
# the shared print(), summary() and plot() take; the ensemble has its own.
cover_methods <- function() Filter(function(n) !is.null(cccd_method(n)$fit_class), method_names())

# Links to the fitters of `methods`: "[pcccd()] or [rwcccd()]".
fitter_links <- function(methods, last = "or") {
  links <- sprintf("[%s()]", sub("[.]default$", "", vapply(methods, function(m) {
    cccd_method(m)$fitter
  }, "")))
  if (length(links) < 2) return(links)
  paste(paste(links[-length(links)], collapse = ", "), last, links[length(links)])
}

# The package page's list of the fitters, each with what it fits.
fitters_doc <- function() {
  vapply(method_names(), function(m) {
    sprintf("* %s %s;", fitter_links(m), cccd_method(m)$about)
  }, "", USE.NAMES = FALSE)
}
