#!/usr/bin/env python3
"""Draws the program's artwork as SVG files under resources/art/ and writes
the resource list resources/veloximag.qrc (artwork and help pages).

Run from anywhere: python3 tools/make_artwork.py
"""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ART = os.path.join(ROOT, "resources", "art")
HELP = os.path.join(ROOT, "resources", "help")

INK = "#3b3328"       # glyph outlines
BLUE = "#2f6db5"
GREEN = "#3c8d3c"
RED = "#c0392b"
ORANGE = "#e0901e"
YELLOW = "#f2c641"
PAPER = "#fffdf7"
FONT = "Liberation Sans, Arial, sans-serif"


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'<defs>{defs}</defs>\n{body}\n</svg>\n')


TILE_DEFS = ('<linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">'
             '<stop offset="0" stop-color="#fdfaf2"/><stop offset="1" stop-color="#d8cdb8"/></linearGradient>')


def icon(glyph):
    """A 32 x 32 button: a light rounded tile with the glyph on it."""
    tile = ('<rect x="1.5" y="1.5" width="29" height="29" rx="6" fill="url(#tile)" stroke="#2b261f" stroke-width="1"/>'
            '<rect x="2.5" y="2.5" width="27" height="13" rx="5" fill="#ffffff" opacity="0.35"/>')
    return svg(32, 32, tile + glyph, TILE_DEFS)


def picture_frame(x, y, w, h, stroke=INK):
    """A small framed landscape: sky, sun, a hill."""
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="#bfe0f5" stroke="{stroke}" stroke-width="1.2"/>'
            f'<circle cx="{x + w * 0.72}" cy="{y + h * 0.32}" r="{h * 0.14}" fill="{YELLOW}"/>'
            f'<path d="M{x + 0.6} {y + h - 0.6} L{x + w * 0.38} {y + h * 0.45} L{x + w * 0.62} {y + h * 0.75} '
            f'L{x + w * 0.78} {y + h * 0.58} L{x + w - 0.6} {y + h - 0.6} Z" fill="{GREEN}"/>')


