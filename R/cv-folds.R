# The folds of a cross-validation: drawing or checking them, running them
# (through future.apply when installed), and one fold for a whole grid.

# Fold ids as integers, one column per repeat (`ids`); as they are reported
# (`given`, always a matrix with a column per repeat): drawn per class, so
# that each fold holds its share of every class, or checked when given and
# then kept as the user gave them; and the folds to run (`tasks`).
make_folds <- function(y, folds, repeats) {
  n <- length(y)
  if (length(folds) == n && n > 1) {
    if (anyNA(folds)) abort("`folds` has missing fold ids")
    if (repeats > 1) abort("`repeats` must be 1 when `folds` gives the fold ids")
    ids <- as.integer(factor(folds))
    if (max(ids) < 2) abort("`folds` must give at least 2 different fold ids")
    for (k in seq_len(max(ids))) {
      if (nlevels(droplevels(y[ids != k])) < 2) {
        abort(sprintf("`folds`: without fold %s only one class is left to train on",
                      levels(factor(folds))[k]))
      }
    }
    ids <- matrix(ids, ncol = 1)
    given <- matrix(folds, ncol = 1)
  } else {
    if (length(folds) != 1) {
      abort(sprintf(paste("`folds` must be a number of folds or one fold id per row of `x`",
                          "(%d ids for %d rows)"), length(folds), n))
    }
    k <- check_range(folds, "folds", whole_range(2))
    sizes <- table(y)
    if (any(sizes < k)) {
      small <- names(sizes)[which.min(sizes)]
      abort(sprintf("`folds`: class %s has only %d points, fewer than the %d folds",
                    small, min(sizes), k))
    }
    ids <- vapply(seq_len(repeats), function(r) {
      ids <- integer(n)
      order <- unlist(lapply(split(seq_len(n), y), function(i) i[sample.int(length(i))]))
      ids[order] <- rep_len(seq_len(k), n)
      ids
    }, integer(n))
    ids <- matrix(ids, n)
    given <- ids
  }
  list(ids = ids, given = given,
       tasks = expand.grid(fold = sort(unique(ids[, 1])), rep = seq_len(ncol(ids))))
}

# Every fold of every repeat, through future.apply when it is installed
# (parallel_lapply()), so that future::plan() decides where. The folds and
# their draws are made before they are dispatched, so the results do not
# depend on the plan. With `context$parts` > 1, each fold's work runs as
# that many jobs, whose shares cv_fold() joins here.
#
# A job carries its own fold's rows (its training rows, then its held-out
# ones) and its draws, with the `context` the folds share (the method, the
# grid, the feature spec), and nothing else: the functions it runs are the
# namespace's, so that no closure takes the caller's data along.
run_folds <- function(folds, x, y, draws, context, progress) {
  tasks <- folds$tasks
  parts <- context$parts
  jobs <- expand.grid(part = seq_len(parts), task = seq_len(nrow(tasks)))
  context$ticker <- progress_ticker(nrow(jobs), progress)
  context$progress <- progress
  context$labels <- sprintf("fold %d of %d, repeat %d of %d%s", tasks$fold[jobs$task],
                            max(tasks$fold), tasks$rep[jobs$task], ncol(folds$ids),
                            if (parts > 1) sprintf(", part %d of %d", jobs$part, parts) else "")
  job_of <- function(k) {
    t <- jobs$task[k]
    test <- fold_rows(folds, t)
    rows <- c(train_rows(length(y), test), test)
    list(k = k, t = t, part = jobs$part[k], test = test, x = x[rows, , drop = FALSE],
         y = y[rows], draws = draws[[t]])
  }
  # On workers every job's rows are cut at once; in this process one at a
  # time, as the job runs.
  out <- if (plan_workers() < 2) {
    lapply(seq_len(nrow(jobs)), function(k) fold_job(job_of(k), context))
  } else {
    parallel_lapply(lapply(seq_len(nrow(jobs)), job_of), fold_job, context = context)
  }
  if (parts < 2) return(out)
  lapply(seq_len(nrow(tasks)), function(t) {
    shares <- unlist(out[jobs$task == t], recursive = FALSE)
    c <- context
    cv_fold(fold_method(c), x, y, fold_rows(folds, t), c$grid, c$metric, c$p, c$spec,
            c$measures, c$options, draws[[t]], shares)
  })
}

