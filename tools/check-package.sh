#!/usr/bin/env bash
# Builds the package tarball (with its vignette) and runs R CMD check on it,
# without the test suite, which the test command runs. Fails on an ERROR or
# a WARNING.
#
#   bash tools/check-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
Rscript tools/install-deps.R --no-self --suggests
cd "$tmp"
R CMD build "$root" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls quorvel_*.tar.gz)
status=0
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-tests "$tarball" > check.log 2>&1 || status=$?
sed -n '/^Status:/,$p' check.log | head -n 3
if [ "$status" -ne 0 ] || grep -qE "^\* checking .*\.\.\. (ERROR|WARNING)|^Status: .*(ERROR|WARNING)" check.log; then
  grep -E -A 20 "\.\.\. (ERROR|WARNING)" check.log | head -n 60
  exit 1
fi
