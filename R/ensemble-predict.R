# The ensemble's predictions: its members' scores, combined.

# The members' class probabilities, each on its own features, combined
# (see combine_members()); on a plan with workers, in blocks of rows.
ensemble_probabilities <- function(fit, z) {
  rows_in_parallel(z, ensemble_block, fit = without_call(fit), what = "prob")
}

# The mean over the members of their scores.
ensemble_scores <- function(fit, z) {
  rows_in_parallel(z, ensemble_block, fit = without_call(fit), what = "score")
}

# FUN(z, ...) for the rows of z: on a plan with workers and enough rows, in
# as many blocks of rows as there are workers, each sent its rows and the
# fit. Every row is scored on its own, so the result is the same bit for
# bit however the rows are cut.
rows_in_parallel <- function(z, FUN, ...) { # nolint: object_name_linter.
  if (plan_workers() < 2 || nrow(z) < 1000) return(FUN(z, ...))
  # At least 1000 rows a job: fewer cost more to send than to score.
  parts <- blocks(nrow(z), ceiling(nrow(z) / job_count(ceiling(nrow(z) / 1000))))
  do.call(rbind, parallel_lapply(lapply(parts, function(r) z[r, , drop = FALSE]), FUN, ...))
}

# The members' probabilities combined (`what = "prob"`) or their mean scores
# for the rows of z.
ensemble_block <- function(z, fit, what) {
  if (what == "score") return(ensemble_member_scores(fit, z))
  total <- votes <- 0
  vote <- fit$combine == "vote"
  sharpness <- member_sharpness(fit)
  for (m in seq_along(fit$members)) {
    s <- class_scores(fit$members[[m]], z[, fit$columns[[m]], drop = FALSE])
    total <- total + score_prob(s, power = sharpness)
    if (vote) votes <- votes + decision_matrix(s)
  }
  combine_members(total, votes, length(fit$members), fit$combine)
}


# Each row's decision (the least score, the first among equals) as a row of
# 0s with a 1.
decision_matrix <- function(scores) {
  out <- matrix(0, nrow(scores), ncol(scores))
  out[cbind(seq_len(nrow(scores)), max.col(-scores, ties.method = "first"))] <- 1
  out
}

# The combined probabilities of `members` members from the sum of their
# probabilities (`total`) and of their decisions (`votes`): "mean", the mean
# probability; "vote", (votes + mean probability) / (members + 1), the share
# of the votes with the mean probability breaking ties between equal
# shares. A mean probability is below 1 unless every member gave the class
# all of it, and so voted for it: it never outweighs a vote.
combine_members <- function(total, votes, members, combine) {
  mean <- total / members
  if (combine == "mean") mean else (votes + mean) / (members + 1)
}

ensemble_member_scores <- function(fit, z) {
  total <- 0
  for (m in seq_along(fit$members)) {
    total <- total + class_scores(fit$members[[m]], z[, fit$columns[[m]], drop = FALSE])
  }
  total / length(fit$members)
}
