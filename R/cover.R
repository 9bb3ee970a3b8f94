# The greedy cover's stop rule, as the native cover step applies it: it
# goes on while the target, proportion times the class size, exceeds the
# number of points covered. RW-CCCD's cover and the cross-validation's
# prefixes of one cover follow the same rule.

cover_target <- function(proportion, n) proportion * n

keep_covering <- function(target, covered) target > covered

# Where a greedy cover whose count covered after each pick is `covered`
# stops for each proportion: at the first pick after which it may stop.
prefix_stops <- function(covered, props, n) {
  vapply(props, function(q) which(!keep_covering(cover_target(q, n), covered))[1], 0L)
}
