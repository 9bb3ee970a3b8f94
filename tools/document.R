# Regenerates the committed generated files: the Rcpp exports and man/ with
# NAMESPACE from the roxygen comments. Run from the package root after
# changing a native signature or a roxygen block (needs roxygen2).
Rcpp::compileAttributes(".")
roxygen2::roxygenise(".", load_code = "source")
