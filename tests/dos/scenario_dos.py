#!/usr/bin/env python3
"""Runs a scenario file (tests/scenarios/README.md) against KESTO.COM in
headless DOSBox and compares what happened with what it expects.

usage: scenario_dos.py [--show] [--keep] [--freedos] SCENARIO.scn

With --freedos the session runs on FreeDOS in QEMU (freedos.py) instead:
the same drives, helpers and keys, the labels found by the DOS kernel
itself, and names beyond ASCII, which DOSBox cannot find, set up too.

Exit status: 0 everything held, 1 differences, 2 the file is not well
formed, 77 skipped (the scenario needs what only the simulation can do, or
what DOSBox cannot show).

How the session is made:
- every drive is a 1.44 MB FAT disk image (fat_image.py) mounted with
  imgmount, so that searches behave as on a DOS disk; DOSBox's FAT driver
  answers no label search, so LAUNCH's hook gives the label from the
  scenario;
- the shell runs from the harness drive Y: but sees the scenario's program
  path (LAUNCH /N), and COMSPEC is run as STANDIN, which records the runs
  and does their actions;
- the keys go through KEYFEED; each `check` is a screen dump at the same
  place in the key stream;
- `heap N`: LAUNCH cuts the shell's memory block to the program and N
  bytes of heap, as a DOS with no more memory would give it.
Expectations DOSBox cannot show are counted and named, not checked: swaps
and heap-used everywhere; files, standard output and directories at
checkpoints (they are read once the session is over).
"""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox  # noqa: E402
import fat_image  # noqa: E402

SKIP = 77
COLUMNS, ROWS = 80, 25


# ---- code page 437 as the scenario files write it --------------------------
_LOW = [0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
        0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
        0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
        0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]


def _glyph_code(b):
    if b < 0x20:
        return _LOW[b]
    if b == 0x7F:
        return 0x2302
    if b >= 0x80:
        return ord(bytes([b]).decode('cp437'))
    return b


_FROM_GLYPH = {}
for _b in list(range(1, 0x20)) + list(range(0x7F, 0x100)):
    _FROM_GLYPH.setdefault(_glyph_code(_b), _b)
_FROM_GLYPH[0x03B2] = 0xE1  # beta typed for sharp s
_FROM_GLYPH[0x2208] = 0xEE  # element-of typed for epsilon


def to_cp437(text):
    out = bytearray()
    for ch in text:
        c = ord(ch)
        if c < 0x80:
            out.append(c)
        elif c in _FROM_GLYPH:
            out.append(_FROM_GLYPH[c])
        else:
            raise ValueError('no code page 437 character for ' + ch)
    return bytes(out)


def glyphs(data):
    out = []
    for b in data:
        if b == 0:
            out.append('\\x00')
        elif b == 0xFF:
            out.append('\\xFF')
        else:
            out.append(chr(_glyph_code(b)))
    return ''.join(out)


