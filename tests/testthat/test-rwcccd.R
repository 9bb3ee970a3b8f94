test_that("fits and predictions agree with the plain-R model on random and tied data", {
  set.seed(31)
  for (trial in 1:16) {
    n <- sample(8:24, 1)
    d <- sample(1:3, 1)
    x <- if (trial %% 2 == 0) {
      matrix(sample(0:3, n * d, replace = TRUE), n)
    } else {
      matrix(rnorm(n * d), n)
    }
    y <- sample(c("a", "b", "c")[seq_len(sample(2:3, 1))], n, replace = TRUE)
    if (length(unique(y)) < 2) next
    metric <- c("euclidean", "manhattan", "maximum", "minkowski")[trial %% 4 + 1]
    args <- list(metric = metric, p = 3, proportion = sample(c(1, 0.6), 1),
                 e = sample(c(0, 0.5, 1), 1))
    do.call(expect_as_walk_model, c(list(x, y, x[sample(n), , drop = FALSE]), args,
                                    info = paste("trial", trial, metric)))
  }
})

test_that("long lists, cut into blocks and rebuilt as points are covered, agree with the model", {
  # 130 points: lists of 130 ranks in blocks of 23; 30 copies of one point
  # make a first group longer than a block, and a coarse grid makes groups
  # that cross blocks.
  set.seed(7)
  x <- rbind(matrix(sample(0:4, 200, replace = TRUE), 100), matrix(2, 30, 2))
  y <- rep(c("a", "b", "a"), c(60, 40, 30))
  expect_as_walk_model(x, y, x[1:20, ])
  x <- matrix(rnorm(260), 130)
  expect_as_walk_model(x, sample(c("a", "b"), 130, replace = TRUE, prob = c(0.8, 0.2)))
  # Lists built, weighted and rebuilt three at a time, ties included.
  whole <- block_rows
  local_mocked_bindings(block_rows = function(width, what = "scan") {
    if (what %in% c("walk", "sort")) 3L else whole(width, what)
  })
  x <- rbind(matrix(sample(0:4, 200, replace = TRUE), 100), matrix(2, 30, 2))
  expect_as_walk_model(x, rep(c("a", "b", "a"), c(60, 40, 30)), x[1:20, ])
})

test_that("lists sorted on the product's distances are those of the direct distances", {
  # Each list as a plain sort of the direct distances gives it: by distance,
  # equal ones by the points' order (other points first, each part by row).
  model_lists <- function(x, own) {
    perm <- c(setdiff(seq_len(nrow(x)), own), own)
    lapply(own, function(t) {
      d <- quorvel:::direct_distances(x[t, , drop = FALSE], x[perm, , drop = FALSE],
                                      "euclidean", 2)[1, ]
      o <- order(d, seq_along(d))
      ends <- vapply(seq_along(o), function(k) max(which(d[o] == d[o][k])), 0L)
      list(point = perm[o], ends = ends, farthest = max(d[perm %in% own]))
    })
  }
  # A tight cluster far from the rest: the product's squared distances
  # within it, and from the rest to it, are noise at its spacing; a coarse
  # copy of it ties exactly, and so do the points of a grid.
  set.seed(12)
  cluster <- matrix(1000, 30, 2) + matrix(rnorm(60, sd = 1e-12), 30)
  cases <- list(cluster = rbind(matrix(rnorm(200), 100), cluster, round(cluster, 6)),
                grid = matrix(sample(0:3, 120, replace = TRUE), 60),
                random = matrix(rnorm(180), 60))
  for (name in names(cases)) {
    x <- cases[[name]]
    own <- sort(sample(nrow(x), nrow(x) %/% 2))
    is_own <- seq_len(nrow(x)) %in% own
    lists <- quorvel:::sorted_neighbours(x, own, is_own, "euclidean", 2, c(-1L, 1L))
    model <- model_lists(x, own)
    ends <- if (is.null(lists$group_end)) row(lists$point) else lists$group_end
    for (t in seq_along(own)) {
      info <- paste(name, "target", t)
      expect_identical(lists$point[, t], model[[t]]$point, info = info)
      expect_equal(ends[, t], model[[t]]$ends, info = info)
      expect_identical(lists$farthest_own[t], model[[t]]$farthest, info = info)
      expect_identical(lists$rank_of[lists$point[, t], t], seq_len(nrow(x)), info = info)
    }
  }
})

