# The ensemble's cross-validation folds: the members fitted once per fold and
# shared by every grid row, in shares that workers can take.

# What a fold needs drawn beforehand: the members' rows among the fold's
# training points, once for every grid row, and their columns, once per
# value of `features` (in the order of `fractions`: values are matched by
# position, never by how they print).
ensemble_draws <- function(y, d, grid, options) {
  # A cascade's draws depend on its members' predictions: its fold fits
  # each ensemble from a seed drawn here.
  if (identical(options$sampling, "cascade")) {
    return(list(seed = sample.int(.Machine$integer.max, 1)))
  }
  y <- droplevels(y)
  size <- member_sample_size(options$sample_size, tabulate(y, nlevels(y)))
  # The members draw from the discriminant coordinates too.
  d <- d + discriminant_width(tabulate(y, nlevels(y)), d, options$discriminant)
  fractions <- sort(unique(grid$features))
  # The first k members of a larger draw are a k-member draw.
  members <- max(grid$members)
  draw <- row_drawer(y, size)
  rows <- lapply(seq_len(members), function(m) draw())
  columns <- lapply(fractions, function(f) {
    lapply(seq_len(members), function(m) draw_columns(d, f))
  })
  list(rows = rows, columns = columns, fractions = fractions)
}

# A fold for a grid of features, combine, members, the members' own
# parameters and proportion: per value of features, each member's own fold
# over its parameters (one cover per value of the parameters that change
# it, whose prefixes serve every proportion), its probabilities and
# decisions summed over the first members of each grid row, and per grid
# row the members combined as the row says.
ensemble_fold <- function(train_x, train_y, test_x, grid, metric, p, options, draws) {
  if (!is.null(draws$seed)) {
    fold <- default_fold(cccd_method("ensemble_cccd"))
    return(with_seed(draws$seed, fold(train_x, train_y, test_x, grid, metric, p, options)))
  }
  members <- fold_members(grid, options, draws)
  # Each share is added as it comes, so that only one is held at a time.
  sum_shares(members, grid, train_y, function(k) {
    member_share(members$pairs[[k]], members, train_x, train_y, test_x, grid, metric, p, draws)
  })
}

# The members of a fold cut into `parts` runs of about equal length, for
# workers: the shares of the members of run `part`, in their order.
ensemble_fold_part <- function(train_x, train_y, test_x, grid, metric, p, options, draws, part,
                               parts) {
  members <- fold_members(grid, options, draws)
  mine <- blocks(length(members$pairs), ceiling(length(members$pairs) / parts))[part][[1]]
  lapply(members$pairs[mine], member_share, members = members, train_x = train_x,
         train_y = train_y, test_x = test_x, grid = grid, metric = metric, p = p, draws = draws)
}

# The fold from the shares of all its members' runs, summed in the order
# ensemble_fold() sums them, so that the fold is the same bit for bit.
ensemble_fold_join <- function(shares, train_y, grid, options, draws) {
  sum_shares(fold_members(grid, options, draws), grid, train_y, function(k) shares[[k]])
}

# Whether a fold's work can be cut into runs of members (a cascade's
# members depend on each other), and the entries of the held-out
# probabilities and decisions that its shares hold at once, at most.
ensemble_fold_cuts <- function(draws, grid, test_rows, classes) {
  if (!is.null(draws$seed)) return(Inf)
  2 * as.double(length(draws$rows)) * nrow(grid) * test_rows * classes
}

# The member folds a fold runs (`pairs`: per value of features f, in order,
# each member m that some grid row uses, with those rows), and the grid of
# the members' own parameters that they run.
fold_members <- function(grid, options, draws) {
  member_method <- cccd_method(options$member_method)
  member_cols <- fit_params(member_method)
  member_of <- row_groups(grid[member_cols])
  member_grid <- grid[!duplicated(member_of), member_cols, drop = FALSE]
  rownames(member_grid) <- NULL
  pairs <- list()
  for (f in seq_along(draws$fractions)) {
    at <- which(grid$features == draws$fractions[f])
    for (m in seq_along(draws$rows)) {
      uses <- at[grid$members[at] >= m]
      if (length(uses) > 0) pairs[[length(pairs) + 1]] <- list(f = f, m = m, uses = uses)
    }
  }
  list(method = member_method, member_of = member_of, grid = member_grid, pairs = pairs,
       fit_of = fit_groups(member_method, member_grid), duplicates = options$duplicates,
       sharpness = member_sharpness(options))
}

