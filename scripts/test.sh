#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test: once in
# a normal build and once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
out=${OV_BUILD_ROOT:-$root/build-ci}
rm -rf "$out"
run_suite() {
  local name=$1; shift
  echo "=== $name build ==="
  cmake -S "$root" -B "$out/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$out/$name" -j "$jobs"
  echo "=== $name tests ==="
  ctest --test-dir "$out/$name" --output-on-failure -j "$jobs" --timeout 600
}
run_suite normal
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite sanitize -DOV_SANITIZE=ON -DOV_BUILD_BENCH=OFF