test_that("each list's ranks invert it, in blocks of lists of two sizes and after a cut", {
  inverts <- function(lists, info) {
    n_all <- nrow(lists$point)
    at <- cbind(as.vector(lists$point), rep(seq_len(ncol(lists$point)), each = n_all))
    expect_identical(lists$rank_of[at], rep(seq_len(n_all), ncol(lists$point)), info = info)
  }
  # 1200 points make the product's lists in blocks of 109 targets (the last
  # shorter) and values near 1e-150 the direct ones in blocks of 87; the 883
  # targets a cut leaves are rebuilt in parts of 873 and 10.
  set.seed(13)
  for (scale in c(1, 1e-150)) {
    x <- matrix(rnorm(1200 * 10), 1200) * scale
    own <- sort(sample(1200, 900))
    lists <- quorvel:::sorted_neighbours(x, own, seq_len(1200) %in% own, "euclidean", 2,
                                         c(-1L, 1L))
    inverts(lists, paste("sorted, scale", scale))
    lists$pts <- seq_len(1200)
    lists$column <- seq_along(own)
    keep <- seq_len(1200) %% 50 != 0
    rows <- which(keep[own])
    cut <- quorvel:::drop_covered(lists, keep[lists$pts], rows, rep(1L, length(rows)))
    inverts(cut, paste("cut, scale", scale))
    expect_identical(cut$pts[cut$point[, 1]], setdiff(lists$point[, rows[1]], which(!keep)))
  }
})

test_that("peaks kept out of date give the same covers as peaks found after every pick", {
  # slack = 0 finds every peak that a pick may have moved; larger slacks
  # (one or several levels) keep far peaks out of date while their bound is
  # below the best score.
  set.seed(12)
  cases <- list(
    imbalanced = list(x = rbind(matrix(rnorm(400), 200), matrix(rnorm(40, 0.8), 20)),
                      y = rep(1:2, c(200, 20))),
    grid = list(x = matrix(sample(0:5, 360, replace = TRUE), 180),
                y = sample(1:2, 180, replace = TRUE, prob = c(0.85, 0.15))),
    copies = list(x = rbind(matrix(rnorm(300), 150), matrix(0.5, 25, 2)),
                  y = rep(c(1, 2, 1), c(130, 20, 25)))
  )
  for (name in names(cases)) {
    x <- cases[[name]]$x
    for (cls in 1:2) {
      own <- which(cases[[name]]$y == cls)
      want <- quorvel:::walk_cover(x, own, 1, "euclidean", 2, slack = 0L)
      for (slack in list(1L, 3L, c(1L, 2L, 6L), 10^6)) {
        expect_identical(quorvel:::walk_cover(x, own, 1, "euclidean", 2, slack = slack), want,
                         info = paste(name, cls, toString(slack)))
      }
      expect_identical(quorvel:::walk_cover(x, own, 1, "euclidean", 2), want)
    }
  }
  expect_as_walk_model(cases$imbalanced$x, cases$imbalanced$y)
})

