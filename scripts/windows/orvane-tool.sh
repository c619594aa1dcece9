#!/usr/bin/env bash
# Builds orvane.exe (tools/orvane/windows) and tests it under Wine against
# a built OrvaneLib.dll: digests equal the system's tools, encrypted files
# are byte for byte those of the Linux tool and decrypt in both directions,
# a wrong pass phrase fails with status 1 and leaves no output, generated
# keys open with openssl. The DLL sits beside the tool, unregistered (the
# tool's fallback), and is then registered with regsvr32 (creation by
# ProgID).
#
# Usage: orvane-tool.sh <windows build folder> <OrvaneLib.dll>
# Environment: OV_LINUX_BUILD, a Linux build folder holding orvane; without
# it the Linux tool is built in <windows build folder>/linux-tool.
set -euo pipefail
. "$(dirname "$0")/wine-common.sh"
root=$ov_root
out=$(mkdir -p "$1" && cd "$1" && pwd)
dll=$2

echo "=== windows: orvane.exe ==="
cmake -S "$root/tools/orvane/windows" -B "$out/orvane" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out/orvane" -j 4 >/dev/null
exe=$out/orvane/orvane.exe
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for dll_name in $imports; do
  case " kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll user32.dll advapi32.dll " in
    *" $dll_name "*) ;;
    *) echo "orvane.exe imports $dll_name, which is not a system DLL" >&2; exit 1 ;;
  esac
done

linux_build=${OV_LINUX_BUILD:-}
if [ -z "$linux_build" ]; then
  linux_build=$out/linux-tool
  cmake -S "$root" -B "$linux_build" -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$linux_build" -j 4 --target orvane >/dev/null
fi
lin=$linux_build/orvane

# The tool and the DLL beside it are 64-bit.
wine() { ov_wine 64 "$@"; }

ov_wine_prefix
tool_dir=$ov_drive/ovtool
work=$ov_drive/work
mkdir -p "$tool_dir" "$work"
cp "$exe" "$dll" "$tool_dir/"
export ORVANE_REGISTRY=$ov_tmp/linux-registry.sqlite  # the Linux tool: its own fallback, no user registry

check() {  # check NAME COMMAND...: the command's success is the check
  local name=$1
  shift
  if "$@"; then
    ov_passed=$((ov_passed + 1))
  else
    ov_fail "orvane.exe" "$name"
  fi
}
# win ARGS...: runs the tool under Wine in C:\work; standard output without CRs.
win() { (cd "$work" && timeout 300 wine 'C:\ovtool\orvane.exe' "$@") | tr -d '\r'; return "${PIPESTATUS[0]}"; }

check "version" test "$(win --version)" = "orvane 1.0"

head -c 70001 /dev/urandom >"$work/plain.bin"
printf 'line one\r\nline two\x1a\x00end' >"$work/text.bin"
for alg in sha1 md5 ripemd160; do
  for f in plain.bin text.bin; do
    want=$(openssl dgst -"$alg" -r "$work/$f" | cut -d' ' -f1)
    got=$(win hash -a "$alg" "$f" | cut -d' ' -f1 | tr 'A-F' 'a-f')
    check "hash $alg $f" test "$got" = "$want"
  done
done
check "hash --text as the Linux tool" test "$(win hash -a md2 --text 'Grüße')" = "$("$lin" hash -a md2 --text 'Grüße')"
check "hash of standard input" test "$(cd "$work" && wine 'C:\ovtool\orvane.exe' hash - <plain.bin | tr -d '\r' | cut -d' ' -f1 | tr 'A-F' 'a-f')" = "$(sha1sum <"$work/plain.bin" | cut -d' ' -f1)"

for row in "rijndael-cbc-256 sha1 salt-of-16-chars" "des3-cbc md5 8charsal" "rc4 none ''" "serpent-cfb-128 ripemd160 0123456789abcdef" "blowfish-ofb sha1 ''"; do
  read -r cipher digest salt <<<"$row"
  [ "$salt" = "''" ] && salt=""
  args=(-c "$cipher" -d "$digest" --salt "$salt" --pass "pass:pässwörd")
  check "encrypt $cipher" win -q encrypt "${args[@]}" plain.bin "win-$cipher.ov"
  "$lin" -q encrypt "${args[@]}" "$work/plain.bin" "$work/lin-$cipher.ov"
  check "encrypt $cipher: the Linux tool's bytes" cmp "$work/win-$cipher.ov" "$work/lin-$cipher.ov"
  check "decrypt $cipher of the Linux file" win -q decrypt "${args[@]}" "lin-$cipher.ov" "win-$cipher.out"
  check "decrypt $cipher: the plain bytes" cmp "$work/win-$cipher.out" "$work/plain.bin"
  "$lin" -q decrypt "${args[@]}" "$work/win-$cipher.ov" "$work/lin-$cipher.out"
  check "the Linux tool decrypts the Windows file ($cipher)" cmp "$work/lin-$cipher.out" "$work/plain.bin"
done
rc=0
win -q decrypt -c rijndael-cbc-256 --salt salt-of-16-chars --pass pass:wrong win-rijndael-cbc-256.ov wrong.out \
  >/dev/null 2>"$ov_tmp/wrong.err" || rc=$?
check "a wrong pass phrase: exit status 1" test "$rc" -eq 1
check "a wrong pass phrase: the library's code on standard error" grep -q "0xC205020D" "$ov_tmp/wrong.err"
check "a wrong pass phrase: no output file" test ! -e "$work/wrong.out"
rc=0
win -q encrypt plain.bin nopass.ov </dev/null >/dev/null 2>&1 || rc=$?
check "no pass phrase and no terminal: usage error" test "$rc" -eq 2

check "keygen rsa" win -q keygen rsa --bits 1024 -o rsa.pem --pubout rsa.pub
check "keygen rsa: openssl checks the key" openssl rsa -in "$work/rsa.pem" -check -noout -out /dev/null
check "keygen rsa: the public key is the private key's" \
  test "$(openssl rsa -in "$work/rsa.pem" -RSAPublicKey_out 2>/dev/null)" = "$(tr -d '\r' <"$work/rsa.pub")"
check "keygen rsa: the Linux tool reads it" "$lin" key show "$work/rsa.pem" >/dev/null
check "keygen dsa (DER)" win -q keygen dsa --bits 1024 -f der -o dsa.der
check "keygen dsa: openssl reads it" openssl dsa -inform DER -in "$work/dsa.der" -noout 2>/dev/null
check "keygen dh" win -q keygen dh --bits 512 -o dh.txt
check "keygen dh: the Linux tool's form" grep -q "^prime = [0-9A-F]*" "$work/dh.txt"

# Registered: the classes come by ProgID from the registry.
(cd "$tool_dir" && wine regsvr32 /s 'C:\ovtool\OrvaneLib.dll') >/dev/null 2>&1
rm -f "$tool_dir/orvane.exe.local"
mkdir -p "$ov_drive/elsewhere"
mv "$tool_dir/orvane.exe" "$ov_drive/elsewhere/"
got=$( (cd "$work" && wine 'C:\elsewhere\orvane.exe' hash -a sha1 plain.bin) | tr -d '\r' | cut -d' ' -f1 | tr 'A-F' 'a-f')
check "registered: created by ProgID, away from the DLL" test "$got" = "$(sha1sum <"$work/plain.bin" | cut -d' ' -f1)"

echo "OV-SUITE orvane.exe passed=$ov_passed failed=$ov_failed"
[ "$ov_failed" -eq 0 ] && [ "$ov_passed" -gt 0 ]
