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
