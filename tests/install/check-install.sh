#!/usr/bin/env bash
# Installs the two packages' files into scratch roots with cmake --install
# (one root per package, as dpkg -x of each .deb gives) and checks them
# (check-files.sh).
#
#   tests/install/check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# Under DESTDIR, so that files installed to absolute places (the system's
# presets under /etc) stay in the scratch root too.
DESTDIR=$root/cli cmake --install "$build" --prefix /usr --component cli >/dev/null
DESTDIR=$root/desktop cmake --install "$build" --prefix /usr --component desktop >/dev/null
"$(dirname "$0")/check-files.sh" "$root/cli/usr" "$root/desktop/usr" "$src"
