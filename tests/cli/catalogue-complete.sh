#!/bin/sh
# The English catalogue against the texts the sources mark (po/extract.sh):
# every text has a translation that is not empty nor fuzzy, the
# translations keep their texts' %s, and the catalogue holds no text the
# sources no longer have.
set -eu
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
po/extract.sh > "$tmp/template.pot"
status=0
# A text of the sources without its translation (missing or empty).
msgcmp po/en.po "$tmp/template.pot" || status=1
# A translation of a text the sources do not have.
msgcmp --use-untranslated "$tmp/template.pot" po/en.po || status=1
fuzzy=$(msgattrib --only-fuzzy --no-obsolete po/en.po)
if [ -n "$fuzzy" ]; then
  echo "fuzzy entries in po/en.po:"; echo "$fuzzy"; status=1
fi
if [ -n "$(msgattrib --only-obsolete po/en.po)" ]; then
  echo "obsolete entries in po/en.po"; status=1
fi
msgfmt --check -o /dev/null po/en.po || status=1
exit $status
