#!/usr/bin/env bash
# The Windows part of the test command: builds OrvaneLib.dll for both sides
# with mingw-w64 (64-bit in <build>/dll, 32-bit in <build>/dll32; OpenSSL from
# Debian's source package, built once per side and cached), the setup
# program OrvaneLib-<version>-setup.exe in <build>, and runs the test stages
# under Wine: the suites of tests/windows against both DLLs registered with
# regsvr32, then the setup program's install, suites and uninstall in a
# fresh prefix. Fails when a build or a stage fails or a suite's completion
# marker is missing.
#
# Environment:
#   OV_WINDOWS_BUILD  build folder (default <repo>/build-windows); the OpenSSL
#                     builds in it are kept between runs
#   OV_LINUX_BUILD    optional Linux build folder (with its python/ package):
#                     the suites' known answers are then checked against it
#   OV_JOBS           parallel build jobs (default: all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OV_WINDOWS_BUILD:-$root/build-windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${OV_JOBS:-$(nproc)}
start=$(date +%s)

# The 32-bit side runs on Wine's 32-bit half, a package of the i386
# architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO dpkg --add-architecture i386
fi
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine wine64-tools wine32:i386 nsis \
  cmake make perl patch dpkg-dev python3 openssl

# build_side BITS FOLDER TARGET: OpenSSL and the DLL of one side.
build_side() {
  local bits=$1 folder=$2 target=$3
  echo "=== windows: OpenSSL ($bits-bit) ==="
  OV_JOBS=$jobs "$root/scripts/windows/build-openssl.sh" "$out" "$bits"
  echo "=== windows: OrvaneLib.dll ($bits-bit) ==="
  cmake -S "$root/windows" -B "$out/$folder" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$target.cmake" \
    -DOV_OPENSSL_ROOT="$out/openssl-mingw$bits" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$out/$folder" -j "$jobs"
  # Only the platform's DLLs may be imported: no mingw runtime beside it.
  local imports dll
  imports=$("$target-w64-mingw32-objdump" -p "$out/$folder/OrvaneLib.dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
  local allowed=" advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll ws2_32.dll "
  for dll in $imports; do
    case "$allowed" in
      *" $dll "*) ;;
      *) echo "OrvaneLib.dll ($bits-bit) imports $dll, which is not a system DLL" >&2; exit 1 ;;
    esac
  done
  echo "imports: $(echo $imports)"
}
build_side 64 dll x86_64
build_side 32 dll32 i686

# Every test stage runs, and the command fails when any of them failed.
status=0
# The command-line tool first, so that the setup program carries it.
"$root/scripts/windows/orvane-tool.sh" "$out" "$out/dll/OrvaneLib.dll" || status=1
export OV_ORVANE_EXE=$out/orvane/orvane.exe

echo "=== windows: setup program ==="
setup=$("$root/scripts/windows/build-installer.sh" "$out/dll" "$out/dll32" "$out")
echo "setup program: $setup"

if [ -n "${OV_LINUX_BUILD:-}" ]; then
  echo "=== windows: known answers against the Linux build ==="
  PYTHONPATH="$OV_LINUX_BUILD/python" ORVANE_REGISTRY="$out/known-answers-registry.sqlite" \
    /usr/bin/python3 "$root/tests/windows/known_answers.py" "$OV_LINUX_BUILD/libOrvaneLib.so" check
fi

# The test stages under Wine, one line each.
# The guide's VBScript and JScript examples run as two more suites.
OV_EXTRA_SUITES=$(/usr/bin/python3 "$root/tests/windows/guide_suites.py" "$root/docs/guide.md" "$out/guide-suites")
export OV_EXTRA_SUITES
echo "=== windows: suites under Wine, both sides ==="
OV_START=$start "$root/scripts/windows/run-suites.sh" 64 "$out/dll" 32 "$out/dll32" || status=1
echo "=== windows: setup program under Wine ==="
"$root/scripts/windows/installer-test.sh" "$setup" "$out/dll" "$out/dll32" || status=1

echo "windows: $(($(date +%s) - start)) s in all"
exit $status
