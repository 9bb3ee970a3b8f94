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
# through vdiffr, which draws into an SVG of fixed size and fonts; skipped
# where vdiffr is not installed.
expect_plot_snapshot <- function(title, draw) {
  testthat::skip_if_not_installed("vdiffr")
  vdiffr::expect_doppelganger(title, draw)
}
