# The framework adapters register themselves with a framework when it is
# loaded: at once when it already is, and otherwise from its load hook, so
# that none of them is a dependency.

.onLoad <- function(libname, pkgname) {
  when_loaded("mlr3", register_mlr3)
  when_loaded("parsnip", register_parsnip)
  invisible()
}

when_loaded <- function(package, register) {
  if (isNamespaceLoaded(package)) register()
  setHook(packageEvent(package, "onLoad"), function(...) register())
}
