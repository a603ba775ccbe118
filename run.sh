#!/usr/bin/env bash
# Installs what the programs need, builds them (Release) and starts the
# desktop program; arguments are passed on to it. Without a display it
# installs a virtual X server (the "display" group of tools/packages.txt)
# and says how to start the program under it.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh run build
tools/build.sh run
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "Aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY n'est défini)." >&2
  tools/setup.sh display >&2
  echo "Lancez le programme depuis une session graphique, ou sous un serveur X virtuel :" >&2
  echo "  xvfb-run -a -s '-screen 0 1280x1024x24' ./run.sh" >&2
  exit 1
fi
exec build/bin/veloximag "$@"