ICONS = {
    # Ouvrir: an open folder.
    "open": '<path d="M6 10 h7 l2 2 h10 v3 H6 Z" fill="#d9a441" stroke="%s" stroke-width="1.2" stroke-linejoin="round"/>'
            '<path d="M6 24 L9 15 H27 L24 24 Z" fill="%s" stroke="%s" stroke-width="1.2" stroke-linejoin="round"/>'
            % (INK, YELLOW, INK),
    # Sélectionner (batch destination): a folder receiving an arrow.
    "destination": '<path d="M5 11 h7 l2 2 h11 v12 H5 Z" fill="%s" stroke="%s" stroke-width="1.2" stroke-linejoin="round"/>'
                   '<path d="M12 5 h5 v5 h4 l-6.5 7 l-6.5 -7 h4 Z" fill="%s" stroke="%s" stroke-width="1" '
                   'stroke-linejoin="round"/>' % (YELLOW, INK, GREEN, INK),
    # Convertir: a picture turned into a JPEG (arrow).
    "convert": picture_frame(5, 6, 15, 12) +
               '<path d="M12 21 h8 v-3 l6 5 l-6 5 v-3 h-8 Z" fill="%s" stroke="%s" stroke-width="1" stroke-linejoin="round"/>'
               % (GREEN, INK),
    # Enregistrer: a floppy disk.
    "save": '<path d="M6 6 H23 L26 9 V26 H6 Z" fill="%s" stroke="%s" stroke-width="1.2" stroke-linejoin="round"/>'
            '<rect x="10" y="6.6" width="11" height="7" fill="#e8eef6" stroke="%s" stroke-width="0.8"/>'
            '<rect x="17.5" y="7.6" width="2.4" height="5" fill="%s"/>'
            '<rect x="9" y="17" width="14" height="8.4" rx="1" fill="%s" stroke="%s" stroke-width="0.8"/>'
            % (BLUE, INK, INK, INK, PAPER, INK),
    # Informer: the information sign.
    "inform": '<circle cx="16" cy="16" r="10" fill="%s" stroke="%s" stroke-width="1.2"/>'
              '<circle cx="16" cy="10.6" r="1.8" fill="#ffffff"/>'
              '<rect x="14.4" y="13.6" width="3.2" height="8.6" rx="1" fill="#ffffff"/>' % (BLUE, INK),
    # Multiplier: a stack of pictures.
    "multiply": '<rect x="12" y="5" width="14" height="11" fill="%s" stroke="%s" stroke-width="1"/>' % (PAPER, INK) +
                '<rect x="9" y="9" width="14" height="11" fill="%s" stroke="%s" stroke-width="1"/>' % (PAPER, INK) +
                picture_frame(6, 13, 14, 11),
    # Aide: the question sign.
    "help": '<circle cx="16" cy="16" r="10" fill="%s" stroke="%s" stroke-width="1.2"/>'
            '<text x="16" y="21.5" font-family="%s" font-size="16" font-weight="bold" fill="#ffffff" '
            'text-anchor="middle">?</text>' % (ORANGE, INK, FONT),
    # A propos: a star.
    "about": '<path d="M16 5 L19 12.3 L26.8 12.8 L20.8 17.8 L22.8 25.4 L16 21.2 L9.2 25.4 L11.2 17.8 L5.2 12.8 '
             'L13 12.3 Z" fill="%s" stroke="%s" stroke-width="1.2" stroke-linejoin="round"/>' % (YELLOW, INK),
    # Quitter: the power sign.
    "quit": '<circle cx="16" cy="16" r="10.5" fill="%s" stroke="%s" stroke-width="1.2"/>'
            '<path d="M12.2 11.8 A6 6 0 1 0 19.8 11.8" fill="none" stroke="#ffffff" stroke-width="2.4" '
            'stroke-linecap="round"/>'
            '<line x1="16" y1="8.6" x2="16" y2="15.6" stroke="#ffffff" stroke-width="2.4" stroke-linecap="round"/>'
            % (RED, INK),
    # Effacer: an eraser.
    "erase": '<path d="M6 20 L15 9 L26 18 L20 25 H11 Z" fill="#f09aa6" stroke="%s" stroke-width="1.2" '
             'stroke-linejoin="round"/>'
             '<path d="M6 20 L11 25 H20 L22.6 21.9 L11.4 13.2 Z" fill="#ffffff" stroke="%s" stroke-width="1.2" '
             'stroke-linejoin="round"/>'
             '<line x1="20" y1="26.5" x2="27" y2="26.5" stroke="%s" stroke-width="1.2"/>' % (INK, INK, INK),
    # Restaurer: three sliders back to their places.
    "restore": ''.join(
        '<line x1="7" y1="%d" x2="25" y2="%d" stroke="%s" stroke-width="1.6" stroke-linecap="round"/>'
        '<rect x="%d" y="%d" width="4" height="6" rx="1" fill="%s" stroke="%s" stroke-width="1"/>'
        % (y, y, INK, x, y - 3, BLUE, INK) for y, x in ((10, 17), (16, 9), (22, 14))),
    # Couper: scissors.
    "cut": '<line x1="11" y1="6" x2="20" y2="20" stroke="%s" stroke-width="2" stroke-linecap="round"/>'
           '<line x1="21" y1="6" x2="12" y2="20" stroke="%s" stroke-width="2" stroke-linecap="round"/>'
           '<circle cx="10.5" cy="22.5" r="3.6" fill="none" stroke="%s" stroke-width="2"/>'
           '<circle cx="21.5" cy="22.5" r="3.6" fill="none" stroke="%s" stroke-width="2"/>'
           '<circle cx="16" cy="13.5" r="1" fill="%s"/>' % ("#6b7480", "#6b7480", RED, RED, INK),
    # Copier: two pages.
    "copy": '<path d="M7 5 H16 L19 8 V21 H7 Z" fill="%s" stroke="%s" stroke-width="1.1" stroke-linejoin="round"/>'
            '<path d="M13 11 H22 L25 14 V27 H13 Z" fill="%s" stroke="%s" stroke-width="1.1" stroke-linejoin="round"/>'
            '<line x1="15.5" y1="17" x2="22.5" y2="17" stroke="%s" stroke-width="1"/>'
            '<line x1="15.5" y1="20" x2="22.5" y2="20" stroke="%s" stroke-width="1"/>'
            '<line x1="15.5" y1="23" x2="20.5" y2="23" stroke="%s" stroke-width="1"/>'
            % (PAPER, INK, PAPER, INK, BLUE, BLUE, BLUE),
    # Coller: a clipboard with a page.
    "paste": '<rect x="7" y="7" width="18" height="20" rx="2" fill="#b07a3c" stroke="%s" stroke-width="1.1"/>'
             '<rect x="10" y="10" width="12" height="14.5" fill="%s" stroke="%s" stroke-width="0.8"/>'
             '<rect x="12" y="5" width="8" height="4.5" rx="1" fill="#c9ced6" stroke="%s" stroke-width="1"/>'
             '<line x1="12" y1="15" x2="20" y2="15" stroke="%s" stroke-width="1"/>'
             '<line x1="12" y1="18" x2="20" y2="18" stroke="%s" stroke-width="1"/>'
             '<line x1="12" y1="21" x2="17" y2="21" stroke="%s" stroke-width="1"/>'
             % (INK, PAPER, INK, INK, BLUE, BLUE, BLUE),
    # Imprimer: a printer.
    "print": '<rect x="10" y="5" width="12" height="7" fill="%s" stroke="%s" stroke-width="1"/>'
             '<rect x="5" y="11" width="22" height="10" rx="2" fill="#8c939c" stroke="%s" stroke-width="1.2"/>'
             '<circle cx="23.5" cy="14.5" r="1" fill="%s"/>'
             '<rect x="9" y="18" width="14" height="9" fill="%s" stroke="%s" stroke-width="1"/>'
             '<line x1="11" y1="21.5" x2="21" y2="21.5" stroke="%s" stroke-width="1"/>'
             '<line x1="11" y1="24" x2="18" y2="24" stroke="%s" stroke-width="1"/>'
             % (PAPER, INK, INK, GREEN, PAPER, INK, BLUE, BLUE),
    # Récupérer: the left picture brought over into the right pane.
    "recover": picture_frame(4, 6, 11, 9) +
               '<rect x="17" y="17" width="11" height="9" fill="none" stroke="%s" stroke-width="1.2" '
               'stroke-dasharray="2 1.5"/>'
               '<path d="M8 18 v3 h5 v-2.5 l4.5 4 l-4.5 4 v-2.5 h-7 v-6 Z" fill="%s" stroke="%s" stroke-width="0.9" '
               'stroke-linejoin="round"/>' % (INK, GREEN, INK),
}


