#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one
# is missing (so a prepared machine does not touch the network). With
# arguments, installs those packages instead (the Windows and fuzz builds'
# extra tools).
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev nettle-dev libgcrypt20-dev libcrypt-dev libicu-dev
  python3 python3-dev python3-cryptography python3-pycryptodome mypy
  libcli11-dev tmux
)
if (($#)); then packages=("$@"); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
