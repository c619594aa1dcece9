#!/usr/bin/env bash
# Builds the library and runs the demo of its main job end to end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
out=$root/build-demo
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" >/dev/null
"$out/orvane-demo" "$out/libOrvaneLib.so"
