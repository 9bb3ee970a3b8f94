# Draws into a temporary PDF device, closed and removed when the calling
# test ends.
local_pdf <- function(env = parent.frame()) {
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  withr::defer({
    grDevices::dev.off()
    unlink(path)
  }, envir = env)
}

# A drawing compared with its reviewed snapshot (tests/testthat/_snaps/),
# through vdiffr, which draws into an SVG of fixed size and fonts; where
# vdiffr is not installed, nothing (a test of snapshots alone then reports
# itself empty, so skipped). The snapshot is announced either way, since
# testthat deletes the snapshots that a run did not mention; so no skip()
# here, which would end the test before its later snapshots are announced.
expect_plot_snapshot <- function(title, draw) {
  testthat::announce_snapshot_file(name = paste0(snapshot_name(title), ".svg"))
  if (!requireNamespace("vdiffr", quietly = TRUE)) return(invisible())
  vdiffr::expect_doppelganger(title, draw)
}

# vdiffr's file name for a title: lower case, runs of other characters as
# single dashes.
snapshot_name <- function(title) {
  name <- gsub("[^a-z0-9]+", "-", tolower(title))
  gsub("^-|-$", "", name)
}
