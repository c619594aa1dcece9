#!/usr/bin/env bash
# The setup program under Wine, in a fresh prefix, as a scripted install
# uses it:
#   1. an older version (the same DLLs, built here as version 0.9.0) is
#      installed silently, then the setup program under test over it, then
#      that one once more: each run must succeed;
#   2. the files are the built DLLs, where they belong, and the uninstall
#      entry names this version (tests/windows/installer/installed.vbs);
#   3. every VBScript and JScript suite and native test program runs with
#      the 64-bit and the 32-bit side against the installed component,
#      created by ProgID from C:\ovtests, which is no install folder;
#   4. the uninstaller runs silently; then no class can be created from
#      either side (tests/windows/unregistered.vbs), and the install folders
#      and the uninstall entry are gone.
# When the build has the command-line tool, the last install asks for its
# folder on the user's PATH, and the checks cover the tool and the PATH.
#
# Usage: installer-test.sh SETUP BUILD64 BUILD32   (OV_START: start time)
set -euo pipefail
. "$(dirname "$0")/wine-common.sh"
start=${OV_START:-$(date +%s)}
setup=$1
build64=$2
build32=$3
version=$(head -1 "$ov_root/VERSION")
tool=${OV_ORVANE_EXE:-$build64/orvane.exe}
dir64="C:\\Program Files\\OrvaneLib"
dir32="C:\\Program Files (x86)\\OrvaneLib"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneLib'

ov_wine_prefix
older=$("$ov_root/scripts/windows/build-installer.sh" "$build64" "$build32" "$ov_tmp/older" 0.9.0)
cp "$older" "$ov_drive/ovtests/older-setup.exe"
cp "$setup" "$ov_drive/ovtests/setup.exe"

# run_setup NAME ARGS...: a silent run of a setup program in C:\ovtests.
run_setup() {
  local name=$1 rc=0
  shift
  (cd "$ov_drive/ovtests" && timeout 300 "$(ov_loader 32)" "C:\\ovtests\\$name" /S "$@") >"$ov_tmp/$name.log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "setup: $name $* succeeded"
  else
    cat "$ov_tmp/$name.log"
    ov_fail "setup $name $*" "exit $rc"
  fi
}

entry_version() {
  ov_wine 64 reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
}

run_setup older-setup.exe
[ "$(entry_version)" = 0.9.0 ] || ov_fail "older version's entry" "reads [$(entry_version)]"
run_setup setup.exe
tool_args=()
if [ -f "$tool" ]; then tool_args=(/ADDTOPATH); fi
run_setup setup.exe "${tool_args[@]}"

for pair in "Program Files:$build64" "Program Files (x86):$build32"; do
  if cmp -s "$ov_drive/${pair%%:*}/OrvaneLib/OrvaneLib.dll" "${pair#*:}/OrvaneLib.dll"; then
    echo "installed: ${pair%%:*}\\OrvaneLib\\OrvaneLib.dll"
  else
    ov_fail "installed DLL in ${pair%%:*}"
  fi
done
installed_args=("$version" "$dir64" "$dir32")
if [ -f "$tool" ]; then installed_args+=(tool); fi
ov_script_suite 64 "$ov_tests/installer/installed.vbs" "${installed_args[@]}"

ov_side_suites 64 "$dir64\\OrvaneLib.dll" "$build64"
ov_side_suites 32 "$dir32\\OrvaneLib.dll" "$build32"

# The uninstaller copies itself elsewhere and returns at once: wait for the
# prefix to fall quiet.
rc=0
(cd "$ov_drive/ovtests" && timeout 300 "$(ov_loader 32)" "$dir64\\uninstall.exe" /S) >"$ov_tmp/uninstall.log" 2>&1 || rc=$?
wineserver -w
if [ "$rc" -eq 0 ]; then echo "uninstall: succeeded"; else ov_fail "uninstall" "exit $rc"; fi
for bits in 64 32; do
  ov_script_suite "$bits" "$ov_tests/unregistered.vbs" "" "" "$(ov_platform "$bits")"
done
for folder in "Program Files/OrvaneLib" "Program Files (x86)/OrvaneLib"; do
  if [ -e "$ov_drive/$folder" ]; then ov_fail "$folder still there" "$(ls "$ov_drive/$folder" | tr '\n' ' ')"; fi
done
if ov_wine 64 reg query "$uninstall_key" >/dev/null 2>&1; then ov_fail "uninstall entry still there"; fi
if [ -f "$tool" ]; then
  path=$(ov_wine 64 reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p')
  case ";${path,,};" in
    *";${dir64,,};"*) ov_fail "user PATH still names the install folder" "$path" ;;
  esac
fi

wineserver -w
ov_summary installer "$start"
