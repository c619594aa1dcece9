#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test: once in
# a normal build, once in a release build (-O3, where gcc warns differently),
# once with AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# suites once more under ThreadSanitizer; then every fuzz target for a short
# while (30 s each, fixed seed), the demo on the release build, and the
# Debian packages installed and used on a fresh system.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/check-layers.py"  # seconds: every include points down the layers
jobs=$(nproc)
out=${OV_BUILD_ROOT:-$root/build-ci}
rm -rf "$out"
# run_suite NAME "TARGETS" "CTEST-REGEX" CMAKE-ARGS...: an empty target list
# builds everything, an empty regex runs every test.
run_suite() {
  local name=$1 targets=$2 regex=$3
  shift 3
  echo "=== $name build ==="
  cmake -S "$root" -B "$out/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$out/$name" -j "$jobs" --target $targets
  else
    cmake --build "$out/$name" -j "$jobs"
  fi
  echo "=== $name tests ==="
  ctest --test-dir "$out/$name" --output-on-failure -j "$jobs" --timeout 600 ${regex:+-R "$regex"}
}
# Line tables are all the reports need (sanitizer traces, failed checks),
# and full debug information costs a third more compile time; the
# sanitizer builds use -O1, as the sanitizers advise, which halves theirs.
normal_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
run_suite normal "" "" "${normal_flags[@]}"
# The later build type overrides run_suite's own.
run_suite release "" "" -DCMAKE_BUILD_TYPE=Release
# The same sources as a Windows DLL, registered and driven by VBScript and
# JScript under Wine; its known answers are checked against the build above.
OV_LINUX_BUILD="$out/normal" "$root/scripts/windows-test.sh"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite sanitize "" "" -DOV_SANITIZE=ON -DOV_BUILD_BENCH=OFF "${sanitizer_flags[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite tsan "test_random test_library test_module test_connpoint test_stress" \
  "^(Prng|Library|Encrypted|FailingFileCall|Module|Stream|ConnectionPoint|Stress)" -DOV_TSAN=ON -DOV_BUILD_BENCH=OFF \
  "${sanitizer_flags[@]}"
OV_BUILD_ROOT="$out" FUZZ_SEED=${FUZZ_SEED:-1} "$root/scripts/fuzz.sh"
OV_DEMO_BUILD="$out/release" "$root/scripts/demo.sh"
OV_BUILD_ROOT="$out" "$root/scripts/clean-system-test.sh"
