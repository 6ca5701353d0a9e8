"""What the DOS test machines share: a session's description, the keys of
the feeder's script, the screen dumps and the results LAUNCH writes.

A session is a drive per letter (a host folder or a disk image), the lines
of a batch run at start-up and a key script played by the test-only feeder
KEYFEED.COM. The harness folder holds the helper programs, the key script
and the screen dumps, so that nothing of the harness shows on the drives
under test. Each machine (dosbox.py, freedos.py) gives the folder a drive
and says where: `Session.y` is its DOS path with the closing "\\".
"""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time


# US keyboard scan codes of the printable characters, as int 16h gives them.
_SCAN = {}
for _row, _first in (("1234567890-=", 2), ("qwertyuiop[]", 16), ("asdfghjkl;'`", 30), ("zxcvbnm,./", 44),
                     ('!@#$%^&*()_+', 2), ('QWERTYUIOP{}', 16), ('ASDFGHJKL:"~', 30), ('ZXCVBNM<>?', 44)):
    for _i, _ch in enumerate(_row):
        _SCAN[_ch] = _first + _i
_SCAN['\\'] = _SCAN['|'] = 0x2B
_SCAN[' '] = 0x39

_NAMED = {
    'enter': 0x1C0D, 'esc': 0x011B, 'bs': 0x0E08, 'backspace': 0x0E08, 'tab': 0x0F09, 'shifttab': 0x0F00,
    'space': 0x3920, 'up': 0x48E0, 'down': 0x50E0, 'left': 0x4BE0, 'right': 0x4DE0, 'home': 0x47E0,
    'end': 0x4FE0, 'pgup': 0x49E0, 'pgdn': 0x51E0, 'ins': 0x52E0, 'insert': 0x52E0, 'del': 0x53E0,
    'delete': 0x53E0, 'f11': 0x8500, 'f12': 0x8600,
}
DUMP = 0xFFFF
BREAK = 0xFFFE


def key_word(byte):
    """The int 16h word of one typed byte of code page 437."""
    ch = chr(byte)
    return (_SCAN.get(ch, 0) << 8) | byte


def named_key(name):
    """The word of a {name} key, or None when the name is unknown."""
    low = name.lower()
    if low in _NAMED:
        return _NAMED[low]
    if low == 'dump':
        return DUMP
    if low == 'break':
        return BREAK
    m = re.fullmatch(r'f(\d{1,2})', low)
    if m and 1 <= int(m.group(1)) <= 10:
        return (0x3A + int(m.group(1))) << 8
    m = re.fullmatch(r'ctrl([a-z])', low)
    if m:
        return (_SCAN[m.group(1)] << 8) | (ord(m.group(1)) - 96)
    m = re.fullmatch(r'0x([0-9a-f]{1,4})', low)
    if m:
        return int(m.group(1), 16)
    return None


def compile_keys(text):
    """Key words of a script: text typed as it stands (code page 437),
    {name} for a special key, {dump} a screen dump, {break} Ctrl-Break,
    {{ a '{'."""
    words = []
    data = text.encode('cp437')
    i = 0
    while i < len(data):
        if data[i:i + 2] == b'{{':
            words.append(key_word(ord('{')))
            i += 2
            continue
        if data[i] == ord('{'):
            j = data.index(b'}', i)
            name = data[i + 1:j].decode('ascii')
            w = named_key(name)
            if w is None:
                raise ValueError('unknown key {%s}' % name)
            if w == BREAK:
                words += [BREAK, 0x0000]  # the BIOS queues key 0 after int 1Bh
            else:
                words.append(w)
            i = j + 1
            continue
        words.append(key_word(data[i]))
        i += 1
    return words


def pack_keys(words):
    return b''.join(struct.pack('<H', w) for w in words)


