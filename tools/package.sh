#!/usr/bin/env bash
# Builds the two Debian packages into build/ (veloximag_VERSION_ARCH.deb, the
# desktop program, and veloximag-cli_VERSION_ARCH.deb, the command-line
# companion without Qt), unpacks them into a scratch root with dpkg -x and
# runs the unpacked programs.
#
#   tools/package.sh          build, package, check
#   sudo apt install ./build/veloximag-cli_*.deb ./build/veloximag_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/veloximag ] && [ -x build/bin/veloximag-cli ] || tools/build.sh run
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
(cd build && cpack -G DEB >/dev/null)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in build/veloximag-cli_*.deb build/veloximag_*.deb; do
  echo "$deb:"
  dpkg-deb -f "$deb" Package Version Depends | sed 's/^/  /'
  dpkg -x "$deb" "$root"
done
if dpkg-deb -f build/veloximag-cli_*.deb Depends | grep -qi qt; then
  echo "veloximag-cli depends on Qt" >&2
  exit 1
fi
"$root/usr/bin/veloximag-cli" --version
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/veloximag" --version
"$root/usr/bin/veloximag-cli" convert tests/data/pngsuite/basn2c08.png "$root/out.jpg"
"$root/usr/bin/veloximag-cli" info "$root/out.jpg" | head -3
appstreamcli validate-tree --no-net "$root/usr" >/dev/null && echo "AppStream: ok"