# The method of the folds' `context`, which names it: future would search
# the globals of every function of a method object it is sent. As
# cv_cccd() made it, with its grid's parameters.
fold_method <- function(context) grid_method(cccd_method(context$method), context$options)

# One job of run_folds(): a whole fold, or a part of one, on the job's own
# rows (held out last), its result naming the held-out rows as in the data.
fold_job <- function(job, context) {
  c <- context
  c$method <- fold_method(c)
  n <- length(job$y)
  local_test <- seq.int(n - length(job$test) + 1L, length.out = length(job$test))
  timed({
    if (c$parts > 1) {
      cv_fold_part(c$method, job$x, job$y, local_test, c$grid, c$metric, c$p, c$spec,
                   c$options, job$draws, job$part, c$parts)
    } else {
      # Where the fold runs (a worker elsewhere checks its own memory).
      check_memory(c$fold_bytes[job$t], sprintf("Fold %d of the cross-validation", job$t),
                   c$advice)
      result <- cv_fold(c$method, job$x, job$y, local_test, c$grid, c$metric, c$p, c$spec,
                        c$measures, c$options, job$draws)
      result$test <- job$test
      result
    }
  }, c$progress, "%s: %d grid points", c$labels[job$k], nrow(c$grid), ticker = c$ticker)
}

# How many jobs each fold's work runs as: one, unless the method can cut it
# (see ensemble_fold_part()), its shares fit the budget and whole folds
# would leave workers idle. Then the fewest parts that bring the rounds of
# jobs nearest an even spread over the workers (a job being about a fold
# over the parts).
fold_parts <- function(method, draws, folds, workers, grid, classes) {
  tasks <- nrow(folds$tasks)
  if (is.null(method$fold_cuts) || workers <= tasks) return(1L)
  held <- sum(vapply(seq_len(tasks), function(t) {
    method$fold_cuts(draws[[t]], grid, length(fold_rows(folds, t)), classes)
  }, 0))
  if (held > block_budget[["samples"]]) return(1L)
  parts <- seq_len(2 * ceiling(workers / tasks))
  parts[which.min(ceiling(tasks * parts / workers) / parts)]
}