class Screen:
    """One dump: cells (character, attribute) by row and column from 0, and
    the cursor as (column, row) from 1."""

    TRAILER = 14

    def __init__(self, data):
        cols, rows, ccol, crow, number, bells, next_word, flags, runs = struct.unpack('<BBBBHHHHH', data[-14:])
        cells = data[:-14]
        self.after_exit = bool(flags & 2)  # written by KEYFEED /D
        self.runs = runs              # program runs the stand-in counted so far
        self.bells = bells            # rung through the BIOS since the feeder was loaded
        self.next_word = next_word    # index of the next script word
        self.waiting = bool(flags & 1)  # the script was used up and a key was asked for
        if len(cells) != cols * rows * 2:
            raise ValueError('a dump of %d bytes for %dx%d' % (len(cells), cols, rows))
        self.columns, self.rows, self.number = cols, rows, number
        self.cursor = (ccol + 1, crow + 1)
        self.chars = [bytes(cells[(r * cols + c) * 2] for c in range(cols)) for r in range(rows)]
        self.attrs = [bytes(cells[(r * cols + c) * 2 + 1] for c in range(cols)) for r in range(rows)]

    def row_text(self, row):
        """Row (from 1) as text, code page 437 decoded, trailing blanks kept."""
        return self.chars[row - 1].decode('cp437')

    def show(self):
        lines = ['%2d|%s|' % (r + 1, self.row_text(r + 1)) for r in range(self.rows)]
        lines.append('cursor column %d row %d' % self.cursor)
        return '\n'.join(lines)


class Result:
    def __init__(self):
        self.returncode = None  # of DOSBox itself; 124 when the timeout ended it
        self.killed_waiting = False  # ended by the harness: the program waited for a key
        self.dumps = []         # Screen objects in order
        self.exit_code = None   # of the program started by LAUNCH
        self.ending = None      # DOS's way of ending (0 normal, 1 Ctrl-C, 2 critical error)
        self.load_error = None  # LAUNCH could not load the program
        self.vectors_kept = None
        self.vectors = {}       # 0x1B, 0x23, 0x24 -> "SSSS:OOOO" after the run
        self.xms = None         # (KiB free before, after), when there is XMS
        self.ems = None         # (pages free before, after), when there is EMS
        self.current = None     # "C:\DIR" after the run
        self.drives = {}        # letter -> "X:\DIR" after the run
        self.stdout = b''
        self.log = ''


def find_tool(name):
    """A program of the build: KESTO_DOS_TOOLS lists the folders (as PATH does)."""
    for folder in os.environ.get('KESTO_DOS_TOOLS', '').split(os.pathsep):
        path = os.path.join(folder, name)
        if folder and os.path.exists(path):
            return path
    raise FileNotFoundError('%s not found in KESTO_DOS_TOOLS' % name)


def kesto_symbol(name):
    """An address of the shell's link, from the .elf beside KESTO.COM."""
    return elf_symbol(os.path.splitext(find_tool('KESTO.COM'))[0] + '.elf', name)


def elf_symbol(elf, name):
    """The value of a symbol of a linked program."""
    out = subprocess.run(['nm', elf], stdout=subprocess.PIPE, check=True).stdout.decode()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise KeyError(name)


def read_dump(path):
    """A complete dump file as a Screen, or None while it is being written."""
    try:
        data = open(path, 'rb').read()
    except OSError:
        return None
    t = Screen.TRAILER
    if len(data) < t or len(data) != data[-t] * data[-t + 1] * 2 + t:
        return None
    return Screen(data)