def unescape(text, block=False):
    """A quoted argument's escapes (or, for a | line, only \\xNN)."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 3 < len(text) + 0 and text[i + 1] == 'x' and \
                all(x in '0123456789abcdefABCDEF' for x in text[i + 2:i + 4]) and len(text[i + 2:i + 4]) == 2:
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        if c == '\\' and not block:
            if i + 1 >= len(text):
                raise ValueError('a lone \\ at the end of a quoted text')
            e = text[i + 1]
            table = {'r': 13, 'n': 10, 't': 9, 'z': 26, 'e': 27, '0': 0, '\\': 92, '"': 34}
            if e not in table:
                raise ValueError('unknown escape \\' + e)
            out.append(table[e])
            i += 2
            continue
        out += to_cp437(c)
        i += 1
    return bytes(out)


class Token:
    def __init__(self, data, quoted):
        self.data, self.quoted = data, quoted

    @property
    def text(self):
        return self.data.decode('cp437')


def tokenize(s):
    out = []
    i = 0
    while i < len(s):
        if s[i] in ' \t':
            i += 1
            continue
        if s[i] == '"':
            j = i + 1
            while j < len(s) and s[j] != '"':
                j += 2 if s[j] == '\\' else 1
            if j >= len(s):
                raise ValueError('a quoted text without its closing "')
            out.append(Token(unescape(s[i + 1:j]), True))
            i = j + 1
        else:
            j = i
            while j < len(s) and s[j] not in ' \t':
                j += 1
            out.append(Token(to_cp437(s[i:j]), False))
            i = j
    return out


def number(s):
    neg = s.startswith('-')
    t = s[1:] if neg else s
    v = int(t, 16) if t[:2].lower() == '0x' else int(t)
    return -v if neg else v


def pack_time(y, mo, d, h=0, mi=0, s=0):
    return (((y - 1980) << 9 | mo << 5 | d) << 16) | (h << 11 | mi << 5 | s // 2)


def time_at(t, i):
    """A time from word i on: YYYY-MM-DD [HH:MM[:SS]] or a number; gives
    the packed time and the index after it."""
    if len(t[i]) == 10 and t[i][4] == '-':
        y, mo, d = int(t[i][:4]), int(t[i][5:7]), int(t[i][8:10])
        h = mi = s = 0
        i += 1
        if i < len(t) and len(t[i]) >= 5 and t[i][2] == ':':
            h, mi = int(t[i][:2]), int(t[i][3:5])
            s = int(t[i][6:8]) if len(t[i]) == 8 else 0
            i += 1
        return pack_time(y, mo, d, h, mi, s), i
    return number(t[i]), i + 1


def attribute(s):
    try:
        return number(s)
    except ValueError:
        pass
    a = 0
    if s == '-':
        return 0
    for c in s.lower():
        a |= {'r': 1, 'h': 2, 's': 4, 'a': 0x20}[c]
    return a


# ---- the scenario -----------------------------------------------------------
class Expectation:
    def __init__(self, kind, line, **kw):
        self.kind, self.line = kind, line
        self.row = self.column = self.last = self.value = 0
        self.text = b''
        self.path = ''
        self.lines = []
        self.__dict__.update(kw)


class Scenario:
    def __init__(self):
        self.sim_only = None
        self.unsupported = []      # what no DOS machine can set up
        self.dosbox_gaps = []      # what DOSBox cannot set up, FreeDOS can
        self.allow_key_wait = False
        self.allow_unread = False
        self.drives = {}           # letter -> {'label', 'label_time', 'image'}
        self.env = ['COMSPEC=C:\\COMMAND.COM']
        self.env_given = False
        self.program = 'C:\\KESTO.COM'
        self.clock = pack_time(1994, 6, 1, 12, 0, 0)
        self.heap = 10000
        self.current = ('C', '')   # drive, directory
        self.curdirs = {}          # letter -> directory
        self.screen = bytearray(b' \x07' * (COLUMNS * ROWS))
        self.cursor = (1, 1)       # row, column
        self.actions = []          # (run, tail, kind, path, content)
        self.words = []            # key words, with DUMP markers for checks
        self.key_count = 0
        self.checks = []           # lists of Expectation
        self.check_lines = []
        self.end = []


def parse(text):
    sc = Scenario()
    sc.drives['C'] = {'label': None, 'label_time': sc.clock, 'image': fat_image.Image()}
    mode = 'machine'
    sink = None
    current = None

    def drive_of(path):
        p = path.replace('/', '\\')
        if len(p) >= 2 and p[1] == ':':
            return p[0].upper()
        return sc.current[0]

    def full(path):
        """The path from its drive's root, for the image."""
        if any(ord(ch) >= 0x80 for ch in path):
            sc.dosbox_gaps.append('a name with a letter beyond ASCII, which DOSBox does not find: ' + path)
        p = path.replace('/', '\\')
        letter = drive_of(p)
        if len(p) >= 2 and p[1] == ':':
            p = p[2:]
        if not p.startswith('\\'):
            base = sc.current[1] if letter == sc.current[0] else sc.curdirs.get(letter, '')
            p = base + '\\' + p
        parts = []
        for part in p.split('\\'):
            if part in ('', '.'):
                continue
            if part == '..':
                if parts:
                    parts.pop()
                continue
            name, _, ext = fat_image.dos_upper(part).partition('.')
            parts.append(name[:8] + ('.' + ext.split('.')[0][:3] if ext else ''))
        return letter, '\\'.join(parts)

    for number_, raw in enumerate(text.split('\n'), 1):
        line = raw[:-1] if raw.endswith('\r') else raw
        stripped = line.lstrip(' \t')
        if not stripped or stripped.startswith('#'):
            continue
        try:
            if line.startswith('|') or stripped.startswith('|'):
                body = stripped[1:]
                if sink is None:
                    raise ValueError('a | line belongs after file, screen, rows, runs or stdout')
                sink(unescape(body, block=True))
                continue
            sink = None
            word, _, rest = line.strip(' \t').partition(' ')
            if word == 'keys':
                if mode == 'end':
                    raise ValueError('no keys after end')
                rest = rest.rstrip(' \t')
                for w in dosbox.compile_keys(to_cp437(rest).decode('cp437')):
                    sc.words.append(w)
                    if w not in (dosbox.DUMP, dosbox.BREAK):
                        sc.key_count += 1
                mode = 'keys'
                continue
            if word == 'check':
                sc.checks.append([])
                sc.check_lines.append(number_)
                sc.words.append(dosbox.DUMP)
                current = sc.checks[-1]
                mode = 'check'
                continue
            if word == 'end':
                current = sc.end
                mode = 'end'
                continue
            if mode == 'machine':
                sink = machine_line(sc, word, rest, full, drive_of)
            elif mode == 'keys':
                raise ValueError('an expectation needs a check or end line before it')
            else:
                sink = expectation_line(current, word, rest, number_)
        except (ValueError, KeyError, IndexError) as e:
            raise SyntaxError('line %d: %s' % (number_, e))
    return sc


