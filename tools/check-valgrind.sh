#!/usr/bin/env bash
# Runs test files under valgrind's memcheck (R -d valgrind) against the
# package built from this tree, and fails on any memcheck error or on memory
# definitely lost from quorvel's own code.
#
#   bash tools/check-valgrind.sh [filter]   # filter: a test file pattern,
#                                           # default "cover" (the native step)
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-cover}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
Rscript tools/install-deps.R --no-self --suggests
R CMD INSTALL --preclean --library="$tmp/lib" . > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
rm -f src/*.o src/*.so

export QUORVEL_SANITIZED=1
# --vanilla reads no site files: give it the libraries Rscript sees, where
# the dependencies were installed.
libs="$tmp/lib:$(Rscript -e 'cat(.libPaths(), sep = ":")')"
R_LIBS="$libs" R --vanilla -q \
  -d "valgrind --error-exitcode=0 --leak-check=full --num-callers=30" \
  -f tools/run-tests.R --args "$filter" > "$tmp/valgrind.log" 2>&1 || true
grep -E "passed, |ERROR SUMMARY|definitely lost" "$tmp/valgrind.log" || true

errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$tmp/valgrind.log" | tr -d , | tail -n 1)
# Leak records whose stack passes through quorvel's library.
ours=$(awk '/definitely lost in/ {rec=1; buf=""} rec {buf=buf $0 "\n"} /^==[0-9]+== $/ && rec {if (buf ~ /quorvel\.so/) n++; rec=0} END {print n+0}' "$tmp/valgrind.log")
echo "memcheck errors: ${errors:-unknown}; leak records from quorvel: $ours"
grep -qE "^[0-9]+ passed, 0 failed$" "$tmp/valgrind.log" || {
  echo "tests failed under valgrind"
  grep -v "^==" "$tmp/valgrind.log" | tail -n 40
  exit 1
}
[ "${errors:-1}" = "0" ] && [ "$ours" = "0" ]
