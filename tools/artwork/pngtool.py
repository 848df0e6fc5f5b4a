#!/usr/bin/env python3
"""Finishing steps for the rendered artwork (standard library only).

  pngtool.py lossless <render.png> <smaller.png> <out.png>
      Checks that both are 8-bit RGBA PNGs of the same pixels (the smaller one being a lossless
      recompression of the render) and writes the smaller one out.

  pngtool.py expand <palette.png> <out.png>
      Writes an 8-bit palette PNG (with its transparency chunk) out as the 8-bit RGBA PNG of the
      same pixels, its rows unfiltered and deflated by zopfli (the zopfli command).

  pngtool.py copy <in.png> <out.png>
      Checks the render (8-bit RGBA) and copies it.

  pngtool.py ico <out.ico> <png>...
      Writes an icon file with one image per PNG: 32-bit BMP entries (BGRA plus the AND
      mask) for sizes below 256, the PNG itself for 256.
"""
import struct
import subprocess
import sys
import tempfile
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks(data):
    if data[:8] != SIGNATURE:
        raise SystemExit("not a PNG file")
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        yield kind, body
        pos += 12 + length


def check_rgba(data, path):
    first = next(chunks(data))
    if first[0] != b"IHDR":
        raise SystemExit(f"{path}: IHDR is not the first chunk")
    width, height, depth, colour = struct.unpack(">IIBB", first[1][:10])
    if depth != 8 or colour != 6:
        raise SystemExit(f"{path}: expected 8-bit RGBA (colour type 6), got depth {depth} colour type {colour}")
    return width, height


def unfilter(raw, height, stride, bpp):
    """Undoes the per-row filters of a non-interlaced image: rows of `stride` bytes."""
    rows = []
    prev = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return rows


def decode(data, colour_type):
    """Width, height, the raw rows and the ancillary palette chunks of a non-interlaced 8-bit
    image of the given colour type."""
    idat = b""
    extra = {}
    for kind, body in chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != colour_type or interlace != 0:
                raise SystemExit(f"only non-interlaced 8-bit images of colour type {colour_type} are supported")
        elif kind == b"IDAT":
            idat += body
        elif kind in (b"PLTE", b"tRNS"):
            extra[kind] = body
    bpp = 4 if colour_type == 6 else 1
    return width, height, unfilter(zlib.decompress(idat), height, width * bpp, bpp), extra


def decode_rgba(data):
    """Rows of RGBA bytes, top to bottom (non-interlaced 8-bit RGBA only)."""
    width, height, rows, _ = decode(data, 6)
    return width, height, rows


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def expand(src, dst):
    width, height, rows, extra = decode(open(src, "rb").read(), 3)
    palette = extra.get(b"PLTE", b"")
    alpha = extra.get(b"tRNS", b"")
    rgba = [palette[3 * i:3 * i + 3] + bytes((alpha[i] if i < len(alpha) else 255,)) for i in range(len(palette) // 3)]
    # Dithered pixels leave the row filters nothing to predict: unfiltered rows deflate best.
    raw = b"".join(b"\0" + b"".join(rgba[i] for i in row) for row in rows)
    with tempfile.NamedTemporaryFile() as rows_file:
        rows_file.write(raw)
        rows_file.flush()
        stream = subprocess.run(["zopfli", "--zlib", "-c", rows_file.name], check=True, capture_output=True).stdout
    if zlib.decompress(stream) != raw:
        raise SystemExit(f"{dst}: zopfli's stream does not give the rows back")
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    png = SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", stream) + chunk(b"IEND", b"")
    open(dst, "wb").write(png)


def lossless(render, smaller, dst):
    original = open(render, "rb").read()
    data = open(smaller, "rb").read()
    check_rgba(original, render)
    check_rgba(data, smaller)
    if decode_rgba(original) != decode_rgba(data):
        raise SystemExit(f"{smaller}: its pixels differ from {render}")
    open(dst, "wb").write(data)


def copy(src, dst):
    data = open(src, "rb").read()
    check_rgba(data, src)
    open(dst, "wb").write(data)


def bmp_entry(png):
    width, height, rows = decode_rgba(png)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(width):
            if row[4 * x + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return width, height, header + bytes(pixels) + bytes(mask)


def ico(dst, sources):
    images = []
    for path in sources:
        data = open(path, "rb").read()
        width, height = check_rgba(data, path)
        if width == 256:
            images.append((width, height, data))
        else:
            images.append(bmp_entry(data))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, height, body in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    for _, _, body in images:
        out += body
    open(dst, "wb").write(out)


def main(argv):
    if len(argv) == 5 and argv[1] == "lossless":
        lossless(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "expand":
        expand(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "copy":
        copy(argv[2], argv[3])
    elif len(argv) >= 4 and argv[1] == "ico":
        ico(argv[2], argv[3:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
