#!/usr/bin/env python3
"""Makes the skin font Resources/font/PurplePurse.ttf.

The font is Averia Serif GWF Regular by Dan Sayers (Debian package fonts-averia-serif-gwf,
SIL Open Font License 1.1), renamed to the family "Purple Purse", the face name that the
launcher's labels ask for. The licence reserves the original names for the original font, so a
modified copy must carry another name; the copyright and licence records stay as they are.

Needs python3-fonttools and fonts-averia-serif-gwf (Debian). Run once; the result is committed.
"""
import pathlib

from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/averia-gwf/AveriaSerifGWF-Regular.ttf"
TARGET = pathlib.Path(__file__).resolve().parent / "font" / "PurplePurse.ttf"

NAMES = {
    1: "Purple Purse",  # family
    2: "Regular",  # subfamily
    3: "Purple Purse Regular; Varnholt launcher skin; based on Averia Serif GWF 1.0",
    4: "Purple Purse Regular",  # full name
    6: "PurplePurse-Regular",  # PostScript name
    16: "Purple Purse",  # typographic family
    17: "Regular",  # typographic subfamily
}


def main():
    font = TTFont(SOURCE)
    table = font["name"]
    for record in list(table.names):
        if record.nameID in (16, 17):
            table.removeNames(nameID=record.nameID)
    for name_id, text in NAMES.items():
        table.setName(text, name_id, 3, 1, 0x409)  # Windows, Unicode BMP, English (US)
        table.setName(text, name_id, 1, 0, 0)  # Macintosh, Roman, English
    TARGET.parent.mkdir(parents=True, exist_ok=True)
    font.save(str(TARGET))
    print(f"wrote {TARGET}")


if __name__ == "__main__":
    main()