def badge(w, h, label, color, opacity=1.0):
    """A file-type badge: a page with a folded corner and a coloured band."""
    s = w / 32.0
    body = (f'<g opacity="{opacity}" transform="scale({s})">'
            f'<path d="M6 2 H20 L27 9 V30 H6 Z" fill="{PAPER}" stroke="#2b261f" stroke-width="1" '
            f'stroke-linejoin="round"/>'
            f'<path d="M20 2 V9 H27" fill="#e4dccb" stroke="#2b261f" stroke-width="1" stroke-linejoin="round"/>'
            f'<rect x="3" y="15" width="21" height="10" rx="1.5" fill="{color}" stroke="#2b261f" stroke-width="0.8"/>'
            f'<text x="13.5" y="23" font-family="{FONT}" font-size="8" font-weight="bold" fill="#ffffff" '
            f'text-anchor="middle">{label}</text></g>')
    return body


BADGES = {
    "bmp": ("BMP", "#2f6db5"),
    "gif": ("GIF", "#8e44ad"),
    "png": ("PNG", "#3c8d3c"),
    "tif": ("TIF", "#c0392b"),
    "pcx": ("PCX", "#d35400"),
    "psd": ("PSD", "#16708a"),
}


def title(w, h, size, subtitle):
    defs = ('<linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#fffbe6"/><stop offset="0.55" stop-color="#f5d77a"/>'
            '<stop offset="1" stop-color="#c99a2e"/></linearGradient>')
    base = h * (0.62 if subtitle else 0.74)
    body = (f'<text x="{w / 2 + 1.5}" y="{base + 2}" font-family="{FONT}" font-size="{size}" font-weight="bold" '
            f'letter-spacing="{size * 0.08}" fill="#1f1c15" opacity="0.55" text-anchor="middle">VELOXIMAG</text>'
            f'<text x="{w / 2}" y="{base}" font-family="{FONT}" font-size="{size}" font-weight="bold" '
            f'letter-spacing="{size * 0.08}" fill="url(#gold)" stroke="#5a4514" stroke-width="0.8" '
            f'text-anchor="middle">VELOXIMAG</text>')
    if subtitle:
        body += (f'<text x="{w / 2}" y="{h * 0.9}" font-family="{FONT}" font-size="{size * 0.26}" '
                 f'fill="#fffde8" letter-spacing="1.5" text-anchor="middle">{subtitle}</text>')
    return svg(w, h, body, defs)


