#!/usr/bin/env bash
# Proves the Debian packages on a system that has never seen the project:
# builds them (without their test suites, which the other stages run), checks
# their contents and lintian, makes a fresh Debian 12 root with mmdebstrap,
# installs them there with apt so that every dependency comes from the
# archive, and as an ordinary user with no ORVANE_* variable and no
# PYTHONPATH creates every class by ProgID and uses it
# (scripts/clean-system/work.py). Then removes the packages, checks that the
# machine-wide registry store holds none of the library's classes, purges
# them and checks that nothing of theirs is left. Needs root (chroot).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=OV_BUILD_ROOT "$0" "$@"
"$root/scripts/install-deps.sh" debhelper dh-python lintian mmdebstrap
out=${OV_BUILD_ROOT:-$root/build-ci}/clean-system
chroot_dir=$out/root
cleanup() {
  mountpoint -q "$chroot_dir/proc" && umount "$chroot_dir/proc"
  rm -rf "$chroot_dir"
}
trap cleanup EXIT
rm -rf "$out"
mkdir -p "$out/src"
step() { echo "=== clean system: $1 ($((SECONDS - started)) s) ==="; }
started=$SECONDS
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

step "packages"
(cd "$root" && git ls-files -co --exclude-standard | grep -v '^build' | tar -T - -cf -) | tar -xf - -C "$out/src"
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" \
  dpkg-buildpackage -b -us -uc -Pnocheck >"$out/build.log" 2>&1); then
  tail -n 60 "$out/build.log"
  exit 1
