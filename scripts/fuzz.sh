#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for FUZZ_SECONDS seconds (30 by
# default), as many at once as there are processors. Each starts from the
# seeds in fuzz/corpus/<target> (regression inputs included) and keeps what
# it finds in a working corpus under the build directory. Any crash, leak,
# undefined behaviour, time-out or memory blow-up fails the script; the
# input that caused it is left in the artifacts directory it names.
#
#   scripts/fuzz.sh                      30 s per target
#   FUZZ_SECONDS=3600 scripts/fuzz.sh    a long campaign (fuzz/README.md)
#   FUZZ_TARGETS="dispatch hex" ...      only these targets
#   FUZZ_SEED=1 scripts/fuzz.sh          a fixed random seed (CI), so that a
#                                        failure can be replayed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-30}
seed=${FUZZ_SEED:-0}
out=${OV_BUILD_ROOT:-$root/build-ci}/fuzz
build=$out/build
jobs=$(nproc)

"$root/scripts/install-deps.sh"
"$root/scripts/install-deps.sh" clang-14 libclang-rt-14-dev

echo "=== fuzz build ==="
mkdir -p "$out"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DOV_FUZZ=ON -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target fuzz_all

targets=${FUZZ_TARGETS:-$(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')}
mkdir -p "$out/corpus" "$out/artifacts" "$out/logs" "$out/scratch" "$out/tmp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets' temporary directories: a crashed run cannot remove its own.
export TMPDIR=$out/tmp

# run_target NAME: one campaign; its log goes to logs/NAME.log and its exit
# status to logs/NAME.status.
run_target() {
  local name=$1 status=0
  mkdir -p "$out/corpus/$name"
  # The scratch directory is the working directory, so that nothing a
  # target might write by a relative name lands in the source tree.
  (cd "$out/scratch" &&
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -seed="$seed" -timeout=30 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
      "$out/corpus/$name" "$root/fuzz/corpus/$name") >"$out/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$out/logs/$name.status"
}

echo "=== fuzz runs: ${seconds}s per target, $jobs at a time ==="
for name in $targets; do
  while (($(jobs -rp | wc -l) >= jobs)); do sleep 1; done
  run_target "$name" &
done
wait
failed=()
for name in $targets; do
  [ "$(cat "$out/logs/$name.status" 2>/dev/null)" = "0" ] || failed+=("$name")
done

total=0
for name in $targets; do
  runs=$(sed -n 's/^Done \([0-9]*\) runs in.*/\1/p' "$out/logs/$name.log" | tail -n 1)
  runs=${runs:-0}
  total=$((total + runs))
  status=ok
  for f in "${failed[@]+"${failed[@]}"}"; do [ "$f" = "$name" ] && status=FAILED; done
  printf '%-14s %12s executions  %s\n' "$name" "$runs" "$status"
done
echo "total: $total executions"
count=$(wc -w <<<"$targets")
echo "fuzz: $((count - ${#failed[@]})) passed, ${#failed[@]} failed"
if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    echo "=== fuzz_$name failed; the end of its log ($out/logs/$name.log): ==="
    tail -n 60 "$out/logs/$name.log"
  done
  echo "crashing inputs are in $out/artifacts/"
  exit 1
fi
