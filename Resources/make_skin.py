#!/usr/bin/env python3
"""Draws the launcher's skin: the image pack's pictures (Resources/pack/) and the form's
pictures (Resources/form/).

Dark stone, gold rims and a violet glow. Every picture is drawn at four times its size and
scaled down, so edges are smooth. Pure white is never used: the foreground window treats
pure white as transparent.

Needs python3-pil and fonts-averia-serif-gwf (Debian). Run once; the PNGs are committed.
The output is the same on every run (fixed random seed).
"""
import math
import pathlib
import random

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HERE = pathlib.Path(__file__).resolve().parent
PACK = HERE / "pack"
FORM = HERE / "form"
FONT_BOLD = "/usr/share/fonts/truetype/averia-gwf/AveriaSerifGWF-Bold.ttf"
FONT_REGULAR = "/usr/share/fonts/truetype/averia-gwf/AveriaSerifGWF-Regular.ttf"
SS = 4  # supersampling factor

GOLD_LIGHT = (236, 205, 130)
GOLD = (196, 154, 74)
GOLD_DARK = (112, 80, 34)
TEXT = (242, 232, 208)
TEXT_DIM = (140, 134, 124)
VIOLET = (122, 70, 170)


def font(size, bold=True):
    return ImageFont.truetype(FONT_BOLD if bold else FONT_REGULAR, size)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def vertical_gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGBA", (1, h))
    for y in range(h):
        column.putpixel((0, y), lerp(top, bottom, y / max(1, h - 1)) + (255,))
    return column.resize((w, h))


def rounded_mask(size, radius, inset=0):
    """An anti-aliased rounded rectangle, drawn large and scaled down."""
    w, h = size
    big = Image.new("L", (w * SS, h * SS), 0)
    ImageDraw.Draw(big).rounded_rectangle(
        (inset * SS, inset * SS, (w - inset) * SS - 1, (h - inset) * SS - 1),
        radius=radius * SS, fill=255)
    return big.resize((w, h), Image.LANCZOS)


def plaque_mask(size, cut, inset=0):
    """An octagonal plaque: a rectangle with its corners cut at 45 degrees."""
    w, h = size
    big = Image.new("L", (w * SS, h * SS), 0)
    i, c = inset * SS, cut * SS
    W, H = w * SS - 1 - i, h * SS - 1 - i
    ImageDraw.Draw(big).polygon(
        [(i + c, i), (W - c, i), (W, i + c), (W, H - c), (W - c, H), (i + c, H), (i, H - c),
         (i, i + c)], fill=255)
    return big.resize((w, h), Image.LANCZOS)


