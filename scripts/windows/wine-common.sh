# Shared by the Wine test scripts (sourced, not run): a fresh console-only
# Wine prefix in a temporary folder that is removed on exit, the loaders of
# both sides, and the suite runner with its tally.
#
# A suite passes when its output holds "OV-SUITE <name> passed=N failed=0"
# with N > 0: an uncaught script error ends cscript silently with status 0,
# so the marker is the only proof that a suite ran to its end.
#
# After sourcing: ov_wine_prefix creates the prefix; ov_wine BITS PROGRAM
# ARGS... runs a program on the 64-bit or the 32-bit side; ov_script_suite
# BITS FILE ARGS... runs a suite file with that side's cscript; ov_summary
# prints the tally and returns its verdict.
ov_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ov_tests=$ov_root/tests/windows
ov_tmp=$(mktemp -d)
export WINEPREFIX=$ov_tmp/prefix
export WINEDEBUG=-all
# JScript turns automation dates into its own in local time; with UTC as
# the local zone the suites' expected times need no zone arithmetic.
export TZ=UTC
# No Mono or Gecko installers, no windows: a console-only prefix.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
ov_drive=$WINEPREFIX/drive_c
ov_passed=0
ov_failed=0
ov_suites_failed=()

ov_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$ov_tmp"
}
trap ov_cleanup EXIT

# The loader of a side. Debian's `wine` is the 32-bit loader whenever
# wine32 is installed, and a 32-bit process sees syswow64 as its system
# folder, so each side's loader is named explicitly.
ov_loader() {
  case "$1" in
    64) echo /usr/lib/wine/wine64 ;;
    32) echo /usr/lib/wine/wine ;;
    *) echo "ov_loader: side must be 64 or 32, not $1" >&2; return 2 ;;
  esac
}

# ov_wine BITS PROGRAM ARGS...: runs a program on that side.
ov_wine() {
  local loader
  loader=$(ov_loader "$1") || return
  shift
  "$loader" "$@"
}

# The side's system folder as Windows names it, and its registry view.
ov_system_dir() { if [ "$1" = 64 ]; then echo 'C:\windows\system32'; else echo 'C:\windows\syswow64'; fi; }
ov_platform() { if [ "$1" = 64 ]; then echo win64; else echo win32; fi; }

ov_wine_prefix() {
  wineboot -i >"$ov_tmp/wineboot.log" 2>&1 || { cat "$ov_tmp/wineboot.log"; return 1; }
  mkdir -p "$ov_drive/ovtests"
}

ov_fail() {
  ov_failed=$((ov_failed + 1))
  ov_suites_failed+=("$1")
  echo "FAIL $1${2:+: $2}"
}

# ov_run_suite LABEL NAME BITS PROGRAM ARGS...: runs a program under Wine
# from C:\ovtests (so that the current directory is on drive C) and reads the
# marker of suite NAME from its output.
ov_run_suite() {
  local label=$1 name=$2 bits=$3
  shift 3
  local log=$ov_tmp/$label.log
  local rc=0
  (cd "$ov_drive/ovtests" && timeout 600 "$(ov_loader "$bits")" "$@") >"$log" 2>&1 || rc=$?
  # On a loaded machine Wine has, rarely, failed to start a program at all:
  # exit 1 and not one line written (or only the wine client's own error).
  # That program never ran, so it is started once more; a suite that wrote
  # anything, failed checks or stopped part way is never run again.
  if [ "$rc" -ne 0 ] && ! grep -qv '^wine client error:' "$log"; then
    echo "SUITE $label: Wine did not start it (exit $rc, no output); starting it once more"
    rc=0
    (cd "$ov_drive/ovtests" && timeout 600 "$(ov_loader "$bits")" "$@") >"$log" 2>&1 || rc=$?
  fi
  tr -d '\r' <"$log" | grep -v '^OV-SUITE ' | sed "s/^/  [$label] /" || true
  local marker
  marker=$(tr -d '\r' <"$log" | grep -E "^OV-SUITE $name passed=[0-9]+ failed=[0-9]+$" | tail -1 || true)
  if [ -z "$marker" ] || [ "$rc" -ne 0 ]; then
    echo "SUITE $label: no completion marker (exit $rc): the suite did not run to its end"
    ov_failed=$((ov_failed + 1))
    ov_suites_failed+=("$label")
    return
  fi
  local p f
  p=$(sed -E 's/.*passed=([0-9]+).*/\1/' <<<"$marker")
  f=$(sed -E 's/.*failed=([0-9]+).*/\1/' <<<"$marker")
  ov_passed=$((ov_passed + p))
  ov_failed=$((ov_failed + f))
  if [ "$f" -ne 0 ] || [ "$p" -eq 0 ]; then
    ov_suites_failed+=("$label")
    [ "$p" -eq 0 ] && ov_failed=$((ov_failed + 1))
  fi
  echo "SUITE $label: $p passed, $f failed"
}

# ov_script_suite BITS FILE ARGS...: the suite with its helpers in front, as
# one script, under the side's cscript.
ov_script_suite() {
  local bits=$1 file=$2
  shift 2
  local base ext
  base=$(basename "$file")
  ext=${base##*.}
  {
    cat "$ov_tests/_common.$ext" "$ov_tests/_known_answers.$ext"
    if [ "$ext" = vbs ]; then echo 'ovSuite = "'"$base"'"'; else echo 'ovSuite = "'"$base"'";'; fi
    cat "$file"
  } >"$ov_drive/ovtests/$base"
  ov_run_suite "$bits-$base" "$base" "$bits" "$(ov_system_dir "$bits")\\cscript.exe" //nologo "C:\\ovtests\\$base" "$@"
}

# The suites that run against a registered component: every
# tests/windows/*.vbs and *.js but the _ helpers and unregistered.*, and the
# files OV_EXTRA_SUITES names, separated by blanks (the guide's examples).
ov_suite_files() {
  local file base
  for file in "$ov_tests"/*.vbs "$ov_tests"/*.js ${OV_EXTRA_SUITES:-}; do
    base=$(basename "$file")
    case "$base" in
      _* | unregistered.*) continue ;;
    esac
    echo "$file"
  done
}

# ov_side_suites BITS MODULE BUILD: every script suite and every native test
# program of BUILD (ov_*.exe) on one side, against the registered component
# whose DLL is MODULE (its Windows path; BUILD holds the same file).
ov_side_suites() {
  local bits=$1 module=$2 build=$3 sha1 file exe name
  # What the library object's Signature must report.
  sha1=$(sha1sum "$build/OrvaneLib.dll" | cut -d' ' -f1)
  while read -r file; do
    ov_script_suite "$bits" "$file" "$module" "$sha1" "$(ov_platform "$bits")"
  done < <(ov_suite_files)
  for exe in "$build"/ov_*.exe; do
    name=$(basename "$exe")
    cp "$exe" "$ov_drive/ovtests/$bits-$name"
    ov_run_suite "$bits-$name" "$name" "$bits" "C:\\ovtests\\$bits-$name"
  done
}

# ov_summary WHAT START: the tally; fails when any suite failed.
ov_summary() {
  echo "$1: $(($(date +%s) - $2)) s"
  if ((${#ov_suites_failed[@]})); then
    echo "$1: failing: ${ov_suites_failed[*]}"
  fi
  echo "$ov_passed passed, $ov_failed failed"
  [ "$ov_failed" -eq 0 ] && [ "${#ov_suites_failed[@]}" -eq 0 ]
}