test_that("block summaries stay exact sums, and bounds of the blocks' best, through the picks", {
  # Recomputed from the weights after every refresh and pick: each block's
  # sum, and its best running sum from its start (ranks within the list's
  # first group left out), which a block not marked must equal and a marked
  # one may only overstate.
  set.seed(12)
  cases <- list(
    imbalanced = list(x = rbind(matrix(rnorm(400), 200), matrix(rnorm(40, 0.8), 20)),
                      own = 1:200),
    minority = list(x = rbind(matrix(rnorm(400), 200), matrix(rnorm(80, 0.8), 40)),
                    own = 201:240),
    copies = list(x = rbind(matrix(rnorm(300), 150), matrix(0.5, 25, 2)),
                  own = c(1:130, 151:175))
  )
  for (name in names(cases)) {
    own <- cases[[name]]$own
    walk <- quorvel:::walk_start(cases[[name]]$x, own, "euclidean", 2)
    wrong <- c(sum = 0, clean = 0, marked = 0)
    check <- function() {
      w <- walk$w
      size <- walk$size
      nb <- nrow(w) %/% size
      first_end <- quorvel:::group_end_at(walk$lists, rep(1L, ncol(w)), seq_len(ncol(w)))
      run <- apply(w, 2, cumsum)
      before <- rbind(0, run[seq_len(nb - 1) * size, , drop = FALSE])
      sums <- run[seq_len(nb) * size, , drop = FALSE] - before
      run[outer(seq_len(nrow(w)), first_end, "<")] <- -Inf
      tops <- apply(array(run, c(size, nb, ncol(w))), c(2, 3), max) - before
      dirty <- walk$blocks$dirty
      wrong <<- wrong + c(sum(walk$blocks$sum != sums),
                          sum(walk$blocks$top[!dirty] != tops[!dirty]),
                          sum(walk$blocks$top[dirty] < tops[dirty]))
    }
    changed <- seq_len(walk$n)
    repeat {
      if (length(changed) > 0) quorvel:::walk_refresh(walk, changed)
      check()
      rows <- which(!walk$covered[own])
      if (length(rows) == 0) break
      changed <- quorvel:::walk_pick(walk, quorvel:::best_walk(walk, rows))
      check()
    }
    expect_identical(wrong, c(sum = 0, clean = 0, marked = 0), info = name)
    expect_gt(length(walk$picks), 5)
  }
})

test_that("the walk peaks where the mixed list says, not at the k-th own distance", {
  # Target point at 0; own points 0, 1, 2, 3, 20; other points 0.5, 4, 5.
  own <- c(0, 1, 2, 3, 20)
  other <- c(0.5, 4, 5)
  x <- matrix(c(own, other))
  y <- rep(c("t", "o"), c(5, 3))
  sorted <- quorvel:::sorted_neighbours(x, 1:5, y == "t", "euclidean", 2, c(-5L, 3L))
  expect_identical(sorted$weight[, 1], ifelse(y[order(sorted$rank_of[, 1])] == "t", 3L, -5L))
  walk <- cumsum(sorted$weight[, 1])[sorted$group_end[, 1]] / 5
  expect_identical(x[sorted$point[which.max(walk), 1], 1], 3)
  want <- model_walk(abs(c(own, other)), y == "t", rep(TRUE, 8), m = 3, n = 5)
  expect_identical(want$radius, 3)
  expect_equal(want$walk, 1.4)
})

test_that("an own and an other point at the same distance both count (closed ball)", {
  # Target points 0, 1, 1 and other points 1, 10: n = 3, m = 2. From 0, the
  # walk is 2/3 at r = 0 and (2 - 3 + 2 + 2) / 3 = 1 at r = 1, where the
  # ball also holds the other point at 1; T = 1 - 1 * 3 / (2 * 1).
  x <- matrix(c(0, 1, 1, 1, 10))
  y <- c("t", "t", "t", "o", "o")
  fit <- expect_as_walk_model(x, y)
  expect_identical(fit$index$t, 1L)
  expect_identical(fit$radii$t, 1)
  expect_equal(fit$scores$t, -0.5)
})

