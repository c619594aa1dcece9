#!/usr/bin/env bash
# Runs the Windows suites against built OrvaneLib.dll files, one per side
# (64-bit and 32-bit), in one fresh Wine prefix:
#   1. each side's regsvr32 registers its DLL, installed under a path with a
#      blank and a single quote (the registry script quotes it); both are
#      registered at once, each in its own registry view;
#   2. every tests/windows/*.vbs and *.js suite (not the _ helpers, not
#      unregistered.*) runs under that side's cscript, with _common and
#      _known_answers in front of it, and the side's native test programs
#      run (every ov_*.exe beside the DLL);
#   3. each side's regsvr32 /u unregisters its DLL, and
#      tests/windows/unregistered.vbs checks on that side that the classes
#      are gone (while the other side may still be registered).
# Each suite gets the module path, the module file's SHA-1 and the side's
# platform name (win64, win32) as arguments.
#
# Usage: run-suites.sh BITS BUILD [BITS BUILD]...
#   BITS: 64 or 32; BUILD: a Windows build folder of that side, holding
#   OrvaneLib.dll and the native test programs (OV_START: the start time for
#   the closing tally)
set -euo pipefail
. "$(dirname "$0")/wine-common.sh"
start=${OV_START:-$(date +%s)}
if (($# == 0 || $# % 2 != 0)); then
  echo "usage: run-suites.sh BITS BUILD [BITS BUILD]..." >&2
  exit 2
fi
sides=()
declare -A build module
while (($#)); do
  bits=$1
  ov_loader "$bits" >/dev/null
  sides+=("$bits")
  build[$bits]=$2
  shift 2
done

ov_wine_prefix
for bits in "${sides[@]}"; do
  if [ "$bits" = 64 ]; then folder="Program Files"; else folder="Program Files (x86)"; fi
  mkdir -p "$ov_drive/$folder/Orvane's Lib"
  cp "${build[$bits]}/OrvaneLib.dll" "$ov_drive/$folder/Orvane's Lib/OrvaneLib.dll"
  module[$bits]="C:\\$folder\\Orvane's Lib\\OrvaneLib.dll"
  rc=0
  ov_wine "$bits" "$(ov_system_dir "$bits")\\regsvr32.exe" /s "${module[$bits]}" >"$ov_tmp/regsvr32-$bits.log" 2>&1 ||
    rc=$?
  if [ "$rc" -ne 0 ]; then
    cat "$ov_tmp/regsvr32-$bits.log"
    echo "regsvr32 ($bits-bit) failed with status $rc"
    exit 1
  fi
  echo "regsvr32 ($bits-bit): registered ${module[$bits]}"
done

for bits in "${sides[@]}"; do
  ov_side_suites "$bits" "${module[$bits]}" "${build[$bits]}"
done

for bits in "${sides[@]}"; do
  regsvr32="$(ov_system_dir "$bits")\\regsvr32.exe"
  if ov_wine "$bits" "$regsvr32" /s /u "${module[$bits]}" >"$ov_tmp/regsvr32u-$bits.log" 2>&1; then
    echo "regsvr32 /u ($bits-bit): unregistered"
    ov_script_suite "$bits" "$ov_tests/unregistered.vbs" "${module[$bits]}" "" "$(ov_platform "$bits")"
    # Unregistering what is not there succeeds too.
    if ov_wine "$bits" "$regsvr32" /s /u "${module[$bits]}" >"$ov_tmp/regsvr32u2-$bits.log" 2>&1; then
      echo "regsvr32 /u ($bits-bit) again: succeeded"
    else
      ov_fail "$bits-unregister-twice"
    fi
  else
    cat "$ov_tmp/regsvr32u-$bits.log"
    ov_fail "$bits-unregister"
  fi
done

wineserver -w
ov_summary suites "$start"
