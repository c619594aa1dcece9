#!/usr/bin/env bash
# The command-line tool's part of the demo: a digest, a file encrypted and
# decrypted, a key pair and a certificate that openssl reads.
# Usage: demo-tool.sh <orvane> <scratch folder>
set -euo pipefail
tool=$1
work=$2/tool-demo
mkdir -p "$work"
cd "$work"
orvane() { "$tool" "$@"; }
show() {
  printf '\n$ %s\n' "$*"
  "$@"
}
echo
echo "=== orvane, the command-line tool ==="
show orvane --version
printf 'The quick brown fox jumps over the lazy dog' >fox.txt
show orvane hash -a sha1 fox.txt
show orvane hash -a md5 --text "abc" --utf8
head -c 300000 /dev/urandom >report.bin
export DEMO_PASS="correct horse battery staple"
show orvane encrypt -c serpent-cbc-256 -d sha1 --pass env:DEMO_PASS report.bin report.bin.ov
show ls -l report.bin report.bin.ov
show orvane decrypt -c serpent-cbc-256 -d sha1 --pass env:DEMO_PASS report.bin.ov report.back
show cmp report.bin report.back
echo "(identical)"
printf '\n$ %s\n' "orvane decrypt -c serpent-cbc-256 --pass pass:wrong report.bin.ov nothing   # refused, nothing written"
orvane decrypt -c serpent-cbc-256 --pass pass:wrong report.bin.ov nothing || echo "exit status $?"
show test ! -e nothing
show orvane keygen rsa --bits 2048 -o demo.key
show orvane cert new -s "CN=Demo,O=OrvaneLib" -k demo.key --days 30 -e basicConstraints=CA:TRUE -o demo.pem
show openssl x509 -in demo.pem -noout -subject -issuer -dates
show orvane cert verify demo.pem --issuer demo.pem
show orvane random 16 --hex
show orvane wipe report.bin report.back