test_that("e = 0 is plain rho, and balls with T <= 0 keep plain rho when e > 0", {
  set.seed(8)
  x <- rbind(matrix(rnorm(80), ncol = 2), matrix(rnorm(20, 0.5), ncol = 2))
  y <- rep(c("a", "b"), c(40, 10))
  z <- matrix(rnorm(40), ncol = 2)
  plain <- rwcccd(x, y)
  rho <- function(fit, cls) {
    k <- seq_along(fit$radii[[cls]])
    d <- as.matrix(dist(rbind(fit$centres[[cls]], z)))[-k, k, drop = FALSE]
    d / rep(fit$radii[[cls]], each = nrow(z))
  }
  expect_equal(unname(predict(plain, z, type = "score")[, "a"]),
               unname(apply(rho(plain, "a"), 1, min)))
  weighted <- rwcccd(x, y, e = 1)
  expect_identical(weighted$index, plain$index)
  t_a <- weighted$scores$a
  expect_true(any(t_a <= 0) && any(t_a > 0))
  power <- ifelse(t_a > 0, t_a, 1)
  want <- unname(apply(rho(weighted, "a")^rep(power, each = nrow(z)), 1, min))
  expect_equal(unname(predict(weighted, z, type = "score")[, "a"]), want)
  # T = 0 exactly (a walk that gains nothing) keeps plain rho too.
  expect_identical(quorvel:::walk_power(c(-1, 0, 4), 0.5), c(1, 1, 2))
})

test_that("a radius-0 ball wins only at its own centre", {
  # A lone target point among others: its ball has radius 0.
  x <- matrix(c(0, 0.1, -0.1, 0.2, 5, 5.1, 5.2))
  y <- c("lone", "o", "o", "o", "lone", "lone", "lone")
  fit <- rwcccd(x, y)
  zero <- which(fit$radii$lone == 0)
  expect_true(length(zero) > 0)
  centre <- fit$centres$lone[zero[1], ]
  scores <- predict(fit, rbind(centre, centre + 1e-9), type = "score")
  expect_identical(scores[1, "lone"], 0)
  expect_gt(scores[2, "lone"], scores[2, "o"])
})

test_that("proportion < 1 stops early and records the fraction covered", {
  set.seed(9)
  x <- rbind(matrix(rnorm(120), ncol = 2), matrix(rnorm(60, 1), ncol = 2))
  y <- rep(c("a", "b"), c(60, 30))
  full <- rwcccd(x, y)
  part <- rwcccd(x, y, proportion = 0.5)
  for (cls in c("a", "b")) {
    expect_gte(part$cover_proportion[[cls]], 0.5)
    expect_lte(length(part$index[[cls]]), length(full$index[[cls]]))
    expect_identical(part$index[[cls]], full$index[[cls]][seq_along(part$index[[cls]])])
  }
  expect_identical(unname(full$cover_proportion), c(1, 1))
})

test_that("methods shared with P-CCCD work on a random-walk fit", {
  fit <- rwcccd(Species ~ ., data = iris)
  expect_s3_class(fit, c("rwcccd", "quorvel_cccd"))
  expect_output(print(fit), "RW-CCCD classifier: 3 classes, 150 points")
  expect_output(print(summary(fit)), "max_score")
  expect_identical(nobs(fit), 150L)
  expect_gt(mean(predict(fit, iris) == iris$Species), 0.9)
  p <- predict(fit, iris, type = "prob")
  expect_equal(unname(rowSums(p)), rep(1, 150))
  expect_identical(update(fit, e = 0.5)$e, 0.5)
  local_pdf()
  expect_identical(plot(fit, iris, features = c("Petal.Length", "Petal.Width")), fit)
})

# The errors shared with the other fitters are in test-pcccd-errors.R.
test_that("e is checked, and P-CCCD's tau is not an argument", {
  x <- as.matrix(iris[, 1:4])
  cases <- list(
    list(quote(rwcccd(x, iris$Species, e = 1.5)), "`e` must be a single number in \\[0, 1\\]"),
    list(quote(rwcccd(x, iris$Species, e = NA)), "`e` must be a single number"),
    list(quote(rwcccd(x, iris$Species, e = c(0, 1))), "`e` must be a single number"),
    list(quote(rwcccd(x, iris$Species, tau = 0.5)), "unused argument: tau")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})
