#!/usr/bin/python3
"""Composes a picture of the panel the way pinvista paints it, for checking the assets.

Usage: assets/preview.py [OUT.png] [ASSETDIR]   (defaults /tmp/assets-preview.png, this folder)

Background first, then the title, the buttons, the lamps and the text boxes, each cell
blitted with cyan skipped and labels rendered solid (no anti-aliasing) in dark DejaVu
Sans 20, as the program does. Also writes OUT-sheet.png, the sprite sheet at 4x.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

INK = (25, 25, 25)
CYAN = (0, 255, 255)
CELLS = {"released": (0, 0), "pressed": (89, 0), "off": (0, 25), "amber": (89, 25),
         "green": (0, 75)}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/assets-preview.png"
    src = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(__file__))
    screen = Image.open(os.path.join(src, "pvista2.jpg")).convert("RGB")
    sheet = Image.open(os.path.join(src, "pvista1.png")).convert("RGB")
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 20)
    d = ImageDraw.Draw(screen)
    d.fontmode = "1"  # like TTF_RenderText_Solid

    def blit(look, x, y):
        cx, cy = CELLS[look]
        cell = sheet.crop((cx, cy, cx + 89, cy + 25))
        mask = Image.eval(cell.convert("L"), lambda v: 255)
        cp = cell.load()
        mp = mask.load()
        for yy in range(25):
            for xx in range(89):
                if cp[xx, yy] == CYAN:
                    mp[xx, yy] = 0
        screen.paste(cell, (x, y), mask)

    d.text((270, 1), "ARDUINO", font=font, fill=INK)
    for i, (label, y) in enumerate(zip(["1 S", ".5 S", ".3 S"], [370, 400, 430])):
        blit("pressed" if i == 2 else "released", 10, y)
        w = int(font.getlength(label))
        d.text((10 + max(0, 45 - w // 2), y + 2), label, font=font, fill=INK)
    lit = {0, 2, 5, 7, 8, 12, 15, 16}
    names = ["An%d" % i for i in range(6)] + ["Dig%d" % i for i in range(13, 1, -1)]
    for i, name in enumerate(names):
        x, y = (50, 10 + 30 * i) if i < 6 else (500, 10 + 30 * (i - 6))
        look = "green" if i in lit else "off"
        if i == 3:
            look = "amber"  # the program never shows it; here only to look at
        blit(look, x, y)
        d.text((x + 28, y + 2), name, font=font, fill=INK)
    for text, y in zip(["PORTB=255", "PORTC=37", "PORTD=128", "300 mS"], [210, 240, 270, 340]):
        d.rectangle((10, y, 129, y + 24), fill=(255, 255, 255))
        d.text((12, y + 2), text, font=font, fill=INK)
    screen.save(out)
    sheet.resize((sheet.width * 4, sheet.height * 4), Image.Resampling.NEAREST).save(
        os.path.splitext(out)[0] + "-sheet.png")


if __name__ == "__main__":
    main()