def machine_line(sc, word, rest, full, drive_of):
    if word == 'sim-only':
        sc.sim_only = rest or 'yes'
        return None
    if word == 'env':
        if not sc.env_given:
            sc.env = []
        sc.env_given = True
        sc.env.append(rest)
        return None
    tok = tokenize(rest)
    t = [x.text for x in tok]
    if word == 'allow':
        if t[0] == 'key-wait':
            sc.allow_key_wait = True
        elif t[0] == 'unread-keys':
            sc.allow_unread = True
        return None
    if word == 'drive':
        letter = t[0][0].upper()
        d = sc.drives.setdefault(letter, {'label': None, 'label_time': sc.clock, 'image': fat_image.Image()})
        i = 1
        while i < len(t):
            if t[i] == 'label':
                d['label'] = t[i + 1]
                d['label_time'] = sc.clock
                i += 2
            elif t[i] == 'free':
                sc.unsupported.append('a drive\'s free space')
                i += 2
            else:
                sc.unsupported.append('a drive state (%s)' % t[i])
                i += 1
        return None
    if word in ('dir', 'file'):
        letter, path = full(t[0])
        if letter not in sc.drives:
            raise ValueError('no drive ' + letter)
        image = sc.drives[letter]['image']
        attr = 0x10 if word == 'dir' else 0x20
        time = sc.clock
        size = None
        content = bytearray()
        i = 1
        while i < len(tok):
            if tok[i].quoted and word == 'file':
                content += tok[i].data
                i += 1
            elif t[i] == 'attr':
                attr = attribute(t[i + 1]) | (0x10 if word == 'dir' else 0)
                i += 2
            elif t[i] == 'time':
                time, i = time_at(t, i + 1)
            elif t[i] == 'size':
                size = number(t[i + 1])
                i += 2
            elif t[i] == 'lines':
                n = number(t[i + 1])
                pattern = tok[i + 2].data
                for k in range(1, n + 1):
                    content += pattern.replace(b'{n}', str(k).encode()) + b'\r\n'
                i += 3
            else:
                raise ValueError('unknown word for %s: %s' % (word, t[i]))
        if word == 'dir':
            image.add_dir(path, attr, time, parent_time=sc.clock)
            return None
        node = image.add_file(path, bytes(content), attr, time, parent_time=None)
        if size is not None:
            if size > 1200000 or size < 0:
                sc.unsupported.append('a file of %d bytes on a floppy image' % size)
            else:
                node.data = bytes(content) + b'\0' * max(0, size - len(content))

        def more(data, node=node):
            node.data += data + b'\r\n'
        return more
    if word == 'files':
        count, pattern = number(t[0]), t[1]
        attr, time, i = 0x20, sc.clock, 2
        while i < len(t):
            if t[i] == 'attr':
                attr, i = attribute(t[i + 1]), i + 2
            elif t[i] == 'time':
                time, i = time_at(t, i + 1)
            else:
                raise ValueError('unknown word for files: ' + t[i])
        for k in range(1, count + 1):
            letter, path = full(pattern.replace('{n}', str(k)))
            sc.drives[letter]['image'].add_file(path, b'', attr, time, parent_time=None)
        return None
    if word in ('current', 'curdir'):
        letter, path = full(t[0])
        if word == 'current':
            sc.current = (letter, path)
        else:
            if letter == sc.current[0]:
                sc.current = (letter, path)
            sc.curdirs[letter] = path
        return None
    if word == 'noenv':
        sc.env = []
        sc.env_given = True
        return None
    if word == 'program':
        sc.program = t[0] if t else ''
        if not sc.program:
            sc.unsupported.append('no program path (DOS 2)')
        return None
    if word == 'heap':
        sc.heap = number(t[0])
        # DOS grants paragraphs: only a size whose rest by 16 is less than
        # 8 gives the same heap (rounded down to 8) as the simulation.
        if sc.heap < 10000 and sc.heap % 16 >= 8:
            sc.unsupported.append('a heap of %d bytes, which DOS cannot grant in paragraphs' % sc.heap)
        return None
    if word == 'clock':
        sc.clock = time_at(t, 0)[0]
        return None
    if word == 'cursor':
        sc.cursor = (number(t[1]), number(t[3]))
        return None
    if word == 'fill':
        a = number(t[0])
        for i in range(COLUMNS * ROWS):
            sc.screen[2 * i:2 * i + 2] = bytes([32, a])
        return None
    if word == 'text':
        r, c = number(t[0]), number(t[1])
        data = tok[2].data
        a = number(t[4]) if len(t) == 5 and t[3] == 'attr' else None
        for k, b in enumerate(data):
            cell = ((r - 1) * COLUMNS + c - 1 + k) * 2
            sc.screen[cell] = b
            if a is not None:
                sc.screen[cell + 1] = a
        return None
    if word == 'on':
        if t[0] == 'run':
            run = 0 if t[1] == '*' else number(t[1])
            tail = b''
        else:
            run, tail = 0, tok[1].data
        kind = t[2]
        arg = tok[3].data if len(tok) > 3 else b''
        if kind != 'print' and any(b >= 0x80 for b in arg):
            sc.dosbox_gaps.append('a name with a letter beyond ASCII, which DOSBox does not find: ' + t[3])
        content = tok[4].data if len(tok) > 4 else b''
        if kind == 'print':
            content, arg = arg, b''
        sc.actions.append((run, tail, kind, arg, content))
        return None
    if word == 'fault':
        sc.unsupported.append('an injected fault')
        return None
    raise ValueError('unknown machine line: ' + word)