class Session:
    """One run on a DOS machine: drives, the start-up lines in `commands`,
    the harness folder. A machine's subclass gives `y` and `run()`."""

    y = 'Y:\\'
    name = 'DOS'
    label_hook = False   # LAUNCH gives the labels of the images

    def __init__(self, workdir, timeout=60):
        self.workdir = workdir
        self.timeout = timeout
        self.drives = {}     # letter -> (folder, label or None)
        self.images = {}     # letter -> path of a FAT disk image
        self.commands = []
        self.harness = os.path.join(workdir, 'harness')
        os.makedirs(self.harness, exist_ok=True)
        self.tz = 'UTC'      # host file times are shown in DOS as this zone's
        self.xms = True      # the machine's XMS and EMS drivers
        self.ems = True

    def drive(self, letter, label=None):
        """The folder of a drive under test, made empty."""
        folder = os.path.join(self.workdir, 'drive_' + letter.lower())
        os.makedirs(folder, exist_ok=True)
        self.drives[letter.upper()] = (folder, label)
        return folder

    def image(self, letter, path):
        """A drive under test from a FAT image (fat_image.py); the machine
        writes it back to the same file once the run is over."""
        self.images[letter.upper()] = path

    def put_tool(self, name):
        shutil.copy(find_tool(name), os.path.join(self.harness, name))
        return self.y + name

    def feed_keys(self, words):
        """Loads the key feeder with the script."""
        feeder = self.put_tool('KEYFEED.COM')
        with open(os.path.join(self.harness, 'KEYS.BIN'), 'wb') as f:
            f.write(pack_keys(words))
        self.commands.append('%s %sKEYS.BIN' % (feeder, self.y))

    def launch(self, program, arguments='', shown_name=None, capture_stdout=False, screen=None, settings=(),
               result='RESULT.TXT', video_mode=None):
        """A start-up line that starts program (a full DOS name) through
        LAUNCH, which records how it ended. shown_name: the program's path
        as the program sees it. screen: bytes of 80x25 cells and the cursor
        (column, row from 0) shown before the start. settings: more lines
        for LAUNCH (exec, label). result: the file LAUNCH writes the end
        into (only RESULT.TXT is read back). video_mode: set before the
        start."""
        launcher = self.put_tool('LAUNCH.COM')
        y = self.y
        lines = ['result %s%s' % (y, result), 'vectors %sVECTORS.BIN' % y]
        if video_mode is not None:
            lines.append('mode %d' % video_mode)
        if capture_stdout:
            lines.append('stdout %sSTDOUT.TXT' % y)
        if shown_name:
            lines.append('name %s' % shown_name)
        if screen is not None:
            with open(os.path.join(self.harness, 'SCREEN.BIN'), 'wb') as f:
                f.write(screen)
            lines.append('screen %sSCREEN.BIN' % y)
        lines += list(settings)
        self.launches = getattr(self, 'launches', 0) + 1
        settings_name = 'LAUNCH%d.CFG' % self.launches
        with open(os.path.join(self.harness, settings_name), 'wb') as f:
            f.write(b''.join(l.encode('cp437') + b'\r\n' for l in lines))
        line = '%s %s%s %s' % (launcher, y, settings_name, program)
        if arguments:
            line += ' ' + arguments
        self.commands.append(line)

    def dump_now(self):
        """A start-up line that writes a dump at once (the feeder must be loaded)."""
        self.commands.append('%sKEYFEED.COM /D' % self.y)

    def _dump_names(self):
        return sorted(n for n in os.listdir(self.harness) if re.fullmatch(r'DUMP\d\d\.BIN', n))

    def collect(self, result):
        """The dumps, RESULT.TXT and STDOUT.TXT of the harness folder into result."""
        for name in self._dump_names():
            d = read_dump(os.path.join(self.harness, name))
            if d is not None:
                result.dumps.append(d)
        self._read_result(result)
        out = os.path.join(self.harness, 'STDOUT.TXT')
        if os.path.exists(out):
            result.stdout = open(out, 'rb').read()
        return result

    def _read_result(self, result):
        path = os.path.join(self.harness, 'RESULT.TXT')
        if not os.path.exists(path):
            return
        for line in open(path, 'rb').read().decode('cp437').split('\r\n'):
            word, _, rest = line.partition(' ')
            if word == 'exit':
                code, ending = rest.split()
                result.exit_code, result.ending = int(code), int(ending)
            elif word == 'error':
                result.load_error = int(rest)
            elif word == 'vectors':
                result.vectors_kept = rest == 'kept'
            elif word == 'vector':
                number, where = rest.split()
                result.vectors[int(number, 16)] = where
            elif word in ('xms', 'ems'):
                setattr(result, word, tuple(int(x) for x in rest.split()))
            elif word == 'current':
                result.current = rest
            elif word == 'drive':
                result.drives[rest[0]] = rest


def new_workdir(prefix):
    base = os.environ.get('KESTO_DOS_WORK') or None
    if base:
        os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix + '.', dir=base)
