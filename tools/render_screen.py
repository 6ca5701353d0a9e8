#!/usr/bin/env python3
"""Render a text-screen dump as a PNG picture in a PC console font.

usage: render_screen.py DUMP OUT.png [--font FILE.psf.gz] [--rows N]

DUMP holds the screen cells (character and attribute bytes, row after row)
followed by a trailer that begins with four bytes: columns, rows, cursor
column, cursor row (counted from 0). The trailer of the DOSBox key feeder
is 14 bytes long; a plain dump has the four alone.
Characters are code page 437; the font is a Linux console font (PSF 1 or 2
with a Unicode table), from Debian's console-setup fonts by default.
"""
import argparse, gzip, struct, zlib

PALETTE = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
           (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
           (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
DEFAULT_FONT = '/usr/share/consolefonts/Uni2-VGA16.psf.gz'


def load_font(path):
    data = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
    if data[:2] == b'\x36\x04':                       # PSF 1
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        width, offset, size = 8, 4, height
        glyphs = [data[offset + i * size: offset + (i + 1) * size] for i in range(count)]
        table, pos = {}, offset + count * size
        if mode & 2:
            for i in range(count):
                while True:
                    (u,) = struct.unpack_from('<H', data, pos); pos += 2
                    if u == 0xFFFF: break
                    if u != 0xFFFE: table.setdefault(u, i)
        return width, height, glyphs, table
    magic, version, header, flags, count, size, height, width = struct.unpack_from('<8I', data)
    assert magic == 0x864AB572, 'not a PSF font'
    glyphs = [data[header + i * size: header + (i + 1) * size] for i in range(count)]
    table, pos = {}, header + count * size
    if flags & 1:
        for i in range(count):
            while data[pos] != 0xFF:
                lead = data[pos]
                n = 1 if lead < 0x80 else 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
                if lead == 0xFE:
                    pos += 1
                    continue
                table.setdefault(ord(data[pos:pos + n].decode('utf-8')), i)
                pos += n
            pos += 1
    return width, height, glyphs, table


def glyph_for(byte, font):
    width, height, glyphs, table = font
    ch = bytes([byte]).decode('cp437')
    if 0x01 <= byte < 0x20 or byte == 0x7F:           # the PC's pictures for control bytes
        ch = '\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c' \
             '\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc'[byte - 1] \
             if byte < 0x20 else '\u2302'
    if byte == 0 or byte == 0x20:
        ch = ' '
    index = table.get(ord(ch), table.get(ord('?'), 0)) if table else byte
    return glyphs[index]


def render(cells, cols, rows, cursor, font, show_rows):
    width, height = font[0], font[1]
    stride = (width + 7) // 8
    pw, ph = cols * width, show_rows * height
    pixels = bytearray(pw * ph * 3)
    for r in range(show_rows):
        for c in range(cols):
            ch, attr = cells[(r * cols + c) * 2], cells[(r * cols + c) * 2 + 1]
            fg, bg = PALETTE[attr & 15], PALETTE[(attr >> 4) & 7]
            g = glyph_for(ch, font)
            for y in range(height):
                line = g[y * stride:(y + 1) * stride]
                if (r, c) == cursor and y >= height - 2:
                    line = b'\xff' * stride
                for x in range(width):
                    on = line[x // 8] & (0x80 >> (x % 8))
                    p = ((r * height + y) * pw + c * width + x) * 3
                    pixels[p:p + 3] = bytes(fg if on else bg)
    return pw, ph, pixels


def write_png(path, w, h, pixels):
    raw = b''.join(b'\x00' + bytes(pixels[y * w * 3:(y + 1) * w * 3]) for y in range(h))
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(png)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('dump'); ap.add_argument('out')
    ap.add_argument('--font', default=DEFAULT_FONT)
    ap.add_argument('--rows', type=int, default=0, help='show only the first N rows')
    a = ap.parse_args()
    data = open(a.dump, 'rb').read()
    for trailer in (14, 4):
        cols, rows, ccol, crow = data[-trailer:][:4]
        cells = data[:-trailer]
        if len(cells) == cols * rows * 2:
            break
    else:
        raise SystemExit('%s: not a screen dump' % a.dump)
    font = load_font(a.font)
    w, h, pixels = render(cells, cols, rows, (crow, ccol), font, a.rows or rows)
    write_png(a.out, w, h, pixels)


if __name__ == '__main__':
    main()
