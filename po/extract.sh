#!/bin/sh
# Writes to standard output the template of the command line's catalogue:
# every text of the Qt-free sources marked Tr("..."), TrFormat("...", ...)
# or VX_N("..."), sorted, without source positions (so that moving code
# does not change it).
#
#   po/extract.sh > /tmp/veloximag-cli.pot
set -eu
cd "$(dirname "$0")/.."
find src/platform src/formats src/convert src/cli -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
  xgettext --files-from=- --language=C++ --from-code=UTF-8 -k -kTr:1 -kTrFormat:1 -kVX_N:1 \
    --no-location --sort-output --no-wrap --package-name=veloximag-cli -o -
