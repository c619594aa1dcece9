#!/usr/bin/env bash
# Builds the setup program OrvaneLib-<version>-setup.exe from
# windows/OrvaneLib.nsi with makensis, from a 64-bit and a 32-bit Windows
# build, and prints its path. The version is the repository's VERSION file
# unless one is given (the installer test builds an older one to install
# over). The command-line tool goes in when the build has one: orvane.exe in
# the 64-bit build folder, or the file OV_ORVANE_EXE names.
#
# Usage: build-installer.sh BUILD64 BUILD32 OUT_DIR [VERSION]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build64=$(cd "$1" && pwd)
build32=$(cd "$2" && pwd)
out=$(mkdir -p "$3" && cd "$3" && pwd)
version=${4:-$(head -1 "$root/VERSION")}
if ! [[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]]; then
  echo "build-installer.sh: version '$version' is not one to four dotted numbers" >&2
  exit 2
fi
# The version resource wants exactly four numbers.
vi_version=$version
while [[ $(tr -cd . <<<"$vi_version" | wc -c) -lt 3 ]]; do vi_version+=.0; done
setup=$out/OrvaneLib-$version-setup.exe
defines=(-DVERSION="$version" -DVI_VERSION="$vi_version" -DDLL64="$build64/OrvaneLib.dll"
  -DDLL32="$build32/OrvaneLib.dll" -DOUTFILE="$setup")
tool=${OV_ORVANE_EXE:-$build64/orvane.exe}
if [ -f "$tool" ]; then defines+=(-DORVANE_EXE="$tool"); fi
makensis -V2 -WX "${defines[@]}" "$root/windows/OrvaneLib.nsi" >&2
echo "$setup"