# One fold for every grid point: the held-out rows (`test`), the number of
# centres per grid point, and either the measures per grid point (a matrix)
# or, without `measures`, the class probabilities per grid point (`prob`,
# over all the classes of the data). The method's fold gives the unweighted
# scores per fit; the class weights of each gamma, from the fold's training
# class sizes, apply to them, so that a fold equals a refit on it. With
# `spec` (see feature_map()), its training rows.
cv_fold <- function(method, x, y, test, grid, metric, p, spec, measures = NULL,
                    options = list(), draws = NULL, shares = NULL) {
  train_y <- droplevels(y[train_rows(length(y), test)])
  fits <- fold_fits(method, grid)
  fit_of <- fits$fit_of
  base <- fits$base
  # Joining the shares of a fold's parts needs no points.
  out <- if (is.null(shares)) {
    points <- fold_points(x, y, test, spec)
    method$fold(points$train, train_y, points$test, base, metric, p, options, draws)
  } else {
    method$fold_join(shares, train_y, base, options, draws)
  }
  counts <- tabulate(train_y, nlevels(train_y))
  truth <- y[test]
  gamma <- grid[[weight_param(method)]]
  weights_of <- function(g) gamma_weights(counts, gamma[g], levels(train_y))
  # A fold gives scores, or (for the ensemble) probabilities of its own.
  fold_prob <- function(b, weights) {
    if (is.null(out$prob)) score_prob(out$scores[[b]], weights) else
      weighted_prob(out$prob[[b]], weights)
  }
  prob_of <- function(g) full_prob(fold_prob(fit_of[g], weights_of(g)), levels(y))
  # The held-out classes as predict() gives them, as level numbers: from the
  # weighted scores, or the most probable class where the method's
  # probabilities are its own.
  level_of <- match(levels(train_y), levels(y))
  class_of <- function(g, prob = NULL) {
    if (is.null(out$prob)) return(level_of[weighted_class(out$scores[[fit_of[g]]], weights_of(g))])
    if (!is.null(prob)) max.col(prob, ties.method = "first")
  }
  result <- list(test = test, centres = out$centres[fit_of])
  if (is.null(measures)) {
    result$prob <- lapply(seq_len(nrow(grid)), prob_of)
    result$class <- lapply(seq_len(nrow(grid)), function(g) class_of(g, result$prob[[g]]))
    return(result)
  }
  # For two classes the rank measures do not change with the weights: once
  # per fit, from its unweighted probabilities.
  ranked <- Filter(function(m) m$rank && nlevels(y) == 2, measures)
  known <- lapply(seq_len(nrow(base)), function(b) {
    prob <- full_prob(fold_prob(b, rep(1, nlevels(train_y))), levels(y))
    lapply(stats::setNames(ranked, vapply(ranked, `[[`, "", "name")),
           function(m) m$fun(truth, prob, NULL))
  })
  result$measures <- t(vapply(seq_len(nrow(grid)), function(g) {
    unit_measures(function() prob_of(g), truth, measures, known[[fit_of[g]]], class_of(g))
  }, numeric(length(measures))))
  result$measures <- matrix(result$measures, nrow(grid),
                            dimnames = list(NULL, vapply(measures, `[[`, "", "name")))
  result
}

# Part `part` of `parts` of a fold's work: the shares that cv_fold() joins.
cv_fold_part <- function(method, x, y, test, grid, metric, p, spec, options, draws, part,
                         parts) {
  points <- fold_points(x, y, test, spec)
  method$fold_part(points$train, droplevels(y[train_rows(length(y), test)]), points$test,
                   fold_fits(method, grid)$base, metric, p, options, draws, part, parts)
}

# A fold's training and held-out points, mapped as `spec` says (scaled,
# weighted, with discriminant coordinates) from the training points alone.
fold_points <- function(x, y, test, spec) {
  train <- train_rows(nrow(x), test)
  mapped <- feature_map(x[train, , drop = FALSE], droplevels(y[train]), spec)
  list(train = mapped$x, test = map_features(x[test, , drop = FALSE], mapped$map))
}

# The rows of n not held out, in order.
train_rows <- function(n, test) setdiff(seq_len(n), test)

# The grid rows that change the fit (`base`), and each grid row's among
# them (`fit_of`).
fold_fits <- function(method, grid) {
  params <- fit_params(method)
  fit_of <- row_groups(grid[params])
  base <- grid[!duplicated(fit_of), params, drop = FALSE]
  rownames(base) <- NULL
  list(fit_of = fit_of, base = base)
}

# The held-out rows of task t (a fold of a repeat).
fold_rows <- function(folds, t) which(folds$ids[, folds$tasks$rep[t]] == folds$tasks$fold[t])

# The held-out probabilities of every fold and grid point, one row per
# point, repeat and grid point.
fold_predictions <- function(per_fold, folds, y) {
  parts <- lapply(seq_along(per_fold), function(t) {
    f <- per_fold[[t]]
    n <- length(f$test)
    ids <- folds$given[f$test[1], folds$tasks$rep[t]]
    data.frame(.row = rep(f$test, length(f$prob)), .repeat = folds$tasks$rep[t], .fold = ids,
               .grid = rep(seq_along(f$prob), each = n),
               .truth = rep(y[f$test], length(f$prob)),
               .pred_class = factor(levels(y)[unlist(f$class)], levels = levels(y)),
               do.call(rbind, f$prob), check.names = FALSE)
  })
  out <- do.call(rbind, parts)
  names(out)[-(1:6)] <- paste0(".pred_", levels(y))
  rownames(out) <- NULL
  out
}

