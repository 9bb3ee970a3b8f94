#!/usr/bin/env bash
# Builds quorvel with AddressSanitizer and UndefinedBehaviorSanitizer into a
# temporary library and runs the test suite under them, with the sanitizer
# runtimes preloaded into R (which is not built with them); then again with
# the native code's portable loop (QUORVEL_PORTABLE), which compilers other
# than GCC's and Clang's build. Fails on any sanitizer report or failure.
#
#   bash tools/check-sanitizers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
Rscript tools/install-deps.R --no-self --suggests
preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# R leaks by design at exit and asks malloc for absurd sizes on purpose in
# one test; neither is ours to report.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
export QUORVEL_SANITIZED=1

# One build (its extra compiler flags, and a name) and the suite under it.
run_build() {
  local flags=$1 name=$2 lib="$tmp/$2"
  mkdir -p "$lib"
  cat > "$tmp/Makevars" <<MAKEVARS
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS
  R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --preclean --no-test-load \
    --library="$lib" . > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; return 1; }
  rm -f src/*.o src/*.so
  ldd "$lib/quorvel/libs/quorvel.so" | grep -q libasan || { echo "not built with the sanitizers"; return 1; }
  local status=0
  echo "-- $name"
  LD_PRELOAD="$preload" R_LIBS="$lib" Rscript tools/run-tests.R > "$tmp/test.log" 2>&1 || status=$?
  grep -v "^\s*$" "$tmp/test.log" | tail -n 3
  local reports
  reports=$(grep -cE "ERROR: AddressSanitizer|runtime error:" "$tmp/test.log" || true)
  echo "sanitizer reports: $reports"
  if [ "$reports" -ne 0 ]; then
    grep -E -A 30 "ERROR: AddressSanitizer|runtime error:" "$tmp/test.log" | head -n 80
    return 1
  fi
  return "$status"
}

status=0
run_build "" "vector" || status=1
run_build "-DQUORVEL_PORTABLE" "portable" || status=1
exit "$status"