fi
debs=("$out"/*.deb)
lint=$(lintian --fail-on error "$out"/*.changes 2>&1) || { echo "$lint"; echo "lintian reports errors" >&2; exit 1; }
grep -v 'root privileges is not recommended' <<<"$lint" || true

# Every package holds exactly these files (directories aside; files in
# /usr/share/doc named without the .gz that debhelper adds to the larger ones).
expected_files() {
  case $1 in
    liborvane1) printf '%s\n' /usr/bin/orvane-regsvr "/usr/lib/$ma/orvane/libOrvaneLib.so" \
      "/usr/lib/$ma/orvane/libovrt.so" /usr/share/doc/liborvane1/README.md \
      /usr/share/doc/liborvane1/changelog /usr/share/doc/liborvane1/copyright \
      /usr/share/man/man1/orvane-regsvr.1.gz ;;
    python3-orvane) printf '%s\n' /usr/lib/python3/dist-packages/orvane/{__init__.py,__init__.pyi,py.typed} \
      /usr/lib/python3/dist-packages/orvane/{_enums.py,_typeinfo.py,_typelib.pyi} \
      "/usr/lib/python3/dist-packages/orvane/_orvane.$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("SOABI"))').so" \
      /usr/share/doc/python3-orvane/README.md /usr/share/doc/python3-orvane/changelog \
      /usr/share/doc/python3-orvane/copyright ;;
    liborvane-dev) printf '%s\n' /usr/include/orvane/OrvaneLib.h /usr/include/orvane/ovplatform.h \
      /usr/include/orvane/ovrt/{api,dispatch,interfaces,registry,typeinfo,typelib,types}.h \
      /usr/share/doc/liborvane-dev/changelog /usr/share/doc/liborvane-dev/copyright \
      /usr/share/orvane/{OrvaneLib.idl,OrvaneLib.tlb,OrvaneLib_i.cpp} ;;
    orvane-tools) printf '%s\n' /usr/bin/orvane /usr/share/man/man1/orvane.1.gz \
      /usr/share/bash-completion/completions/orvane /usr/share/doc/orvane-tools/changelog \
      /usr/share/doc/orvane-tools/copyright ;;
    *) echo "unexpected package $1" >&2; return 1 ;;
  esac
}
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort; }
packages=()
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  packages+=("$package")
  if ! diff <(expected_files "$package" | sort) <(files_of "$deb" | sed 's|^\(/usr/share/doc/.*\)\.gz$|\1|'); then
    echo "$package: the files above differ from what it should hold" >&2
    exit 1
  fi
done
[ "$(printf '%s\n' "${packages[@]}" | sort)" = "$(sed -n 's/^Package: //p' "$root/debian/control" | sort)" ] ||
  { echo "built ${packages[*]}, not every package of debian/control" >&2; exit 1; }

step "fresh Debian 12 root"
# The package lists stay, so that apt inside resolves from the same archive.
mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists bookworm "$chroot_dir" /etc/apt/sources.list.d/debian.sources
mount -t proc proc "$chroot_dir/proc"
in_root() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

step "apt-get install"
mkdir "$chroot_dir/debs"
cp "${debs[@]}" "$chroot_dir/debs/"
# A store named in the administrator's environment does not divert the
# package's registration: this one cannot even be created.
in_root ORVANE_REGISTRY=/nonexistent/registry.sqlite DEBIAN_FRONTEND=noninteractive \
  sh -c 'apt-get install -y -q --no-install-recommends ./debs/*.deb' \
  >"$out/install.log" 2>&1 || { tail -n 40 "$out/install.log"; exit 1; }
store=$chroot_dir/var/lib/orvane/registry.sqlite
[ "$(stat -c %a "$store")" = 644 ] && [ "$(stat -c %a "${store%/*}")" = 755 ] ||
  { echo "the machine store is not 0644 in a 0755 folder" >&2; exit 1; }

step "an ordinary user works with every class"
echo "user:x:1000:1000::/home/user:/bin/sh" >>"$chroot_dir/etc/passwd"
echo "user:x:1000:" >>"$chroot_dir/etc/group"
mkdir -p "$chroot_dir/home/user"
chown 1000:1000 "$chroot_dir/home/user"
cp "$root/scripts/clean-system/work.py" "$chroot_dir/home/user/"
chroot --userspec=1000:1000 "$chroot_dir" /usr/bin/env -i HOME=/home/user PATH=/usr/bin:/bin LANG=C.UTF-8 \
  sh -c 'cd && python3 work.py'
# The command-line tool, as the same user: a digest of standard input.
got=$(printf abc | chroot --userspec=1000:1000 "$chroot_dir" /usr/bin/env -i HOME=/home/user PATH=/usr/bin:/bin \
  LANG=C.UTF-8 orvane hash -a sha1 - | cut -d' ' -f1 | tr 'A-F' 'a-f')
[ "$got" = "$(printf abc | sha1sum | cut -d' ' -f1)" ] || { echo "orvane hash gave '$got'" >&2; exit 1; }
[ ! -e "$chroot_dir/home/user/.local/share/orvane" ] || { echo "look-ups created a user store" >&2; exit 1; }

# What of the library the machine store holds: ProgIDs, classes, the type library.
store_rows() {
  python3 - "$store" <<'EOF'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
def children(name):
    return [r[0] for r in db.execute(
        "SELECT k.name FROM key k JOIN key p ON k.parent = p.id WHERE p.parent = 1 AND p.name = ?", (name,))]
rows = [r[0] for r in db.execute("SELECT name FROM key WHERE parent = 1 AND name LIKE 'Orvane.%'")]
rows += ["CLSID\\" + n for n in children("CLSID")] + ["TypeLib\\" + n for n in children("TypeLib")]
print("\n".join(rows))
EOF
}
[ "$(store_rows | grep -c '^Orvane\.')" -eq 22 ] || { echo "the machine store lacks ProgIDs" >&2; exit 1; }

step "apt-get remove, then purge"
in_root apt-get remove -y -q "${packages[@]}" >"$out/remove.log" 2>&1 || { tail -n 40 "$out/remove.log"; exit 1; }
left=$(store_rows)
[ -z "$left" ] || { echo "the machine store still holds: $left" >&2; exit 1; }
# Only the packages with maintainer scripts are left to purge.
mapfile -t configured < <(in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "rc" { print $2 }')
[ "${#configured[@]}" -gt 0 ] || { echo "nothing left to purge: the store cleanup is not run" >&2; exit 1; }
in_root apt-get purge -y -q "${configured[@]}" >"$out/purge.log" 2>&1 || { tail -n 40 "$out/purge.log"; exit 1; }
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  while read -r file; do
    [ ! -e "$chroot_dir$file" ] || { echo "left after purge: $file" >&2; exit 1; }
  done < <(files_of "$deb")
  status=$(in_root dpkg-query -W -f '${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  case $status in "" | un*) ;; *) echo "$package is still on the system: $status" >&2; exit 1 ;; esac
done
[ ! -e "$chroot_dir/var/lib/orvane" ] || { echo "left after purge: /var/lib/orvane" >&2; exit 1; }
step "passed"
