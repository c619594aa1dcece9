#!/usr/bin/env bash
# Builds the library and runs the demo of its main job end to end: the
# library is registered into a private registry file (the user's own
# registry is not touched) and a Python script drives it late-bound.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# OV_DEMO_BUILD: an existing release build to reuse (the test command's).
out=${OV_DEMO_BUILD:-$root/build-demo}
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" >/dev/null
registry=$(mktemp -d)
trap 'rm -rf "$registry"' EXIT
ORVANE_REGISTRY="$registry/registry.sqlite" PYTHONPATH="$out/python" \
  /usr/bin/python3 "$root/scripts/demo.py" "$out/libOrvaneLib.so"
ORVANE_REGISTRY="$registry/registry.sqlite" "$root/scripts/demo-tool.sh" "$out/orvane" "$registry"
