#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
tools/build.sh
if [ -x build/bin/veloximag ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    echo "Aucun affichage graphique (DISPLAY n'est pas défini)." >&2
    echo "Lancez le programme depuis une session graphique, ou sous un serveur X virtuel :" >&2
    echo "  xvfb-run ./run.sh" >&2
    exit 1
  fi
  exec build/bin/veloximag "$@"
fi
exec build/bin/veloximag-cli --help
