#!/usr/bin/env python3
"""Render a text-screen dump as a PNG picture in a PC console font.

usage: render_screen.py DUMP OUT.png [--font FILE.psf.gz] [--rows N]
       render_screen.py --capture 80x25,X,Y PANE.txt OUT.png [--font ...]

DUMP holds the screen cells (character and attribute bytes, row after row)
followed by a trailer that begins with four bytes: columns, rows, cursor
column, cursor row (counted from 0). The trailer of the DOSBox key feeder
is 14 bytes long; a plain dump has the four alone. With --capture, the
input is a tmux pane as `capture-pane -p -e` gives it (UTF-8 and colours).
Characters are code page 437; the font is a Linux console font (PSF 1 or 2
with a Unicode table), from Debian's console-setup-linux by default.
"""
import argparse, gzip, os, re, struct, zlib

PALETTE = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
           (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
           (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
DEFAULT_FONT = '/usr/share/consolefonts/Uni2-VGA16.psf.gz'
FONT_PACKAGE = 'console-setup-linux'


def font_missing(path):
    """What to tell the user when the font is not there, or None."""
    if os.path.isfile(path):
        return None
    if path == DEFAULT_FONT:
        return 'no console font at %s: install Debian\'s %s (apt-get install %s), or give --font' % (
            path, FONT_PACKAGE, FONT_PACKAGE)
    return 'no font at %s' % path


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


def char_of_byte(byte):
    """The character the PC shows for a code page 437 byte."""
    if byte == 0 or byte == 0x20:
        return ' '
    if 0x01 <= byte < 0x20:                           # the PC's pictures for control bytes
        return '\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c' \
               '\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc'[byte - 1]
    if byte == 0x7F:
        return '\u2302'
    return bytes([byte]).decode('cp437')


def glyph_for(ch, font):
    width, height, glyphs, table = font
    if table:
        return glyphs[table.get(ord(ch), table.get(ord('?'), 0))]
    return glyphs[ch.encode('cp437', 'replace')[0]]


def render(cells, cols, rows, cursor, font, show_rows):
    """cells: (character, attribute) for each place, row after row."""
    width, height = font[0], font[1]
    stride = (width + 7) // 8
    pw, ph = cols * width, show_rows * height
    pixels = bytearray(pw * ph * 3)
    for r in range(show_rows):
        for c in range(cols):
            ch, attr = cells[r * cols + c]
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


# The terminal's colour numbers in the PC's order (ANSI 1 is red, PC 1 blue).
PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def cells_of_capture(text, cols, rows):
    """The cells of a tmux pane from `capture-pane -p -e`: UTF-8 text with
    SGR sequences. The terminal's default colours are the PC's light grey
    on black."""
    cells = []
    fg, bg, blink = 7, 0, 0
    for line in text.split('\n')[:rows]:
        row = []
        for m in re.finditer(r'\x1b\[([0-9;]*)m|\x1b[^a-zA-Z]*[a-zA-Z]|(.)', line, re.S):
            if m.group(2) is not None:
                row.append((m.group(2), fg | bg << 4 | blink))
                continue
            if m.group(1) is None:
                continue
            params = [int(p) if p else 0 for p in m.group(1).split(';')]
            i = 0
            while i < len(params):
                p = params[i]
                if p == 0:
                    fg, bg, blink = 7, 0, 0
                elif p == 5:
                    blink = 128
                elif p == 25:
                    blink = 0
                elif 30 <= p <= 37:
                    fg = PC_OF_ANSI[p - 30]
                elif 90 <= p <= 97:
                    fg = PC_OF_ANSI[p - 90] | 8
                elif p == 39:
                    fg = 7
                elif 40 <= p <= 47 or 100 <= p <= 107:
                    bg = PC_OF_ANSI[p % 10]
                elif p == 49:
                    bg = 0
                elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                    n = params[i + 2]
                    colour = PC_OF_ANSI[n & 7] | (8 if 8 <= n < 16 else 0)
                    if p == 38:
                        fg = colour
                    else:
                        bg = colour & 7
                    i += 2
                i += 1
        row = row[:cols] + [(' ', bg << 4)] * (cols - len(row))
        cells += row
    cells += [(' ', 7)] * (cols * rows - len(cells))
    return cells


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
    ap.add_argument('--capture', metavar='COLSxROWS,X,Y',
                    help='DUMP is a tmux capture-pane -p -e of a pane of that size, the cursor at X,Y')
    a = ap.parse_args()
    why = font_missing(a.font)
    if why:
        raise SystemExit('render_screen: ' + why)
    if a.capture:
        size, ccol, crow = a.capture.split(',')
        cols, rows = (int(n) for n in size.split('x'))
        cells = cells_of_capture(open(a.dump, encoding='utf-8').read(), cols, rows)
        ccol, crow = int(ccol), int(crow)
    else:
        data = open(a.dump, 'rb').read()
        for trailer in (14, 4):
            cols, rows, ccol, crow = data[-trailer:][:4]
            raw = data[:-trailer]
            if len(raw) == cols * rows * 2:
                break
        else:
            raise SystemExit('%s: not a screen dump' % a.dump)
        cells = [(char_of_byte(raw[i]), raw[i + 1]) for i in range(0, len(raw), 2)]
    font = load_font(a.font)
    w, h, pixels = render(cells, cols, rows, (crow, ccol), font, a.rows or rows)
    write_png(a.out, w, h, pixels)


if __name__ == '__main__':
    main()
