#!/usr/bin/env bash
# Installs what the programs need, builds them (Release) and starts the
# desktop program; arguments are passed on to it.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "Aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY n'est défini)." >&2
  echo "Lancez le programme depuis une session graphique, ou sous un serveur X virtuel :" >&2
  echo "  xvfb-run ./run.sh" >&2
  exit 1
fi
tools/setup.sh run build
tools/build.sh run
exec build/bin/veloximag "$@"
