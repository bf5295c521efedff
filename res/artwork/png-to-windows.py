#!/usr/bin/env python3
"""Turns the launcher's PNG artwork into the forms a Windows resource script
takes: a 24-bit bitmap (.bmp) from one picture, or an icon (.ico) with 32-bit
images from several. Reads only what the artwork uses (8 bits per channel, RGB
or RGBA, not interlaced), with nothing but the standard library.

Usage: png-to-windows.py bmp IN.png OUT.bmp
       png-to-windows.py ico OUT.ico IN.png...
"""
import struct
import sys
import zlib


def read_png(path):
    """Returns (width, height, channels, rows), rows as bytes of channel values."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = 8, bytearray(), None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            sys.exit(f"{path}: damaged {kind.decode(errors='replace')} chunk")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        sys.exit(f"{path}: no header")
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        sys.exit(f"{path}: only 8-bit RGB or RGBA pictures without interlacing are read")
    raw = zlib.decompress(bytes(idat))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
            elif kind != 0:
                sys.exit(f"{path}: unknown row filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def bitmap_info(width, height, bits):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 2835, 0, 0)


def write_bmp(source, target):
    width, height, channels, rows = read_png(source)
    pad = (-width * 3) % 4
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        for x in range(width):
            r, g, b = row[x * channels:x * channels + 3]
            pixels += bytes((b, g, r))
        pixels += b"\0" * pad
    offset = 14 + 40
    with open(target, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset))
        f.write(bitmap_info(width, height, 24))
        f.write(pixels)


def icon_image(source):
    width, height, channels, rows = read_png(source)
    if width != height or width > 256:
        sys.exit(f"{source}: icon images are square, at most 256 pixels")
    colour, mask = bytearray(), bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            pixel = row[x * channels:x * channels + channels]
            alpha = pixel[3] if channels == 4 else 255
            colour += bytes((pixel[2], pixel[1], pixel[0], alpha))
            if alpha == 0:  # older systems draw through the mask
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # An icon's header counts the colour and the mask rows together.
    return width, bitmap_info(width, height * 2, 32) + colour + mask


def write_ico(target, sources):
    images = [icon_image(source) for source in sources]
    offset = 6 + 16 * len(images)
    directory, bodies = bytearray(), bytearray()
    for size, body in images:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(body), offset + len(bodies))
        bodies += body
    with open(target, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + directory + bodies)


def main(args):
    if len(args) == 3 and args[0] == "bmp":
        write_bmp(args[1], args[2])
    elif len(args) >= 3 and args[0] == "ico":
        write_ico(args[1], args[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
