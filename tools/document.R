# Regenerates the committed generated files: the Rcpp exports and man/ with
# NAMESPACE from the roxygen comments. Run from the package root after
# changing a native signature or a roxygen block (needs roxygen2).
# A time zone of its own, so that R does not ask the system for one (which
# warns in containers).
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")
Rcpp::compileAttributes(".")
# The source loader attaches the imports, which would announce themselves.
suppressPackageStartupMessages(roxygen2::roxygenise(".", load_code = "source"))