def expectation_line(block, word, rest, line):
    tok = tokenize(rest)
    t = [x.text for x in tok]
    if word == 'row':
        block.append(Expectation('row', line, row=number(t[0]), text=tok[1].data))
        return None
    if word in ('screen', 'rows'):
        e = Expectation(word, line, row=1 if word == 'screen' else number(t[0]))
        block.append(e)
        return e.lines.append
    if word == 'attr':
        first, _, last = t[1].partition('-')
        block.append(Expectation('attr', line, row=number(t[0]), column=number(first),
                                 last=number(last or first), value=number(t[2])))
        return None
    if word == 'cursor':
        block.append(Expectation('cursor', line, row=number(t[1]), column=number(t[3])))
        return None
    if word in ('bells', 'exit', 'swaps', 'heap-used'):
        block.append(Expectation(word, line, value=number(t[0])))
        return None
    if word == 'runs':
        e = Expectation('runs', line)
        block.append(e)
        return e.lines.append
    if word == 'file':
        e = Expectation('file', line, path=t[0])
        block.append(e)
        if len(tok) == 2 and tok[1].quoted:
            e.text = tok[1].data
            return None
        if len(t) == 2 and t[1] == 'exists':
            e.kind = 'exists'
            return None
        if len(t) == 4 and t[1] == 'lines':
            e.text = b''.join(tok[3].data.replace(b'{n}', str(k).encode()) + b'\r\n'
                              for k in range(1, number(t[2]) + 1))
            return None

        def more(data, e=e):
            e.text += data + b'\r\n'
        return more
    if word == 'nofile':
        block.append(Expectation('nofile', line, path=t[0]))
        return None
    if word == 'stdout':
        e = Expectation('stdout', line)
        block.append(e)
        if tok:
            e.text = tok[0].data
            return None

        def more(data, e=e):
            e.text += data + b'\r\n'
        return more
    if word in ('current', 'curdir'):
        block.append(Expectation(word, line, path=t[0]))
        return None
    raise ValueError('unknown expectation: ' + word)


