#!/usr/bin/env bash
# Runs the test suite where only the package's hard dependencies (Imports)
# and testthat are installed, as on a user's machine that never installed
# the Suggests: every test passes or skips, and the run changes no file of
# the tree (a skipped snapshot is not deleted, say).
#
#   bash tools/test-minimal.sh
#
# The library it runs with is a temporary one of links to those packages
# (and their own dependencies) in the library R sees, with quorvel built
# into it from this tree; R's base and recommended packages stay visible.
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
Rscript -e '
  lib <- commandArgs(TRUE)[1]
  imports <- tools:::.extract_dependency_package_names(read.dcf("DESCRIPTION")[, "Imports"])
  ip <- installed.packages()
  base <- rownames(ip)[ip[, "Priority"] %in% c("base", "recommended")]
  wanted <- setdiff(unique(c(imports, "testthat",
                             unlist(tools::package_dependencies(c(imports, "testthat"), ip,
                                                                recursive = TRUE)))), base)
  missing <- setdiff(wanted, rownames(ip))
  if (length(missing) > 0) stop("not installed: ", paste(missing, collapse = ", "))
  for (p in wanted) file.symlink(file.path(ip[p, "LibPath"], p), file.path(lib, p))
  cat(length(wanted), "packages:", paste(sort(wanted), collapse = " "), "\n")
' "$tmp/lib"
R CMD INSTALL --no-test-load --library="$tmp/lib" . > "$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; exit 1; }
rm -f src/*.o src/*.so

before=$(git status --porcelain 2> /dev/null || true)
status=0
R_LIBS_SITE="$tmp/lib" R_LIBS_USER="$tmp/lib" R_LIBS="" Rscript tools/run-tests.R \
  > "$tmp/test.log" 2>&1 || status=$?
grep -v "^\s*$" "$tmp/test.log" | tail -n 3
after=$(git status --porcelain 2> /dev/null || true)
if [ "$before" != "$after" ]; then
  echo "the run changed the tree:"
  diff <(echo "$before") <(echo "$after") || true
  status=1
fi
exit "$status"
