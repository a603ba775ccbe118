#!/usr/bin/env bash
# Checks the files of the two packages, each installed into a root of its
# own (CLI_ROOT and DESKTOP_ROOT are the install prefixes, /usr in a
# package), and runs the installed programs: the versions, a conversion,
# the desktop program's help; checks the desktop entry, the icons, the
# AppStream metainfo and that the command-line package needs no Qt.
#
#   tests/install/check-files.sh CLI_ROOT DESKTOP_ROOT SOURCE_DIR
set -euo pipefail
cli=$1
desk=$2
src=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files of each package.
for f in bin/veloximag-cli; do [ -x "$cli/$f" ] || fail "missing $f"; done
for f in bin/veloximag share/applications/org.example.veloximag.desktop \
         share/metainfo/org.example.veloximag.metainfo.xml share/man/man1/veloximag.1.gz \
         share/icons/hicolor/scalable/apps/veloximag.svg share/doc/veloximag/aide/index.html \
         share/doc/veloximag/art/open.svg; do
  [ -e "$desk/$f" ] || fail "missing $f"
done
for size in 48 128 256; do
  png=$desk/share/icons/hicolor/${size}x${size}/apps/veloximag.png
  [ -s "$png" ] || fail "missing $size x $size icon"
  # PNG signature, then the IHDR width and height.
  head -c 24 "$png" | od -An -tx1 | tr -d ' \n' | grep -q "^89504e470d0a1a0a0000000d49484452" || fail "not a PNG: $png"
  dims=$(head -c 24 "$png" | tail -c 8 | od -An -tx1 | tr -d ' \n')
  [ "$dims" = "$(printf '%08x%08x' "$size" "$size")" ] || fail "icon $size is $dims"
done
# The CLI's man page and completion come with the CLI's package when the
# sources have them.
for page in "$src"/resources/cli/*.1; do
  [ -e "$page" ] || continue
  [ -e "$cli/share/man/man1/$(basename "$page").gz" ] || fail "missing man page $(basename "$page")"
done
if ls "$src"/resources/cli/*.bash "$src"/resources/cli/*completion* >/dev/null 2>&1; then
  [ -e "$cli/share/bash-completion/completions/veloximag-cli" ] || fail "missing bash completion"
fi
# Nothing of one package in the other.
[ ! -e "$cli/bin/veloximag" ] || fail "the desktop program in the CLI package"
[ ! -e "$desk/bin/veloximag-cli" ] || fail "the CLI in the desktop package"

# The command-line package does not need Qt.
if readelf -d "$cli/bin/veloximag-cli" | grep NEEDED | grep -qi qt; then fail "veloximag-cli links Qt"; fi

# One version for both programs.
[ "$("$cli/bin/veloximag-cli" --version)" = "veloximag-cli 1.2.0" ] || fail "CLI version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$desk/bin/veloximag" --version)" = "veloximag 1.2.0" ] \
  || fail "desktop version"
QT_QPA_PLATFORM=offscreen "$desk/bin/veloximag" --help | grep -q "^Utilisation : veloximag" || fail "desktop --help"

# A conversion with the installed CLI: a JPEG with the resolution stamped.
"$cli/bin/veloximag-cli" convert --reduction 50 --dpi 300 "$src/tests/data/pngsuite/basn2c08.png" "$root/out.jpg"
[ "$(head -c 18 "$root/out.jpg" | od -An -tx1 | tr -d ' \n')" = "ffd8ffe000104a46494600010101012c012c" ] \
  || fail "converted file header"

# The installed CLI finds its English catalogue (share/locale) from its own
# place: English for an English locale, French for a French one and
# without any, on a system where only the C locales exist.
[ -s "$cli/share/locale/en/LC_MESSAGES/veloximag-cli.mo" ] || fail "missing the English catalogue"
missing=$root/absent.png
msg=$(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=en_US.UTF-8 "$cli/bin/veloximag-cli" convert "$missing" "$root/x.jpg" 2>&1 || true)
[ "$msg" = "veloximag-cli: Cannot open file $missing: no such file or directory" ] || fail "English message: $msg"
msg=$(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE -u LANG "$cli/bin/veloximag-cli" convert "$missing" "$root/x.jpg" 2>&1 || true)
[ "$msg" = "veloximag-cli: Impossible d'ouvrir le fichier $missing : aucun fichier ou dossier de ce type" ] \
  || fail "French message: $msg"

# The HEIF and JPEG XL libraries are opened when a file needs them, not
# linked: the installed CLI reads both formats, and neither it nor the
# desktop program loads them at start.
"$cli/bin/veloximag-cli" convert "$src/tests/data/heif/alpha.heic" "$root/heic.jpg" || fail "HEIF conversion"
"$cli/bin/veloximag-cli" convert "$src/tests/data/jxl/alpha.jxl" "$root/jxl.jpg" || fail "JPEG XL conversion"
for p in "$cli/bin/veloximag-cli" "$desk/bin/veloximag"; do
  if readelf -d "$p" | grep NEEDED | grep -qE 'heif|jxl'; then fail "$p links the HEIF or JPEG XL library"; fi
done

# The desktop entry.
entry=$desk/share/applications/org.example.veloximag.desktop
for line in 'Exec=veloximag %f' 'Icon=veloximag' 'Categories=Graphics;RasterGraphics;Qt;' 'Name=VELOXIMAG' \
            'Name[fr]=VELOXIMAG' 'GenericName=JPEG Converter' "GenericName[fr]=Convertisseur d'images JPEG"; do
  grep -qxF "$line" "$entry" || fail "desktop entry lacks: $line"
done
for mime in image/jpeg image/png image/heif image/heic image/avif image/webp image/jxl; do
  grep -q "^MimeType=.*$mime;" "$entry" || fail "desktop entry lacks $mime"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
fi

# AppStream: the metainfo file and the installed tree it describes.
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$desk/share/metainfo/org.example.veloximag.metainfo.xml" >/dev/null \
    || fail "metainfo does not validate"
  appstreamcli validate-tree --no-net "$desk" >/dev/null || fail "installed tree does not validate"
elif command -v appstream-util >/dev/null; then
  appstream-util validate-relax --nonet "$desk/share/metainfo/org.example.veloximag.metainfo.xml" >/dev/null \
    || fail "metainfo does not validate"
fi
echo "installed programs and files: ok"
