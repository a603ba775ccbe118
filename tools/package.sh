#!/usr/bin/env bash
# Builds the Debian packages by the distribution's rules (debian/): the
# desktop program veloximag, the command-line companion veloximag-cli
# (without Qt), and their -dbgsym packages, with the distribution's
# hardening flags. Then checks them with lintian (no error, no warning
# allowed) and installs them into a scratch root (tests/install/check-debs.sh).
#
#   tools/package.sh          the packages land in build/debian/
#   sudo apt install ./build/debian/veloximag-cli_*.deb ./build/debian/veloximag_*.deb
#
# dpkg-buildpackage writes beside the source folder, so the build runs in a
# copy of the tracked files under build/debian/src, never in the clone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
out=$PWD/build/debian
# Every package of the build group is a build dependency of the packages
# (build-essential is implied; pkg-config is pkgconf's old name).
missing=$(awk '/^\[/ { g = $0; next } g == "[build]" && NF && !/^#/ { print $1 }' tools/packages.txt |
  grep -vx 'build-essential' | sed 's/^pkg-config$/pkgconf/' |
  while read -r p; do grep -q "^ $p\b" debian/control || echo "$p"; done)
if [ -n "$missing" ]; then
  echo "package.sh: add to Build-Depends in debian/control:" $missing >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out/src"
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files git knows or would add (nothing it ignores: no build folder).
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    xargs -0 cp -P --parents -t "$out/src"
else
  # Without git: everything but the build folders.
  find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .git ! -name fuzz-work -exec cp -a -t "$out/src" {} +
fi
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed, see $out/build.log" >&2
  exit 1
}
rm -rf "$out/src"
ls "$out"/*.deb
# Warnings and errors fail; informational tags are shown only.
lintian --fail-on error,warning "$out"/*.changes
tests/install/check-debs.sh "$out" "$PWD"