def bar(w, h, fade_to_left):
    """Three thin rules fading out toward the outer edge of the window."""
    x1, x2 = (1, 0) if fade_to_left else (0, 1)
    defs = (f'<linearGradient id="fade" x1="{x1}" y1="0" x2="{x2}" y2="0">'
            '<stop offset="0" stop-color="#f5d77a" stop-opacity="0.95"/>'
            '<stop offset="1" stop-color="#f5d77a" stop-opacity="0"/></linearGradient>')
    body = ''.join(f'<rect x="0" y="{y}" width="{w}" height="{t}" rx="{t / 2}" fill="url(#fade)"/>'
                   for y, t in ((h / 2 - 7, 1.5), (h / 2 - 1.5, 3), (h / 2 + 5.5, 1.5)))
    return svg(w, h, body, defs)


def about_background():
    body = ''
    for i, (key, (label, color)) in enumerate(list(BADGES.items()) + [("jpg", ("JPG", "#b8860b"))]):
        x = 8 + i * 40
        y = 14 + (i % 2) * 34
        body += f'<g transform="translate({x} {y}) rotate({(-8, 6, -4, 9, -6, 4, -9)[i]} 18 18)">' \
                f'{badge(36, 36, label, color, 0.16)}</g>'
    return svg(289, 105, body)


def app_icon():
    """The program's icon (desktop entry, window icon): a framed landscape on
    the main window's colours, with the JPEG badge's gold band."""
    defs = ('<linearGradient id="back" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#7a7064"/><stop offset="1" stop-color="#4d4d39"/></linearGradient>'
            '<linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#fffbe6"/><stop offset="0.55" stop-color="#f5d77a"/>'
            '<stop offset="1" stop-color="#c99a2e"/></linearGradient>')
    body = ('<rect x="8" y="8" width="240" height="240" rx="40" fill="url(#back)" stroke="#2b261f" stroke-width="4"/>'
            '<rect x="14" y="14" width="228" height="100" rx="34" fill="#ffffff" opacity="0.10"/>'
            '<g transform="translate(40 38)">'
            '<rect x="0" y="0" width="176" height="128" fill="#bfe0f5" stroke="#fffdf7" stroke-width="8"/>'
            f'<circle cx="128" cy="40" r="18" fill="{YELLOW}"/>'
            f'<path d="M4 124 L66 58 L106 98 L132 72 L172 124 Z" fill="{GREEN}"/>'
            '<path d="M4 124 L40 96 L74 124 Z" fill="#2f6b2f"/>'
            '</g>'
            '<rect x="40" y="180" width="176" height="44" rx="8" fill="url(#gold)" stroke="#5a4514" stroke-width="3"/>'
            f'<text x="128" y="215" font-family="{FONT}" font-size="38" font-weight="bold" fill="#3b3328" '
            'letter-spacing="6" text-anchor="middle">JPG</text>')
    return svg(256, 256, body, defs)


def help_pages():
    return sorted(f for f in os.listdir(HELP) if f.endswith(".html") or f.endswith(".css"))


def main():
    os.makedirs(ART, exist_ok=True)
    files = {}
    for name, glyph in ICONS.items():
        files[name] = icon(glyph)
    for key, (label, color) in BADGES.items():
        files["badge-" + key] = svg(32, 32, badge(32, 32, label, color))
    files["badge-jpg-large"] = svg(80, 80, badge(80, 80, "JPG", "#b8860b"))
    files["title"] = title(465, 78, 54, "CONVERTISSEUR D'IMAGES JPEG")
    files["title-small"] = title(306, 53, 40, None)
    files["bar-left"] = bar(177, 33, True)
    files["bar-right"] = bar(177, 33, False)
    files["about-background"] = about_background()
    files["veloximag"] = app_icon()
    for name, text in files.items():
        with open(os.path.join(ART, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    entries = [f"    <file>art/{n}.svg</file>" for n in sorted(files)]
    entries += [f"    <file>help/{n}</file>" for n in help_pages()]
    with open(os.path.join(ROOT, "resources", "veloximag.qrc"), "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n  <qresource prefix="/">\n' + "\n".join(entries) +
                "\n  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
