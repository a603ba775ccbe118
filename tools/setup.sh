#!/usr/bin/env bash
# Installs the Debian packages of the groups named in tools/packages.txt
# (run, build, test, display; the first three when none is named), only
# those missing, so a second run is quick.
set -euo pipefail
cd "$(dirname "$0")/.."
groups=("$@")
((${#groups[@]})) || groups=(run build test)
mapfile -t wanted < <(awk -v want=" ${groups[*]} " '
  /^[[:space:]]*#/ || NF == 0 { next }
  /^\[.*\]$/ { g = substr($0, 2, length($0) - 2); next }
  index(want, " " g " ") { print $1 }' tools/packages.txt)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installation des paquets manquants : ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