def noise(size, strength, seed):
    rnd = random.Random(seed)
    w, h = size
    small = Image.new("L", (w // 3 + 1, h // 3 + 1))
    small.putdata([128 + rnd.randint(-strength, strength) for _ in range(small.width * small.height)])
    return small.resize((w, h), Image.BICUBIC).filter(ImageFilter.GaussianBlur(0.8))


def apply_noise(image, seed, strength=18):
    """Darkens and lightens the colour by a grain texture (stone)."""
    grain = noise(image.size, strength, seed)
    r, g, b, a = image.split()
    out = []
    for channel in (r, g, b):
        out.append(ImageChops.add(ImageChops.subtract(channel, grain, 1, 128),
                                  ImageChops.subtract(grain, Image.new("L", image.size, 128))))
    return Image.merge("RGBA", out + [a])


def no_pure_white(image):
    """Pure white is the foreground window's transparent colour: keep every pixel below it."""
    r, g, b, a = image.split()
    white = ImageChops.multiply(ImageChops.multiply(r.point(lambda v: 255 if v == 255 else 0),
                                                    g.point(lambda v: 255 if v == 255 else 0)),
                                b.point(lambda v: 255 if v == 255 else 0))
    r = Image.composite(Image.new("L", image.size, 254), r, white)
    return Image.merge("RGBA", (r, g, b, a))


def save(image, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    no_pure_white(image.convert("RGBA")).save(path, optimize=True)
    print(f"wrote {path.relative_to(HERE)} {image.size[0]}x{image.size[1]}")


def text_layer(size, text, fnt, fill, center=None, shadow=(0, 0, 0, 200), glow=None):
    """Text centred in `size` with a soft shadow and an optional coloured glow."""
    w, h = size
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    probe = ImageDraw.Draw(layer)
    box = probe.textbbox((0, 0), text, font=fnt)
    tw, th = box[2] - box[0], box[3] - box[1]
    cx, cy = center if center else (w / 2, h / 2)
    x, y = cx - tw / 2 - box[0], cy - th / 2 - box[1]
    if glow:
        g = Image.new("RGBA", size, (0, 0, 0, 0))
        ImageDraw.Draw(g).text((x, y), text, font=fnt, fill=glow)
        layer = Image.alpha_composite(layer, g.filter(ImageFilter.GaussianBlur(4)))
    if shadow:
        s = Image.new("RGBA", size, (0, 0, 0, 0))
        ImageDraw.Draw(s).text((x + 1, y + 2), text, font=fnt, fill=shadow)
        layer = Image.alpha_composite(layer, s.filter(ImageFilter.GaussianBlur(1.2)))
    t = Image.new("RGBA", size, (0, 0, 0, 0))
    ImageDraw.Draw(t).text((x, y), text, font=fnt, fill=fill)
    return Image.alpha_composite(layer, t)


def gold_text(size, text, fnt, center=None):
    """Text filled with a vertical gold gradient, with a dark outline and a shadow."""
    w, h = size
    mask = Image.new("L", size, 0)
    probe = ImageDraw.Draw(mask)
    box = probe.textbbox((0, 0), text, font=fnt)
    tw, th = box[2] - box[0], box[3] - box[1]
    cx, cy = center if center else (w / 2, h / 2)
    x, y = cx - tw / 2 - box[0], cy - th / 2 - box[1]
    probe.text((x, y), text, font=fnt, fill=255)
    outline = mask.filter(ImageFilter.MaxFilter(5))
    shadow = outline.filter(ImageFilter.GaussianBlur(3))
    out = Image.new("RGBA", size, (0, 0, 0, 0))
    out.paste((0, 0, 0, 255), (3, 4), shadow.point(lambda v: v * 3 // 4))
    out.paste((40, 24, 8, 255), (0, 0), outline)
    top, bottom = int(y + box[1]), int(y + box[3])
    grad = Image.new("RGBA", size)
    for row in range(h):
        t = min(1.0, max(0.0, (row - top) / max(1, bottom - top)))
        colour = GOLD_LIGHT if t < 0.45 else lerp(GOLD_LIGHT, GOLD_DARK, (t - 0.45) / 0.55)
        grad.paste(colour + (255,), (0, row, w, row + 1))
    out.paste(grad, (0, 0), mask)
    return out


def rim(mask, width, colour_top, colour_bottom):
    """A bevelled rim along the inside of `mask`."""
    inner = mask.filter(ImageFilter.MinFilter(2 * width + 1))
    ring = ImageChops.subtract(mask, inner)
    grad = vertical_gradient(mask.size, colour_top, colour_bottom)
    out = Image.new("RGBA", mask.size, (0, 0, 0, 0))
    out.paste(grad, (0, 0), ring)
    return out


# ----------------------------------------------------------------------------------- pack ---

def background():
    w, h = 1044, 660
    shape = rounded_mask((w, h), 18)
    base = vertical_gradient((w, h), (34, 28, 40), (14, 12, 18))
    base = apply_noise(base, 1, 14)

    # A vignette towards the edges.
    vignette = Image.new("L", (w, h), 0)
    ImageDraw.Draw(vignette).rectangle((0, 0, w, h), outline=255, width=90)
    vignette = vignette.filter(ImageFilter.GaussianBlur(70)).point(lambda v: v * 2 // 3)
    base.paste((0, 0, 0, 255), (0, 0), vignette)

    draw = ImageDraw.Draw(base)
    # Header band and footer band, each set off by a gold line.
    header = vertical_gradient((w, 54), (20, 16, 24), (10, 8, 12))
    base.paste(apply_noise(header, 2, 10), (0, 0))
    footer = vertical_gradient((w, 660 - 534), (18, 14, 22), (8, 7, 10))
    base.paste(apply_noise(footer, 3, 10), (0, 534))
    # Violet glow behind the title.
    glow = Image.new("L", (w, 54), 0)
    ImageDraw.Draw(glow).ellipse((470, -30, 810, 84), fill=150)
    glow = glow.filter(ImageFilter.GaussianBlur(24))
    base.paste(VIOLET + (255,), (0, 0), _pad_l(glow, (w, h)))
    for y, colour in ((53, GOLD_DARK), (54, GOLD), (55, GOLD_DARK)):
        draw.line((0, y, w, y), fill=colour)
    for y, colour in ((532, GOLD_DARK), (533, GOLD), (534, GOLD_DARK)):
        draw.line((0, y, w, y), fill=colour)

    # News area: a recessed frame with ornamented corners.
    news = (12, 66, 1012, 522)
    draw.rectangle(news, fill=(10, 9, 13))
    draw.rectangle(news, outline=GOLD_DARK, width=1)
    draw.rectangle((news[0] + 4, news[1] + 4, news[2] - 4, news[3] - 4), outline=(60, 46, 28))
    for cx, cy in ((news[0], news[1]), (news[2], news[1]), (news[0], news[3]), (news[2], news[3])):
        draw.regular_polygon((cx, cy, 9), 4, rotation=45, fill=GOLD, outline=GOLD_DARK)
        draw.regular_polygon((cx, cy, 4), 4, rotation=45, fill=GOLD_LIGHT)
    emblem = gold_text((w, h), "V", font(200), center=(512, 294))
    emblem.putalpha(emblem.getchannel("A").point(lambda v: v // 10))
    base = Image.alpha_composite(base, emblem)
    base = Image.alpha_composite(
        base, text_layer((w, h), "The news of the realm appear here", font(16, False),
                         (120, 110, 96, 255), center=(512, 392), shadow=None))

    # Title and emblem in the header.
    base = Image.alpha_composite(
        base, _pad(gold_text((w, 56), "VARNHOLT", font(34), center=(640, 27)), (w, h)))
    draw = ImageDraw.Draw(base)
    draw.regular_polygon((50, 27, 18), 4, rotation=45, fill=(40, 26, 56), outline=GOLD)
    draw.regular_polygon((50, 27, 12), 4, rotation=45, outline=GOLD_DARK)
    draw.regular_polygon((50, 27, 5), 4, rotation=45, fill=GOLD_LIGHT)

    # Footer: the status panel around the progress bars, and settings for the two buttons.
    panel = (185, 550, 758, 624)
    draw.rounded_rectangle(panel, radius=8, fill=(12, 10, 15), outline=GOLD_DARK)
    draw.rounded_rectangle((panel[0] + 3, panel[1] + 3, panel[2] - 3, panel[3] - 3), radius=6,
                           outline=(46, 36, 24))
    draw.rounded_rectangle((42, 546, 171, 622), radius=10, fill=(16, 12, 20), outline=(60, 46, 28))

    # Outer rim of the whole window.
    base = Image.alpha_composite(base, rim(shape, 2, GOLD, GOLD_DARK))
    base.putalpha(shape)
    return base


def _pad_l(layer, size):
    out = Image.new("L", size, 0)
    out.paste(layer, (0, 0))
    return out


def _pad(layer, size):
    out = Image.new("RGBA", size, (0, 0, 0, 0))
    out.paste(layer, (0, 0))
    return out


def plaque_button(size, label, state, text_size, cut):
    """A gold-rimmed plaque: state is "disabled", "up" or "over"."""
    w, h = size
    shape = plaque_mask(size, cut, inset=1)
    fills = {
        "disabled": ((58, 56, 60), (30, 29, 32)),
        "up": ((118, 34, 42), (52, 12, 20)),
        "over": ((176, 58, 62), (88, 24, 32)),
    }
    rims = {
        "disabled": ((120, 116, 110), (64, 62, 58)),
        "up": (GOLD_LIGHT, GOLD_DARK),
        "over": ((250, 226, 160), GOLD),
    }
    body = apply_noise(vertical_gradient(size, *fills[state]), sum(map(ord, label)), 10)
    shine = Image.new("L", size, 0)
    ImageDraw.Draw(shine).ellipse((-w // 4, -h, w + w // 4, h // 2), fill=70)
    shine = shine.filter(ImageFilter.GaussianBlur(6))
    body.paste((255, 240, 220, 255), (0, 0), ImageChops.multiply(shine, shape))
    inner = plaque_mask(size, max(2, cut - 3), inset=5)
    body = Image.alpha_composite(body, rim(shape, 3, *rims[state]))
    body = Image.alpha_composite(body, rim(inner, 1, (30, 18, 8), (30, 18, 8)))
    colour = {"disabled": TEXT_DIM, "up": TEXT, "over": (252, 228, 168)}[state]
    glow = None if state == "disabled" else ((255, 190, 90, 150) if state == "over" else None)
    body = Image.alpha_composite(body, text_layer(size, label, font(text_size), colour + (255,), glow=glow))
    body.putalpha(shape)
    return body


def language_pictures(base_id, labels):
    start, check = labels
    pictures = {}
    for offset, state in ((0, "disabled"), (1, "up"), (2, "over")):
        pictures[base_id + 50 + offset] = plaque_button((113, 64), check, state, 19 if len(check) < 10 else 17, 12)
        pictures[base_id + 53 + offset] = plaque_button((215, 87), start, state, 34, 18)
    return pictures


# ----------------------------------------------------------------------------------- form ---

def small_button(size, glyph, state):
    """Close and minimise: round gold-rimmed stones with a glyph."""
    w, h = size
    shape = rounded_mask(size, 6)
    fill = {"up": ((60, 44, 70), (26, 18, 32)), "over": ((96, 66, 120), (44, 28, 58)),
            "down": ((24, 16, 30), (44, 32, 54))}[state]
    body = vertical_gradient(size, *fill)
    body = Image.alpha_composite(body, rim(shape, 1, GOLD_LIGHT if state == "over" else GOLD, GOLD_DARK))
    big = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    colour = TEXT + (255,)
    m = 7 * SS
    if glyph == "close":
        d.line((m, m, w * SS - m, h * SS - m), fill=colour, width=2 * SS)
        d.line((w * SS - m, m, m, h * SS - m), fill=colour, width=2 * SS)
    else:
        d.line((m, h * SS - m - SS, w * SS - m, h * SS - m - SS), fill=colour, width=2 * SS)
    body = Image.alpha_composite(body, big.resize(size, Image.LANCZOS))
    body.putalpha(shape)
    return body


def tab_button(size, label, state):
    """The link buttons of the header: flat tabs with a gold underline on hover."""
    w, h = size
    shape = rounded_mask(size, 5)
    fill = {"up": ((40, 32, 46), (22, 18, 26)), "over": ((70, 48, 90), (36, 24, 48)),
            "down": ((18, 14, 22), (34, 26, 40))}[state]
    body = vertical_gradient(size, *fill)
    body = Image.alpha_composite(body, rim(shape, 1, GOLD if state != "down" else GOLD_DARK, GOLD_DARK))
    colour = GOLD_LIGHT if state == "over" else TEXT
    body = Image.alpha_composite(body, text_layer(size, label, font(15), colour + (255,),
                                                  center=(w / 2, h / 2 + (1 if state == "down" else 0))))
    body.putalpha(shape)
    return body


def progress_background():
    w, h = 553, 7
    image = vertical_gradient((w, h), (6, 5, 8), (28, 24, 30))
    d = ImageDraw.Draw(image)
    d.line((0, 0, w, 0), fill=(0, 0, 0))
    d.line((0, h - 1, w, h - 1), fill=(58, 48, 40))
    return image


def progress_bar(top, middle, bottom):
    w, h = 553, 7
    image = Image.new("RGBA", (w, h))
    rows = [top, lerp(top, middle, 0.5), middle, middle, lerp(middle, bottom, 0.5), bottom, bottom]
    for y, colour in enumerate(rows):
        image.paste(colour + (255,), (0, y, w, y + 1))
    # A faint sheen that moves along the bar, so a filled bar does not look flat.
    sheen = Image.new("L", (w, h), 0)
    for x in range(0, w, 46):
        ImageDraw.Draw(sheen).line((x, 0, x + 14, h), fill=40, width=6)
    image.paste((255, 245, 220, 255), (0, 0), sheen.filter(ImageFilter.GaussianBlur(2)))
    return image


def progress_peak(colour):
    w, h = 62, 9
    big = Image.new("L", (w * SS, h * SS), 0)
    ImageDraw.Draw(big).ellipse((4 * SS, 1 * SS, (w - 4) * SS, (h - 1) * SS), fill=255)
    alpha = big.resize((w, h), Image.LANCZOS).filter(ImageFilter.GaussianBlur(2.2))
    core = Image.new("L", (w, h), 0)
    ImageDraw.Draw(core).ellipse((22, 3, 40, 6), fill=255)
    core = core.filter(ImageFilter.GaussianBlur(1.5))
    image = Image.new("RGBA", (w, h), colour + (255,))
    image.paste((250, 240, 214, 255), (0, 0), core)
    image.putalpha(ImageChops.lighter(alpha, core))
    return image


def flag(kind, state):
    w, h = 19, 12
    image = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(image)
    if kind == "en":
        d.rectangle((0, 0, w, h), fill=(236, 234, 228))
        d.rectangle((8, 0, 10, h), fill=(200, 16, 46))
        d.rectangle((0, 5, w, 6), fill=(200, 16, 46))
    else:
        d.rectangle((0, 0, 7, h), fill=(0, 102, 0))
        d.rectangle((7, 0, w, h), fill=(210, 16, 52))
        d.ellipse((4, 3, 10, 9), fill=(240, 204, 40))
    if state == "disabled":
        image = Image.merge("RGBA", [image.convert("L").point(lambda v: v // 2 + 30)] * 3 + [image.getchannel("A")])
    elif state == "over":
        image = Image.blend(image, Image.new("RGBA", (w, h), GOLD_LIGHT + (255,)), 0.25)
    elif state == "down":
        image = Image.blend(image, Image.new("RGBA", (w, h), (0, 0, 0, 255)), 0.3)
    d = ImageDraw.Draw(image)
    d.rectangle((0, 0, w - 1, h - 1), outline=GOLD if state != "disabled" else (90, 90, 90))
    return image


def main():
    save(background(), PACK / "background.png")
    for lang, labels in (("en", ("Start", "Full check")), ("pt", ("Iniciar", "Verificar"))):
        base_id = 0 if lang == "en" else 100
        names = {50: "fullcheck-disabled", 51: "fullcheck-up", 52: "fullcheck-over",
                 53: "start-disabled", 54: "start-up", 55: "start-over"}
        for pack_id, image in language_pictures(base_id, labels).items():
            save(image, PACK / lang / f"{names[pack_id - base_id]}.png")

    for name, glyph in (("CloseBtn", "close"), ("MinBtn", "min")):
        for state in ("up", "over", "down"):
            save(small_button((22, 22), glyph, state), FORM / f"{name}-{state}.png")
    for name, size, label in (("WebsiteBtn", (99, 30), "Website"), ("AccountBtn", (124, 30), "Account")):
        for state in ("up", "over", "down"):
            save(tab_button(size, label, state), FORM / f"{name}-{state}.png")
    save(progress_background(), FORM / "progress-background.png")
    save(progress_bar((250, 214, 130), (214, 150, 52), (130, 80, 20)), FORM / "file_progress-bar.png")
    save(progress_bar((200, 160, 240), (132, 80, 190), (70, 36, 110)), FORM / "total_progress-bar.png")
    save(progress_peak((236, 190, 96)), FORM / "file_progress-peak.png")
    save(progress_peak((180, 130, 236)), FORM / "total_progress-peak.png")
    for name, kind in (("engBtn", "en"), ("secondlangBtn", "pt")):
        for state in ("up", "over", "down", "disabled"):
            save(flag(kind, state), FORM / f"{name}-{state}.png")


if __name__ == "__main__":
    main()
