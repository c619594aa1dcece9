#!/usr/bin/env bash
# Builds a static OpenSSL libcrypto for the 64-bit or the 32-bit Windows
# build from Debian's own source package, cross-compiled with mingw-w64.
#
# Debian ships no mingw OpenSSL, but its source package is reachable: a
# deb-src entry for the machine's suite is used for the one fetch and then
# dropped again. The legacy provider is built into libcrypto (no-module), so
# MD2, IDEA, Blowfish, CAST5, DES, RC2 and RC4 come from OpenSSL itself.
#
# Usage: build-openssl.sh <work dir> [64|32]   (OV_JOBS: parallel jobs, default all cores)
# Installs into <work dir>/openssl-mingw64 or openssl-mingw32 (include/,
# lib/) and does nothing when that install is already complete. Both share
# the one source tree in <work dir>/openssl-src.
set -euo pipefail
work=$(mkdir -p "$1" && cd "$1" && pwd)
bits=${2:-64}
case "$bits" in
  64) target=mingw64 cross=x86_64-w64-mingw32- ;;
  32) target=mingw cross=i686-w64-mingw32- ;;
  *) echo "build-openssl.sh: architecture must be 64 or 32, not $bits" >&2; exit 2 ;;
esac
name="OpenSSL for mingw$bits"
prefix=$work/openssl-mingw$bits
stamp=$prefix/.complete
if [ -f "$stamp" ]; then
  echo "$name: cached in $prefix"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

src_root=$work/openssl-src
if ! ls -d "$src_root"/openssl-*/Configure >/dev/null 2>&1; then
  . /etc/os-release
  suite=${VERSION_CODENAME:?no suite in /etc/os-release}
  # A private source list, so that the machine's own apt configuration is
  # never edited; the normal update afterwards drops its index again.
  apt_dir=$(mktemp -d)
  trap 'rm -rf "$apt_dir"' EXIT
  cat >"$apt_dir/openssl-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir" -o "APT::Get::List-Cleanup=0")
  $SUDO apt-get "${apt_opts[@]}" update -qq
  rm -rf "$src_root" && mkdir -p "$src_root"
  (cd "$src_root" && apt-get "${apt_opts[@]}" source -qq openssl)
  rm -rf "$apt_dir"
  trap - EXIT
  # Drop the source index again with a plain update of the normal lists.
  $SUDO apt-get update -qq
fi
src=$(dirname "$(ls -d "$src_root"/openssl-*/Configure | head -1)")
# Debian's pic.patch makes the 32-bit x86 assembly position-independent the
# ELF way (_GLOBAL_OFFSET_TABLE_, @PLT), which the 32-bit Windows object
# format cannot represent; the Windows builds take upstream's assembly. The
# patch touches no x86-64 code.
if [ -f "$src/debian/patches/pic.patch" ] && [ ! -f "$src/.ov-pic-reverted" ]; then
  (cd "$src" && patch -R -p1 -s <debian/patches/pic.patch)
  touch "$src/.ov-pic-reverted"
fi
echo "$name: building $(basename "$src")"
build=$work/openssl-build$bits
rm -rf "$build" "$prefix"
mkdir -p "$build"
cd "$build"
# Debian's patches are applied by apt-get source; the Windows target uses
# only upstream's configuration. Tests, the apps and shared objects are not
# needed; the library is linked statically into the component DLL.
"$src/Configure" "$target" --cross-compile-prefix="$cross" \
  no-shared no-module enable-md2 no-tests \
  --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >configure.log
make -s build_libs -j"${OV_JOBS:-$(nproc)}" >build.log 2>&1 || { tail -40 build.log; exit 1; }
make -s install_dev >install.log 2>&1 || { tail -40 install.log; exit 1; }
touch "$stamp"
echo "$name: installed in $prefix"
