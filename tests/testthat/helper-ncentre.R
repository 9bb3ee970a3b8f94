# The worked example of CONTRIBUTING.md ("Adding a method"), kept as a
# fixture so that the documented way to add a method keeps working. Its code
# runs beside the namespace (so that it reaches the internals it uses), is
# found by name as a method's fitter is (through an attached environment)
# with its S3 methods registered as roxygen would, and its builder joins the
# registry until the calling test ends.
local_ncentre <- function(env = parent.frame()) {
  ns <- asNamespace("quorvel")
  example <- new.env(parent = ns)
  sys.source(test_path("fixtures", "ncentre.R"), envir = example, keep.source = FALSE)
  attached <- attach(NULL, name = "quorvel:ncentre", warn.conflicts = FALSE)
  for (name in ls(example)) assign(name, get(name, envir = example), envir = attached)
  s3 <- grep("^ncentre[.]", ls(example), value = TRUE)
  # Dispatch reads the table of the namespace, the generic's top level.
  table <- ns[[".__S3MethodsTable__."]]
  for (name in s3) assign(name, get(name, envir = example), envir = table)
  builders <- c(ns$method_builders(), list(ncentre = example$ncentre_method))
  testthat::local_mocked_bindings(method_builders = function() builders, .package = "quorvel",
                                  .env = env)
  clear <- function() rm(list = ls(ns$method_cache), envir = ns$method_cache)
  clear()
  withr::defer({
    detach("quorvel:ncentre", character.only = TRUE)
    rm(list = s3, envir = table)
    clear()
  }, envir = env)
  invisible(example)
}
