"""Runs DOS sessions in headless DOSBox for the tests of KESTO.COM.

A session is a folder per drive, the lines of an autoexec and a key script
played by the test-only feeder KEYFEED.COM. The harness drive (Y:) holds the
helper programs, the key script and the screen dumps, so that nothing of the
harness shows on the drives under test. DOSBox runs under `timeout` with the
dummy SDL drivers, so several sessions can run side by side.
"""
import os
import re
import shutil
import struct
import subprocess
import tempfile

HARNESS_DRIVE = 'Y'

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

    def __init__(self, data):
        cols, rows, ccol, crow, number = struct.unpack('<BBBBH', data[-6:])
        cells = data[:-6]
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
    def __init__(self, returncode, dumps, exit_code, ending, log):
        self.returncode = returncode  # of DOSBox itself; 124 when the timeout ended it
        self.dumps = dumps            # Screen objects in order
        self.exit_code = exit_code    # of the program run through RUNCODE, or None
        self.ending = ending          # DOS's way of ending (0 normal, 1 Ctrl-C, ...)
        self.log = log


def tool_dir():
    """Where the build put KESTO.COM, KEYFEED.COM and RUNCODE.COM."""
    return os.environ.get('KESTO_DOS_TOOLS', '')


class Session:
    """One DOSBox run. Drives are host folders; `commands` are autoexec
    lines run after the mounts, before `exit`."""

    def __init__(self, workdir, timeout=60):
        self.workdir = workdir
        self.timeout = timeout
        self.drives = {}     # letter -> (folder, label or None)
        self.commands = []
        self.harness = os.path.join(workdir, 'harness')
        os.makedirs(self.harness, exist_ok=True)
        self.machine = 'svga_s3'

    def drive(self, letter, label=None):
        """The folder of a drive under test, made empty."""
        folder = os.path.join(self.workdir, 'drive_' + letter.lower())
        os.makedirs(folder, exist_ok=True)
        self.drives[letter.upper()] = (folder, label)
        return folder

    def put_tool(self, name):
        shutil.copy(os.path.join(tool_dir(), name), os.path.join(self.harness, name))

    def feed_keys(self, words):
        """Loads the key feeder with the script before the other commands."""
        self.put_tool('KEYFEED.COM')
        with open(os.path.join(self.harness, 'KEYS.BIN'), 'wb') as f:
            f.write(pack_keys(words))
        self.commands.append('%s:\\KEYFEED.COM %s:\\KEYS.BIN' % (HARNESS_DRIVE, HARNESS_DRIVE))

    def run_recorded(self, program, arguments=''):
        """An autoexec line that runs program (a full DOS name) through
        RUNCODE, which records its exit code."""
        self.put_tool('RUNCODE.COM')
        line = '%s:\\RUNCODE.COM %s:\\CODE.TXT %s' % (HARNESS_DRIVE, HARNESS_DRIVE, program)
        if arguments:
            line += ' ' + arguments
        self.commands.append(line)

    def dump_now(self):
        """An autoexec line that writes a dump at once (the feeder must be loaded)."""
        self.commands.append('%s:\\KEYFEED.COM /D' % HARNESS_DRIVE)

    def conf_text(self):
        lines = [
            '[sdl]', 'output=surface', 'usescancodes=false',
            '[dosbox]', 'machine=%s' % self.machine, 'memsize=16',
            '[render]', 'frameskip=0',
            '[cpu]', 'core=normal', 'cputype=auto', 'cycles=max',
            '[mixer]', 'nosound=true',
            '[midi]', 'mpu401=none', 'mididevice=none',
            '[sblaster]', 'sbtype=none', 'oplmode=none',
            '[gus]', 'gus=false',
            '[speaker]', 'pcspeaker=false', 'tandy=off', 'disney=false',
            '[joystick]', 'joysticktype=none',
            '[serial]', 'serial1=disabled', 'serial2=disabled', 'serial3=disabled', 'serial4=disabled',
            '[dos]', 'xms=true', 'ems=true', 'umb=true', 'keyboardlayout=auto',
            '[ipx]', 'ipx=false',
            '[autoexec]', '@echo off',
        ]
        for letter, (folder, label) in sorted(self.drives.items()):
            mount = 'mount %s "%s"' % (letter.lower(), folder)
            if label is not None:
                mount += ' -label %s' % label
            lines.append(mount)
        lines.append('mount %s "%s"' % (HARNESS_DRIVE.lower(), self.harness))
        lines += self.commands
        lines.append('exit')
        return '\r\n'.join(lines) + '\r\n'

    def run(self):
        conf = os.path.join(self.workdir, 'dosbox.conf')
        with open(conf, 'w') as f:
            f.write(self.conf_text())
        env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy')
        # DOSBox reads ~/.dosbox; a home of its own keeps runs apart.
        env['HOME'] = self.workdir
        proc = subprocess.run(['timeout', '-k', '2', str(self.timeout), 'dosbox', '-conf', conf],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=self.workdir)
        dumps = []
        for name in sorted(os.listdir(self.harness)):
            if re.fullmatch(r'DUMP\d\d\.BIN', name):
                with open(os.path.join(self.harness, name), 'rb') as f:
                    dumps.append(Screen(f.read()))
        exit_code = ending = None
        code_file = os.path.join(self.harness, 'CODE.TXT')
        if os.path.exists(code_file):
            parts = open(code_file, 'rb').read().decode('ascii').split()
            if parts and not parts[0].startswith('-'):
                exit_code, ending = int(parts[0]), int(parts[1])
            elif parts:
                exit_code = int(parts[0])
        return Result(proc.returncode, dumps, exit_code, ending, proc.stdout.decode('latin-1'))


def new_workdir(prefix):
    base = os.environ.get('KESTO_DOS_WORK') or None
    if base:
        os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix + '.', dir=base)
