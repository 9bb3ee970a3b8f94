# The greedy cover's stop rule, as the native cover step applies it: it
# goes on while the target, proportion times the class size, exceeds the
# number of points covered. RW-CCCD's cover and the cross-validation's
# prefixes of one cover follow the same rule.

cover_target <- function(proportion, n) proportion * n

keep_covering <- function(target, covered) target > covered

# The number of points covered after each pick of a greedy cover, from the
# catch matrix and reach it was picked from: every point counts from the
# first pick whose ball catches it (or which is the point itself). Each pick
# reads its column at the points still open only, which the first picks
# mostly cover, so this costs little beside the cover itself.
covered_after <- function(catch, reach, picks) {
  open <- seq_len(nrow(catch))
  count <- integer(length(picks))
  covered <- 0L
  for (k in seq_along(picks)) {
    p <- picks[k]
    hit <- catch[open, p] < reach[p] | open == p
    covered <- covered + sum(hit)
    open <- open[!hit]
    count[k] <- covered
  }
  count
}

# Where a greedy cover whose count covered after each pick is `covered`
# stops for each proportion: at the first pick after which it may stop.
prefix_stops <- function(covered, props, n) {
  vapply(props, function(q) which(!keep_covering(cover_target(q, n), covered))[1], 0L)
}

# The fit as a smaller value of its prefix parameter (`proportion`) would
# have made it, within a few ulps of the fit's own taken as the fit's own
# (0.1 + 0.2 for 0.3). How a fit is cut is its method's `cut()`.
fit_prefix <- function(fit, value) {
  fit <- upgrade_fit(fit)
  method <- fit_method(fit)
  name <- prefix_param(method)
  value <- check_param(method$params[[name]], value)
  fitted_value <- method$value(fit, name)
  if (is_fitted_value(value, fitted_value)) return(fit)
  if (value > fitted_value) {
    abort(sprintf("`%s` must be at most the fit's, %s: a larger one needs a refit", name,
                  format(fitted_value)))
  }
  method$cut(fit, name, value)
}

# Whether `value` is a fit's own `fitted` value, within a few ulps.
is_fitted_value <- function(value, fitted) abs(value - fitted) <= 4 * .Machine$double.eps * fitted

# A single cover cut: the greedy order does not depend on where the cover
# stops, so a smaller proportion's fit is the first centres of each class,
# up to where the stop rule stops at `value`.
cut_cover <- function(fit, name, value) {
  check_cuttable(fit, name)
  fields <- per_class_fields(fit_method(fit)$extra)
  for (k in seq_along(fit$classes)) {
    stop_at <- prefix_stops(fit$covered[[k]], value, fit$n[[k]])
    keep <- seq_len(stop_at)
    for (field in fields) {
      entry <- fit[[field]][[k]]
      fit[[field]][[k]] <- if (is.matrix(entry)) entry[keep, , drop = FALSE] else entry[keep]
    }
    fit$cover_proportion[[k]] <- fit$covered[[k]][stop_at] / fit$n[[k]]
  }
  fit[[name]] <- value
  fit
}
