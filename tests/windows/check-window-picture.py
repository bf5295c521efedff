#!/usr/bin/env python3
"""Checks a picture of the Windows launcher window taken from the X server: the
skin around and under the controls, the Cancel button's bitmap, text in the
status line and a partly filled progress bar. The pictures it compares with
are the bitmaps the build put into the program.

Usage: check-window-picture.py PICTURE.ppm REPORT BITMAP_FOLDER STATE [PNG_OUT]
  STATE: progress (the bar partly filled, the button normal) or hot (the
  button's hover bitmap). Exit status 0 when the picture shows it, 1 with the
  reasons otherwise, 2 when the picture cannot be read. PNG_OUT: the picture
  is also kept as PNG there.
"""
import struct
import sys
import zlib


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maxval != 255:
        raise ValueError(f"{path}: expected an 8-bit P6 picture")
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        raise ValueError(f"{path}: expected 24 bits per pixel")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height):
        row = data[offset + (height - 1 - y) * stride:][:width * 3]
        rows.append(bytes(c for x in range(width) for c in (row[x * 3 + 2], row[x * 3 + 1], row[x * 3])))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def pixel(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def near(a, b, tolerance=24):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def matching(shot, picture, area, origin=(0, 0)):
    """Fraction of the pixels of `area` (x, y, w, h in the shot) equal, give or
    take, to `picture` placed at `origin`."""
    x0, y0, w, h = area
    same = total = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            total += 1
            same += near(pixel(shot, x, y), pixel(picture, x - origin[0], y - origin[1]))
    return same / max(total, 1)


def main(args):
    if len(args) not in (4, 5) or args[3] not in ("progress", "hot"):
        sys.exit(__doc__)
    try:
        width, height, shot = read_ppm(args[0])
    except (OSError, ValueError, IndexError) as error:
        print(f"cannot read the picture: {error}")
        return 2
    if len(args) == 5:
        write_png(args[4], width, height, shot)
    controls = {}
    with open(args[1], encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 6 and parts[0] == "control":
                controls[parts[1]] = tuple(int(v) for v in parts[2:])
    folder = args[2]
    _, _, skin = read_bmp(f"{folder}/skin.bmp")
    faults = []
    if (width, height) != (801, 540):
        faults.append(f"the window is {width}x{height}, not 801x540")
        width, height = min(width, 801), min(height, 540)

    # The skin above the news pane, and along the bottom beside the button.
    button = controls.get("cancel-button", (342, 486, 117, 37))
    for name, area in (("top", (0, 0, 800, 130)), ("bottom left", (0, 524, button[0] - 4, 14))):
        share = matching(shot, skin, area)
        if share < 0.97:
            faults.append(f"the skin's {name} shows in {share:.0%} of its pixels only")

    # The button's bitmap, away from its caption: the top and bottom bands.
    wanted = "button-hot" if args[3] == "hot" else "button-normal"
    _, bh, bitmap = read_bmp(f"{folder}/{wanted}.bmp")
    bx, by = button[0], button[1]
    bands = [(bx, by, 112, 8), (bx, by + bh - 8, 112, 8)]
    share = min(matching(shot, bitmap, band, (bx, by)) for band in bands)
    if share < 0.95:
        faults.append(f"the Cancel button matches {wanted} in {share:.0%} of its edge pixels only")

    if args[3] == "progress":
        # The status line: light text on the skin, which shows through around it.
        sx, sy, sw, sh = controls.get("status", (110, 457, 585, 21))
        inner = (sx + 3, sy + 3, sw - 6, sh - 6)
        light = sum(min(pixel(shot, x, y)) >= 150 for y in range(inner[1], inner[1] + inner[3])
                    for x in range(inner[0], inner[0] + inner[2]))
        if light < 15:
            faults.append(f"the status line shows no text ({light} light pixels)")
        share = matching(shot, skin, inner)
        if share < 0.6:
            faults.append(f"the skin shows through the status line in {share:.0%} of its pixels only")
        # The progress bar: some gold and some dark trough.
        px, py, pw, ph = controls.get("progress", (12, 416, 776, 29))
        mid = py + ph // 2
        row = [pixel(shot, x, mid) for x in range(px + 3, px + pw - 3)]
        gold = sum(near(p, (0xe2, 0xa4, 0x44), 40) for p in row)
        trough = sum(near(p, (0x05, 0x03, 0x09), 24) for p in row)
        if gold == 0 or trough == 0:
            faults.append(f"the progress bar is not partly filled ({gold} gold, {trough} trough pixels)")
        # The whole update's figures on it: light text, lighter than the gold.
        figures = sum(min(pixel(shot, x, y)) >= 200 for y in range(py + 2, py + ph - 2)
                      for x in range(px + 2, px + pw - 2))
        if figures < 30:
            faults.append(f"the progress bar shows no figures ({figures} light pixels)")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
