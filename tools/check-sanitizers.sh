#!/usr/bin/env bash
# Builds quorvel with AddressSanitizer and UndefinedBehaviorSanitizer into a
# temporary library and runs the test suite under them, with the sanitizer
# runtimes preloaded into R (which is not built with them). Fails on any
# sanitizer report.
#
#   bash tools/check-sanitizers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
cat > "$tmp/Makevars" <<'MAKEVARS'
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
LDFLAGS = -fsanitize=address,undefined
MAKEVARS

Rscript tools/install-deps.R --no-self --suggests
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --preclean --no-test-load \
  --library="$tmp/lib" . > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
rm -f src/*.o src/*.so
ldd "$tmp/lib/quorvel/libs/quorvel.so" | grep -q libasan || { echo "not built with the sanitizers"; exit 1; }

preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# R leaks by design at exit and asks malloc for absurd sizes on purpose in
# one test; neither is ours to report.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
export QUORVEL_SANITIZED=1
status=0
LD_PRELOAD="$preload" R_LIBS="$tmp/lib" Rscript tools/run-tests.R > "$tmp/test.log" 2>&1 || status=$?
grep -v "^\s*$" "$tmp/test.log" | tail -n 5
reports=$(grep -cE "ERROR: AddressSanitizer|runtime error:" "$tmp/test.log" || true)
echo "sanitizer reports: $reports"
if [ "$reports" -ne 0 ]; then
  grep -E -A 30 "ERROR: AddressSanitizer|runtime error:" "$tmp/test.log" | head -n 80
  exit 1
fi
exit "$status"
