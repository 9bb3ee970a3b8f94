#!/usr/bin/env bash
# Builds the package tarball (with its vignette) and runs R CMD check
# --as-cran on it, without the test suite, which the test command runs, and
# without the PDF manual, which needs LaTeX. Fails on an ERROR or a WARNING;
# lists the NOTEs.
#
#   bash tools/check-package.sh [OUTPUT_DIR]   # keeps the logs there
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-}

# A time zone of its own: without one, loading packages asks systemd for it.
export TZ=${TZ:-UTC}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
Rscript tools/install-deps.R --no-self --suggests
cd "$tmp"
R CMD build "$root" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls quorvel_*.tar.gz)
status=0
R CMD check --as-cran --no-manual --no-tests "$tarball" > check.log 2>&1 || status=$?
if [ -n "$out" ]; then
  mkdir -p "$out"
  cp build.log check.log "$out/"
fi
sed -n '/^Status:/,$p' check.log | head -n 3
grep -E -A 12 "\.\.\. NOTE" check.log | head -n 60 || true
if [ "$status" -ne 0 ] || grep -qE "^\* checking .*\.\.\. (ERROR|WARNING)|^Status: .*(ERROR|WARNING)" check.log; then
  grep -E -A 20 "\.\.\. (ERROR|WARNING)" check.log | head -n 60
  exit 1
fi
