#!/usr/bin/env bash
# Checks the Debian packages that tools/package.sh built in DEB_DIR: the
# four packages are there, the binaries are stripped and hardened, the
# dependencies name the libraries opened at run time, the command-line
# package needs no Qt; then installs both packages into a scratch root with
# dpkg --root and runs the installed programs there, and checks each
# package's files (check-files.sh over dpkg -x of each).
#
#   tests/install/check-debs.sh DEB_DIR SOURCE_DIR
set -euo pipefail
debs=$(cd "$1" && pwd)
src=$2
here=$(dirname "$0")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

one() {
  local found=("$debs"/"$1"_*.deb)
  [ -f "${found[0]}" ] || fail "no package $1 in $debs"
  echo "${found[0]}"
}
desk_deb=$(one veloximag)
cli_deb=$(one veloximag-cli)
one veloximag-dbgsym >/dev/null
one veloximag-cli-dbgsym >/dev/null

# Dependencies: the linked libraries (shlibs) and the ones opened with
# dlopen, named by the packaging; no Qt for the command-line package.
for deb in "$desk_deb" "$cli_deb"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libjpeg62-turbo libheif1 libjxl; do
    grep -q "\b$lib" <<<"$depends" || fail "$(basename "$deb") does not depend on $lib: $depends"
  done
done
if dpkg-deb -f "$cli_deb" Depends | grep -qi qt; then fail "veloximag-cli depends on Qt"; fi

# Each package's files, unpacked apart.
dpkg-deb -x "$cli_deb" "$root/cli"
dpkg-deb -x "$desk_deb" "$root/desktop"
# (grep reads all of its input here: with pipefail, grep -q leaving early
# would fail readelf on a broken pipe.)
has() { grep -E "$1" >/dev/null; }
for exe in "$root/cli/usr/bin/veloximag-cli" "$root/desktop/usr/bin/veloximag"; do
  # Stripped: no symbol table, no debugging sections (those are in -dbgsym).
  if readelf -S "$exe" | has '\.symtab|\.debug_'; then fail "$exe is not stripped"; fi
  # Hardened: position independent, read-only relocations bound at start,
  # stack protector and fortified functions.
  readelf -h "$exe" | has 'Type: *DYN' || fail "$exe is not position independent"
  readelf -l "$exe" | has GNU_RELRO || fail "$exe has no RELRO"
  readelf -d "$exe" | has BIND_NOW || fail "$exe is not bound at start (BIND_NOW)"
  readelf --dyn-syms -W "$exe" | has __stack_chk_fail || fail "$exe has no stack protector"
  readelf --dyn-syms -W "$exe" | has '__[a-z]+_chk@' || fail "$exe uses no fortified function"
done
"$here/check-files.sh" "$root/cli/usr" "$root/desktop/usr" "$src"
# The system's presets, a configuration file of the command-line package.
[ -f "$root/cli/etc/xdg/veloximag/presets.ini" ] || fail "veloximag-cli lacks /etc/xdg/veloximag/presets.ini"
dpkg-deb --ctrl-tarfile "$cli_deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/xdg/veloximag/presets.ini ||
  fail "presets.ini is not a configuration file of veloximag-cli"

# Both packages installed with dpkg into a root of their own: the programs
# run from there (with this system's libraries, which the dependencies name).
inst=$root/installed
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates"
touch "$inst/var/lib/dpkg/status"
dpkg --root="$inst" --log=/dev/null --force-depends -i "$cli_deb" "$desk_deb" >/dev/null 2>&1 ||
  fail "dpkg --root could not install the packages"
dpkg --root="$inst" -s veloximag veloximag-cli | grep -c '^Status: install ok installed' | grep -qx 2 ||
  fail "dpkg does not list both packages as installed"
"$inst/usr/bin/veloximag-cli" --version | grep -qx "veloximag-cli $(dpkg-deb -f "$cli_deb" Version)" ||
  fail "installed CLI version"
"$inst/usr/bin/veloximag-cli" convert "$src/tests/data/pngsuite/basn2c08.png" "$root/out.jpg"
[ "$(head -c 3 "$root/out.jpg" | od -An -tx1 | tr -d ' \n')" = ffd8ff ] || fail "installed CLI conversion"
QT_QPA_PLATFORM=offscreen "$inst/usr/bin/veloximag" --help | grep -q "^Utilisation : veloximag" ||
  fail "installed desktop program's help"
# What apt would install to satisfy both packages' dependencies here.
if command -v apt-get >/dev/null; then
  apt-get install -s -qq "$cli_deb" "$desk_deb" >"$root/apt.log" 2>&1 || {
    cat "$root/apt.log" >&2
    fail "apt cannot satisfy the packages' dependencies"
  }
fi
echo "Debian packages: ok"