# ---- the session ------------------------------------------------------------
SIM_NOTE = {'swaps': 'the number of handler swaps', 'heap-used': 'the heap in use'}


def prepare(sc, session):
    y = session.y
    config = []
    for index, (letter, d) in enumerate(sorted(sc.drives.items())):
        path = os.path.join(session.workdir, 'drive_%s.img' % letter.lower())
        d['path'] = path
        d['image'].layout = fat_image.Layout(1 + 20 * index)
        if not session.label_hook:
            d['image'].label, d['image'].label_time = d['label'], d['label_time']
        with open(path, 'wb') as f:
            f.write(d['image'].build())
        session.image(letter, path)
        if d['label'] and session.label_hook:
            config.append('label %s %s %08X' % (letter, d['label'].encode('cp437').hex(), d['label_time']))
    # The environment the shell gets: the scenario's, nothing of DOSBox's.
    session.commands += ['set COMSPEC=', 'set PATH=']
    comspec = None
    for entry in sc.env:
        name, _, value = entry.partition('=')
        if any(c in entry for c in '%<>|'):
            sc.unsupported.append('an environment entry the batch file would change: ' + entry)
        session.commands.append('set %s=%s' % (name, value))
        if name.upper() == 'COMSPEC':
            comspec = value
    if comspec:
        session.put_tool('STANDIN.COM')
        config.append('exec %s %sSTANDIN.COM' % (comspec, y))
    actions = bytearray()
    for run, tail, kind, path, content in sc.actions:
        letter = {'cd': 'c', 'drive': 'd', 'rd': 'r', 'md': 'm', 'create': 'f', 'delete': 'x', 'print': 'p'}[kind]
        actions += struct.pack('<HB', run, len(tail)) + tail
        actions += struct.pack('<BB', ord(letter), len(path)) + path
        actions += struct.pack('<H', len(content)) + content
    actions += struct.pack('<I', sc.clock)
    with open(os.path.join(session.harness, 'ACTIONS.BIN'), 'wb') as f:
        f.write(actions)
    for letter, path in sorted(sc.curdirs.items()):
        session.commands.append('cd %s:\\%s' % (letter, path))
    session.commands.append('%s:' % sc.current[0])
    session.commands.append('cd \\%s' % sc.current[1])
    session.feed_keys(sc.words)
    if sc.heap < 10000:
        # Less memory for the shell than it asks for: LAUNCH cuts its block.
        config.append('memory %d' % ((dosbox.kesto_symbol('__heap_start') + sc.heap) // 16))
    screen = bytes(sc.screen) + bytes([sc.cursor[1] - 1, sc.cursor[0] - 1])
    kesto = session.put_tool('KESTO.COM')
    session.launch(kesto, shown_name=sc.program, capture_stdout=True, screen=screen, settings=config)
    session.dump_now()


class Outcome:
    def __init__(self):
        self.differences = []   # (line, where, what)
        self.unchecked = []     # (line, what)
        self.screens = []

    def differ(self, line, where, what):
        self.differences.append((line, where, what))


def read_runs(session):
    path = os.path.join(session.harness, 'RUNS.TXT')
    runs, failures = [], []
    if os.path.exists(path):
        for line in open(path, 'rb').read().split(b'\r\n'):
            if line.startswith(b'run '):
                runs.append((line[4:5] == b'1', line[6:]))
            elif line.startswith(b'fail '):
                failures.append(line[5:].decode('cp437'))
    return runs, failures


def find_file(sc, images, path):
    letter = path[0].upper() if len(path) >= 2 and path[1] == ':' else sc.current[0]
    p = path[2:] if len(path) >= 2 and path[1] == ':' else path
    key = '\\'.join(fat_image.dos_upper(x) for x in p.replace('/', '\\').split('\\') if x)
    files = images.get(letter, ({}, None))[0]
    return files.get(key)


def screen_text(d):
    rows = ['  screen (cursor row %d column %d):' % (d.cursor[1], d.cursor[0])]
    for r in range(1, d.rows + 1):
        mark = '>' if r == d.cursor[1] else ' '
        rows.append('%4d%s|%s|' % (r, mark, glyphs(d.chars[r - 1])))
        if any(a != 7 for a in d.attrs[r - 1]):
            runs, c = [], 0
            while c < d.columns:
                a, start = d.attrs[r - 1][c], c
                while c < d.columns and d.attrs[r - 1][c] == a:
                    c += 1
                runs.append('%d%s:%02X' % (start + 1, '-%d' % c if c - 1 > start else '', a))
            rows.append('      attr ' + ', '.join(runs))
    return '\n'.join(rows)


def evaluate(sc, block, where, dump, state, out, at_end):
    wrong = False
    for e in block:
        if e.kind in ('row', 'screen', 'rows', 'attr', 'cursor', 'bells'):
            if dump is None:
                continue
        if e.kind == 'row' or e.kind in ('screen', 'rows'):
            wanted = [(e.row, e.text)] if e.kind == 'row' else \
                [(e.row + i, l) for i, l in enumerate(e.lines)]
            if e.kind == 'screen':
                wanted += [(r, b'') for r in range(len(e.lines) + 1, ROWS + 1)]
            for r, text in wanted:
                actual = dump.chars[r - 1]
                if text.ljust(COLUMNS, b' ') != actual:
                    wrong = True
                    out.differ(e.line, where, 'row %d\n    expected |%s|\n    actual   |%s|'
                               % (r, glyphs(text.rstrip(b' ')), glyphs(actual.rstrip(b' '))))
        elif e.kind == 'attr':
            bad = ['%d:%02X' % (c, dump.attrs[e.row - 1][c - 1]) for c in range(e.column, e.last + 1)
                   if dump.attrs[e.row - 1][c - 1] != e.value]
            if bad:
                wrong = True
                out.differ(e.line, where, 'attribute of row %d columns %d-%d: expected %02X, found %s'
                           % (e.row, e.column, e.last, e.value, ' '.join(bad)))
        elif e.kind == 'cursor':
            if dump.cursor != (e.column, e.row):
                wrong = True
                out.differ(e.line, where, 'cursor: expected row %d column %d, found row %d column %d'
                           % (e.row, e.column, dump.cursor[1], dump.cursor[0]))
        elif e.kind == 'bells':
            if dump.bells != e.value:
                out.differ(e.line, where, 'bells: expected %d, rang %d' % (e.value, dump.bells))
        elif e.kind == 'runs':
            count = dump.runs if dump is not None and not at_end else len(state['runs'])
            actual = [sc.comspec_shown + b' ' + tail for _, tail in state['runs'][:count]]
            expected = [l if b' ' in l else l + b' ' for l in e.lines]
            if actual != expected:
                out.differ(e.line, where, 'program runs differ\n    expected:%s\n    actual:%s' % (
                    ''.join('\n      |%s|' % glyphs(x) for x in expected) or ' none',
                    ''.join('\n      |%s|' % glyphs(x) for x in actual) or ' none'))
        elif e.kind in SIM_NOTE:
            out.unchecked.append((e.line, SIM_NOTE[e.kind]))
        elif not at_end:
            out.unchecked.append((e.line, '%s at a checkpoint (read once the session is over)' % e.kind))
        elif e.kind in ('file', 'exists'):
            f = find_file(sc, state['images'], e.path)
            if f is None:
                out.differ(e.line, where, 'file %s does not exist' % e.path)
            elif f[2] is None:
                out.differ(e.line, where, '%s is a directory, not a file' % e.path)
            elif e.kind == 'file' and f[2] != e.text:
                out.differ(e.line, where, 'file %s differs\n    expected %r\n    actual   %r' % (e.path, e.text, f[2]))
        elif e.kind == 'nofile':
            if find_file(sc, state['images'], e.path) is not None:
                out.differ(e.line, where, '%s exists but must not' % e.path)
        elif e.kind == 'stdout':
            if state['stdout'] != e.text:
                out.differ(e.line, where, 'standard output differs\n    expected %r\n    actual   %r'
                           % (e.text, state['stdout']))
        elif e.kind == 'exit':
            if state['exit'] is None:
                out.differ(e.line, where, 'exit code: expected %d, but the shell has not exited' % e.value)
            elif state['exit'] != e.value:
                out.differ(e.line, where, 'exit code: expected %d, got %d' % (e.value, state['exit']))
        elif e.kind in ('current', 'curdir'):
            expected = fat_image.dos_upper(e.path)
            if e.kind == 'current':
                actual = state['current']
            else:
                actual = state['drives'].get(expected[0])
            if actual != expected:
                out.differ(e.line, where, '%s: expected %s, found %s' % (
                    'current directory' if e.kind == 'current' else 'directory of the drive', expected, actual))
    if wrong and dump is not None:
        out.screens.append('  at %s\n%s' % (where, screen_text(dump)))


def run(sc, show=False, keep=False, machine=dosbox):
    workdir = dosbox.new_workdir('scenario')
    session = machine.Session(workdir, timeout=int(os.environ.get('KESTO_DOS_TIMEOUT', '60')))
    prepare(sc, session)
    comspec = [e.partition('=')[2] for e in sc.env if e.partition('=')[0].upper() == 'COMSPEC']
    sc.comspec_shown = to_cp437(comspec[0]) if comspec else b''
    result = session.run()
    out = Outcome()
    images = {}
    for letter, d in sc.drives.items():
        images[letter] = fat_image.read(open(d['path'], 'rb').read())
    runs, failures = read_runs(session)
    state = {'runs': runs, 'images': images, 'stdout': result.stdout, 'exit': result.exit_code,
             'current': result.current, 'drives': result.drives}

    dumps = [d for d in result.dumps if not d.after_exit and not d.waiting]
    final = result.dumps[-1] if result.dumps and (result.dumps[-1].after_exit or result.dumps[-1].waiting) else None
    for i, block in enumerate(sc.checks):
        if i >= len(dumps):
            out.differ(sc.check_lines[i], 'check %d' % (i + 1), 'this checkpoint was never reached')
            continue
        evaluate(sc, block, 'check %d' % (i + 1), dumps[i], state, out, False)
        if show:
            out.screens.append('  at check %d\n%s' % (i + 1, screen_text(dumps[i])))

    end = list(sc.end)
    if not any(e.kind == 'exit' for e in end) and not (result.killed_waiting and sc.allow_key_wait):
        end.append(Expectation('exit', 0, value=0))
    if not any(e.kind == 'stdout' for e in end):
        end.append(Expectation('stdout', 0, text=b''))
    evaluate(sc, end, 'the end', final, state, out, True)
    if show and final is not None:
        out.screens.append('  at the end\n%s' % screen_text(final))

    own = lambda what: out.differ(0, 'the end', what)  # noqa: E731
    if result.returncode == 124:
        own('%s did not finish within its time' % session.name)
        if getattr(result, 'last_screen', None) is not None:
            out.screens.append('  when the time was up\n%s' % screen_text(result.last_screen))
    if result.killed_waiting and not sc.allow_key_wait:
        own('the shell waited for a key after the script ended')
    if result.load_error is not None:
        own('LAUNCH could not load the shell: DOS error %d' % result.load_error)
    if final is not None:
        # Keys the shell never read: key words behind the feeder's place.
        left = sum(1 for w in sc.words[final.next_word:] if w not in (dosbox.DUMP, dosbox.BREAK))
        if left and not sc.allow_unread:
            own('%d key(s) were never read (the shell ended first)' % left)
    for i, (system, _) in enumerate(runs):
        if not system:
            own('program run %d ran with the shell\'s handlers in place' % (i + 1))
    if result.vectors_kept is False:
        own('the shell ended with an interrupt vector still pointing into it')
    for f in failures:
        own('a program run\'s action failed: ' + f)
    return result, out, workdir


def main(argv):
    show = '--show' in argv
    keep = '--keep' in argv
    machine = dosbox
    if '--freedos' in argv:
        import freedos
        machine = freedos
    files = [a for a in argv if not a.startswith('--')]
    if len(files) != 1:
        print(__doc__)
        return 2
    name = files[0]
    try:
        sc = parse(open(name, encoding='utf-8').read())
    except (SyntaxError, UnicodeDecodeError) as e:
        print('%s: %s' % (name, e))
        return 2
    if sc.sim_only:
        print('%s: skipped, needs the simulation: %s' % (name, sc.sim_only))
        return SKIP
    if machine is dosbox:
        sc.unsupported += sc.dosbox_gaps
    if sc.unsupported:
        print('%s: skipped, %s cannot set up: %s' % (name, machine.Session.name,
                                                   '; '.join(dict.fromkeys(sc.unsupported))))
        return SKIP
    if machine is dosbox and shutil.which('dosbox') is None:
        print('%s: dosbox is not installed (apt-get install dosbox)' % name)
        return 1
    if machine is not dosbox and machine.unavailable():
        print('%s: skipped, %s' % (name, machine.unavailable()))
        return SKIP
    result, out, workdir = run(sc, show, keep, machine)
    if sc.unsupported:
        print('%s: skipped, %s cannot set up: %s' % (name, machine.Session.name,
                                                   '; '.join(dict.fromkeys(sc.unsupported))))
        return SKIP
    for line, where, what in out.differences:
        print('%s:%s: at %s: %s' % (name, line, where, what) if line else '%s: at %s: %s' % (name, where, what))
    for s in out.screens:
        print(s)
    for line, what in out.unchecked:
        print('%s:%d: not checked in %s: %s' % (name, line, machine.Session.name, what))
    if keep or out.differences:
        print('session folder: ' + workdir)
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    if out.differences:
        print('%s: %d difference(s)' % (name, len(out.differences)))
        return 1
    print('%s: as expected' % name)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
