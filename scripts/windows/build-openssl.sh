#!/usr/bin/env bash
# Builds a static OpenSSL libcrypto for the 64-bit Windows build from
# Debian's own source package, cross-compiled with mingw-w64.
#
# Debian ships no mingw OpenSSL, but its source package is reachable: a
# deb-src entry for the machine's suite is used for the one fetch and then
# dropped again. The legacy provider is built into libcrypto (no-module), so
# MD2, IDEA, Blowfish, CAST5, DES, RC2 and RC4 come from OpenSSL itself.
#
# Usage: build-openssl.sh <work dir>
# Installs into <work dir>/openssl-mingw64 (include/, lib64/ or lib/) and
# does nothing when that install is already complete.
set -euo pipefail
work=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=$work/openssl-mingw64
stamp=$prefix/.complete
if [ -f "$stamp" ]; then
  echo "OpenSSL for mingw64: cached in $prefix"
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
echo "OpenSSL for mingw64: building $(basename "$src")"
build=$work/openssl-build
rm -rf "$build" "$prefix"
mkdir -p "$build"
cd "$build"
# Debian's patches are applied by apt-get source; the Windows target uses
# only upstream's configuration. Tests, the apps and shared objects are not
# needed; the library is linked statically into the component DLL.
"$src/Configure" mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
  no-shared no-module enable-md2 no-tests \
  --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >configure.log
make -s build_libs -j"$(nproc)" >build.log 2>&1 || { tail -40 build.log; exit 1; }
make -s install_dev >install.log 2>&1 || { tail -40 install.log; exit 1; }
touch "$stamp"
echo "OpenSSL for mingw64: installed in $prefix"
