#!/usr/bin/env bash
# The Windows part of the test command: builds OrvaneLib.dll with mingw-w64
# (OpenSSL from Debian's source package, built once and cached), registers it
# with regsvr32 in a fresh Wine prefix, and runs the suites of tests/windows
# under Wine: the VBScript and JScript suites under cscript and the native
# event driver. Fails when a build or a suite fails or a suite's completion
# marker is missing.
#
# Environment:
#   OV_WINDOWS_BUILD  build folder (default <repo>/build-windows); the OpenSSL
#                     build in it is kept between runs
#   OV_LINUX_BUILD    optional Linux build folder (with its python/ package):
#                     the suites' known answers are then checked against it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OV_WINDOWS_BUILD:-$root/build-windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)
start=$(date +%s)

"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64 wine64 wine wine64-tools cmake make perl dpkg-dev python3 openssl

echo "=== windows: OpenSSL ==="
"$root/scripts/windows/build-openssl.sh" "$out"

echo "=== windows: OrvaneLib.dll ==="
cmake -S "$root/windows" -B "$out/dll" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DOV_OPENSSL_ROOT="$out/openssl-mingw64" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out/dll" -j "$(nproc)"
# Only the platform's DLLs may be imported: no mingw runtime beside it.
imports=$(x86_64-w64-mingw32-objdump -p "$out/dll/OrvaneLib.dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
allowed=" advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll ws2_32.dll "
for dll in $imports; do
  case "$allowed" in
    *" $dll "*) ;;
    *) echo "OrvaneLib.dll imports $dll, which is not a system DLL" >&2; exit 1 ;;
  esac
done
echo "imports: $(echo $imports)"

if [ -n "${OV_LINUX_BUILD:-}" ]; then
  echo "=== windows: known answers against the Linux build ==="
  PYTHONPATH="$OV_LINUX_BUILD/python" ORVANE_REGISTRY="$out/known-answers-registry.sqlite" \
    /usr/bin/python3 "$root/tests/windows/known_answers.py" "$OV_LINUX_BUILD/libOrvaneLib.so" check
fi

"$root/scripts/windows/orvane-tool.sh" "$out" "$out/dll/OrvaneLib.dll"
echo "=== windows: suites under Wine ==="
exec "$root/scripts/windows/run-suites.sh" "$out/dll/OrvaneLib.dll" "$out/dll/ov_events.exe" "$start"
