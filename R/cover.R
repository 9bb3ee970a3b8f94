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

# The fit as a smaller `proportion` would have made it: the greedy order
# does not depend on where the cover stops, so that fit's centres are the
# first ones of each class, up to where the stop rule stops at `proportion`.
# An ensemble's members are cut alike.
fit_prefix <- function(fit, proportion) {
  fitted <- if (is.null(fit$members)) fit$proportion else fit$member_args$proportion
  proportion <- check_range(proportion, "proportion", unit_range)
  # The fit's own proportion, however it was computed (0.1 + 0.2 for 0.3).
  if (abs(proportion - fitted) <= 4 * .Machine$double.eps * fitted) return(fit)
  if (proportion > fitted) {
    abort(sprintf("`proportion` must be at most the fit's, %s: a larger one needs a refit",
                  format(fitted)))
  }
  if (!is.null(fit$members)) {
    fit$members <- lapply(fit$members, fit_prefix, proportion = proportion)
    fit$member_args$proportion <- proportion
    return(fit)
  }
  if (is.null(fit$covered)) {
    abort("`proportion`: this fit (from quorvel 0.2) keeps no counts of its cover; refit it")
  }
  per_class <- c("centres", "radii", fit_method(fit)$extra, "index")
  for (k in seq_along(fit$classes)) {
    stop_at <- prefix_stops(fit$covered[[k]], proportion, fit$n[[k]])
    keep <- seq_len(stop_at)
    for (field in per_class) {
      value <- fit[[field]][[k]]
      fit[[field]][[k]] <- if (is.matrix(value)) value[keep, , drop = FALSE] else value[keep]
    }
    fit$cover_proportion[[k]] <- fit$covered[[k]][stop_at] / fit$n[[k]]
  }
  fit$proportion <- proportion
  fit
}
