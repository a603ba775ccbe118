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

cmake --install "$build" --prefix "$root/cli" --component cli >/dev/null
cmake --install "$build" --prefix "$root/desktop" --component desktop >/dev/null
"$(dirname "$0")/check-files.sh" "$root/cli" "$root/desktop" "$src"