# Probabilities over all the classes of the data: a class absent from a
# fold's training points gets none.
full_prob <- function(prob, classes) {
  if (identical(colnames(prob), classes)) return(prob)
  full <- matrix(0, nrow(prob), length(classes), dimnames = list(NULL, classes))
  full[, colnames(prob)] <- prob
  full
}

# The grid's test scores and centres per fit from the per-class results of
# a fold: for grid point g, each class's score matrix scores[[score_set[g]]]
# at its column prop[g], and its stops[[score_set[g]]][prop[g]] centres.
fold_grid <- function(per_class, score_set, prop, classes, n_test) {
  scores <- vector("list", length(score_set))
  centres <- numeric(length(score_set))
  for (g in seq_along(score_set)) {
    s <- vapply(per_class, function(cl) cl$scores[[score_set[g]]][, prop[g]], numeric(n_test))
    scores[[g]] <- matrix(s, n_test, dimnames = list(NULL, classes))
    centres[g] <- sum(vapply(per_class, function(cl) cl$stops[[score_set[g]]][prop[g]], 0))
  }
  list(scores = scores, centres = centres)
}

# The fold of a method without one of its own: for each row of the grid
# that changes the fit (its parameters other than the prefix one), one fit
# on the training rows with the largest prefix value among its rows, cut to
# each row's value, and the test points scored with the method's `score`
# (and `probabilities`, where it has its own).
default_fold <- function(method) {
  force(method)
  function(train_x, train_y, test_x, grid, metric, p, options = list(), draws = NULL,
           fit_of = fit_groups(method, grid)) {
    prefix <- prefix_param(method)
    own_prob <- !is.null(method$probabilities)
    scores <- prob <- vector("list", nrow(grid))
    centres <- numeric(nrow(grid))
    for (g in unique(fit_of)) {
      rows <- which(fit_of == g)
      values <- as.list(grid[rows[1], , drop = FALSE])
      for (name in prefix) values[[name]] <- max(grid[[name]][rows])
      # The folds' points come scaled, as cv_cccd() chose: never again.
      fit <- do.call(method$fitter, c(list(train_x, train_y),
                                      fitter_args(method, values, unmapped(options)),
                                      list(metric = metric, p = p, scale = FALSE,
                                           progress = FALSE)))
      # Several prefixes of one fit: scored in one pass where the method can.
      at_once <- !own_prob && length(prefix) == 1 && length(rows) > 1 &&
        !is.null(method$prefix_scores)
      if (at_once) {
        cuts <- sort(unique(grid[[prefix]][rows]))
        staged <- method$prefix_scores(fit, test_x, cuts)
      }
      for (r in rows) {
        # Prefixes scored at once come with their centres counted; others
        # are cut.
        if (at_once) {
          at <- match(grid[[prefix]][r], cuts)
          scores[[r]] <- staged[[at]]
          centres[r] <- attr(staged, "centres")[at]
          next
        }
        cut <- if (length(prefix) == 0) fit else fit_prefix(fit, grid[[prefix]][r])
        scores[[r]] <- checked_scores(method, cut, test_x)
        if (own_prob) prob[[r]] <- method$probabilities(cut, test_x)
        centres[r] <- fit_centres(cut)
      }
    }
    if (own_prob) list(prob = prob, centres = centres) else list(scores = scores, centres = centres)
  }
}

# The fit each grid row needs: rows that differ only in the method's prefix
# parameter share one.
fit_groups <- function(method, grid) row_groups(grid[setdiff(names(grid), prefix_param(method))])

# The number of centres of a fit, as its method counts them.
fit_centres <- function(fit) fit_method(fit)$count_centres(fit)
