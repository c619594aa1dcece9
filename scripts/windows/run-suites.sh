#!/usr/bin/env bash
# Runs the Windows suites against a built OrvaneLib.dll in a fresh Wine
# prefix (a temporary folder, removed afterwards):
#   1. regsvr32 registers the DLL, installed under a path with a blank and a
#      single quote (the registry script quotes it);
#   2. every tests/windows/*.vbs and *.js suite (not the _ helpers, not
#      unregistered.*) runs under cscript, with _common and _known_answers in
#      front of it, and the native event driver runs;
#   3. regsvr32 /u unregisters it, and tests/windows/unregistered.vbs checks
#      that the classes are gone.
# A suite passes when its output holds "OV-SUITE <name> passed=N failed=0"
# with N > 0: an uncaught script error ends cscript silently with status 0,
# so the marker is the only proof that a suite ran to its end.
#
# Usage: run-suites.sh <OrvaneLib.dll> <ov_events.exe> [start time]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dll=$1
events=$2
start=${3:-$(date +%s)}
tests=$root/tests/windows

tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix
export WINEDEBUG=-all
# No Mono or Gecko installers, no windows: a console-only prefix.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

wineboot -i >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log"; exit 1; }
drive=$WINEPREFIX/drive_c
install_dir="Program Files/Orvane's Lib"
mkdir -p "$drive/$install_dir" "$drive/ovtests"
cp "$dll" "$drive/$install_dir/OrvaneLib.dll"
module="C:\\Program Files\\Orvane's Lib\\OrvaneLib.dll"
# What the library object's Signature must report.
module_sha1=$(sha1sum "$dll" | cut -d' ' -f1)

passed=0
failed=0
suites_failed=()

# run_suite <name> <command...>: runs the command under Wine and reads its marker.
run_suite() {
  local name=$1
  shift
  local log=$tmp/$name.log
  local rc=0
  # From C:\ovtests, so that the current directory is on drive C.
  (cd "$drive/ovtests" && timeout 600 wine "$@") >"$log" 2>&1 || rc=$?
  tr -d '\r' <"$log" | grep -v '^OV-SUITE ' | sed "s/^/  [$name] /" || true
  local marker
  marker=$(tr -d '\r' <"$log" | grep -E "^OV-SUITE $name passed=[0-9]+ failed=[0-9]+$" | tail -1 || true)
  if [ -z "$marker" ] || [ "$rc" -ne 0 ]; then
    echo "SUITE $name: no completion marker (exit $rc): the suite did not run to its end"
    failed=$((failed + 1))
    suites_failed+=("$name")
    return
  fi
  local p f
  p=$(sed -E 's/.*passed=([0-9]+).*/\1/' <<<"$marker")
  f=$(sed -E 's/.*failed=([0-9]+).*/\1/' <<<"$marker")
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$f" -ne 0 ] || [ "$p" -eq 0 ]; then
    suites_failed+=("$name")
    [ "$p" -eq 0 ] && failed=$((failed + 1))
  fi
  echo "SUITE $name: $p passed, $f failed"
}

# script_suite <file> [arguments]: the suite with its helpers in front, as one script.
script_suite() {
  local file=$1
  shift
  local base ext name
  base=$(basename "$file")
  ext=${base##*.}
  name=$base
  local target=$drive/ovtests/$base
  {
    cat "$tests/_common.$ext" "$tests/_known_answers.$ext"
    if [ "$ext" = vbs ]; then echo 'ovSuite = "'"$name"'"'; else echo 'ovSuite = "'"$name"'";'; fi
    cat "$file"
  } >"$target"
  run_suite "$name" cscript //nologo "C:\\ovtests\\$base" "$@"
}

rc=0
wine regsvr32 /s "$module" >"$tmp/regsvr32.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  cat "$tmp/regsvr32.log"
  echo "regsvr32 failed with status $rc"
  exit 1
fi
echo "regsvr32: registered $module"

# OV_EXTRA_SUITES: more suite files, separated by blanks (the guide's examples).
for file in "$tests"/*.vbs "$tests"/*.js ${OV_EXTRA_SUITES:-}; do
  base=$(basename "$file")
  case "$base" in
    _* | unregistered.*) continue ;;
  esac
  script_suite "$file" "$module" "$module_sha1"
done

cp "$events" "$drive/ovtests/ov_events.exe"
run_suite ov_events.exe "C:\\ovtests\\ov_events.exe"

rc=0
wine regsvr32 /s /u "$module" >"$tmp/regsvr32u.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  cat "$tmp/regsvr32u.log"
  echo "regsvr32 /u failed with status $rc"
  failed=$((failed + 1))
  suites_failed+=("unregister")
else
  echo "regsvr32 /u: unregistered"
  script_suite "$tests/unregistered.vbs" "$module"
  # Unregistering what is not there succeeds too.
  if wine regsvr32 /s /u "$module" >"$tmp/regsvr32u2.log" 2>&1; then
    echo "regsvr32 /u again: succeeded"
  else
    echo "regsvr32 /u again: failed"
    failed=$((failed + 1))
    suites_failed+=("unregister-twice")
  fi
fi

wineserver -w
echo "windows: $(( $(date +%s) - start )) s"
if ((${#suites_failed[@]})); then
  echo "windows: failing suites: ${suites_failed[*]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "${#suites_failed[@]}" -eq 0 ]