# One member's fold: its probabilities, and its decisions where a row
# votes, for each of its own grid rows that the rows it serves use (rows
# that differ only in combine or members share them), and its centres.
member_share <- function(pair, members, train_x, train_y, test_x, grid, metric, p, draws) {
  rows <- draws$rows[[pair$m]]
  cols <- draws$columns[[pair$f]][[pair$m]]
  # A member's shared fold covers its points for every value of its own
  # parameters from shared distances and scores every held-out point against
  # every centre; a fit per value, cut to each prefix and predicted (which
  # finds the nearest centres faster), gives the same, and is faster for up
  # to 3 values (measured on 2000 rows, 5 folds: 2.7 s against 9.8 s for one
  # tau and 4 proportions, 5.5 s against 9.9 s for two taus, 26.8 s against
  # 10.9 s for ten).
  sample <- member_sample(train_x, train_y, rows, cols, members$duplicates)
  y <- droplevels(sample$y)
  test <- test_x[, cols, drop = FALSE]
  # The grid's fits are the same for every member: grouped once per fold.
  out <- if (max(members$fit_of) <= 3) {
    default_fold(members$method)(sample$x, y, test, members$grid, metric, p,
                                 fit_of = members$fit_of)
  } else {
    members$method$fold(sample$x, y, test, members$grid, metric, p)
  }
  prob <- votes <- vector("list", nrow(members$grid))
  used <- unique(members$member_of[pair$uses])
  prob[used] <- by_rows_of(out$scores[used], score_prob, power = members$sharpness)
  voting <- unique(members$member_of[pair$uses[grid$combine[pair$uses] == "vote"]])
  votes[voting] <- by_rows_of(out$scores[voting], decision_matrix)
  list(prob = prob, votes = votes, centres = out$centres)
}

# FUN, a function of each row of a matrix on its own, applied to the
# matrices of a list at once (one call costs less than many small ones).
by_rows_of <- function(matrices, FUN, ...) { # nolint: object_name_linter.
  if (length(matrices) < 2) return(lapply(matrices, FUN, ...))
  rows <- vapply(matrices, nrow, 0L)
  all <- FUN(do.call(rbind, matrices), ...)
  ends <- cumsum(rows)
  lapply(seq_along(matrices), function(i) all[seq_len(rows[i]) + ends[i] - rows[i], , drop = FALSE])
}

# The fold from its members' shares (`share_of(k)`, the share of pair k),
# summed into the grid rows each serves in the pairs' order, then combined
# per grid row as the row says.
sum_shares <- function(members, grid, train_y, share_of) {
  # Running sums per value of features and member row, taken for each grid
  # row when its last member is added: the sums of the members in order, as
  # summing into every grid row would make them, at one sum per member row.
  total <- votes <- vector("list", nrow(grid))
  centres <- numeric(nrow(grid))
  for (k in seq_along(members$pairs)) {
    pair <- members$pairs[[k]]
    share <- share_of(k)
    # Each value of features starts at its first member.
    if (pair$m == 1) {
      run <- list(prob = vector("list", nrow(members$grid)),
                  votes = vector("list", nrow(members$grid)),
                  centres = numeric(nrow(members$grid)))
    }
    for (j in unique(members$member_of[pair$uses])) {
      run$prob[[j]] <- add_to(run$prob[[j]], share$prob[[j]])
      if (!is.null(share$votes[[j]])) run$votes[[j]] <- add_to(run$votes[[j]], share$votes[[j]])
      run$centres[j] <- run$centres[j] + share$centres[j]
    }
    for (g in pair$uses[grid$members[pair$uses] == pair$m]) {
      j <- members$member_of[g]
      total[[g]] <- run$prob[[j]]
      if (grid$combine[g] == "vote") votes[[g]] <- run$votes[[j]]
      centres[g] <- run$centres[j]
    }
  }
  prob <- lapply(seq_len(nrow(grid)), function(g) {
    combined <- combine_members(total[[g]], votes[[g]], grid$members[g], grid$combine[g])
    dimnames(combined) <- list(NULL, levels(droplevels(train_y)))
    combined
  })
  list(prob = prob, centres = centres)
}
