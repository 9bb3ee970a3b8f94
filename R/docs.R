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

# The range of a parameter as its interval, "(0, 1]" (as code, which
# markdown would otherwise read as a link).
doc_range <- function(spec) sprintf("`%s`", spec$range$interval)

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
    doc_table(c("method", "parameter", "range", "default grid", "default", "ties"), rows))
}

# The adapters' section on their parameters: every parameter of the methods
# offered to the frameworks.
framework_params_doc <- function() {
  rows <- lapply(framework_param_names(), function(name) {
    spec <- framework_param(name)
    having <- Filter(function(m) name %in% names(cccd_method(m)$params), framework_methods())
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
