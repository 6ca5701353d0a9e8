"""FreeDOS in QEMU as a DOS test machine for KESTO.COM.

The FreeDOS boot floppy (`../shared/freedos/fdstd144.img` from the project's
root, or the file KESTO_FREEDOS_IMAGE names) is copied for every run and
booted in qemu-system-i386 without a display. The session's description is
dos_session.py's:
- A: the copy of the floppy; its CONFIG.SYS loads HIMEM (unless the session
  says not), its COMMAND.COM is the system's command interpreter, its
  AUTOEXEC.BAT goes on to the harness batch. By default the harness folder
  is A:\\H.
- C: and on: one IDE hard disk per drive under test, in letter order, each
  a FAT image (fat_image.py) as the one partition of the disk; a folder
  drive is made into such an image first and read back into its folder
  after the run. A session may put the harness on the hard disk after
  them instead (`harness='E'`), so that A: can be taken out.
- The batch runs the session's lines between two calls of SIGNAL.COM,
  which write to the debug port 0E9h; the key feeder writes there too
  when it made a dump, so the harness knows when the batch is through or
  the program waits for a key that will not come.
Keys can also be typed through QEMU's machine monitor (QMP `send-key`)
and the text screen read from guest memory, as a user at the machine
would see it; a session's `on_boot` does that.
"""
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dos_session  # noqa: E402
import fat_image  # noqa: E402
from dos_session import Result  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IMAGE_VARIABLE = 'KESTO_FREEDOS_IMAGE'
IMAGE_NAME = 'fdstd144.img'
DEFAULT_IMAGE = os.path.join(ROOT, '..', 'shared', 'freedos', IMAGE_NAME)
SIGNAL_PREFIX = b'\x01FDRUN '
SKIP = 77


def find_image():
    """The boot floppy, or None."""
    path = os.environ.get(IMAGE_VARIABLE) or DEFAULT_IMAGE
    return os.path.abspath(path) if os.path.isfile(path) else None


def unavailable():
    """Why FreeDOS cannot run here, or None when it can."""
    if find_image() is None:
        if os.environ.get(IMAGE_VARIABLE):
            return 'no FreeDOS boot floppy: %s names %s, which is not there' % (
                IMAGE_VARIABLE, os.environ[IMAGE_VARIABLE])
        return ('no FreeDOS boot floppy: put %s at %s or name one in %s'
                % (IMAGE_NAME, os.path.normpath(DEFAULT_IMAGE), IMAGE_VARIABLE))
    for tool, package in (('qemu-system-i386', 'qemu-system-x86'), ('mcopy', 'mtools'),
                          ('mkfs.fat', 'dosfstools')):
        if shutil.which(tool) is None:
            return '%s is not installed (apt-get install %s)' % (tool, package)
    return None


# ---- disks -------------------------------------------------------------------
HEADS, SPT = 16, 63
PART_START = 63


def _chs(lba):
    c = min(lba // (HEADS * SPT), 1023)
    h = (lba // SPT) % HEADS
    s = lba % SPT + 1
    return bytes([h, (s & 0x3F) | ((c >> 2) & 0xC0), c & 0xFF])


def _mbr(total, count, kind):
    mbr = bytearray(512)
    mbr[446:462] = (b'\x00' + _chs(PART_START) + bytes([kind]) + _chs(PART_START + count - 1) +
                    struct.pack('<II', PART_START, count))
    mbr[440:444] = b'KEST'
    mbr[510:512] = b'\x55\xAA'
    return bytes(mbr)


def wrap_partition(image):
    """A hard disk whose one partition (FAT12, at sector 63) is the floppy
    image; the boot sector is told where it lies."""
    count = len(image) // 512
    cylinder = HEADS * SPT
    # A cylinder to spare: BIOSes keep the last one from DOS.
    total = ((PART_START + count + cylinder - 1) // cylinder + 1) * cylinder
    part = bytearray(image)
    # DOS reaches the sectors by the boot sector's geometry: the disk's.
    struct.pack_into('<HHI', part, 24, SPT, HEADS, PART_START)
    part[36] = 0x80                                 # drive number
    disk = bytearray(total * 512)
    disk[0:512] = _mbr(total, count, 0x01)
    disk[PART_START * 512:PART_START * 512 + len(part)] = part
    return bytes(disk)


def unwrap_partition(disk):
    count = struct.unpack_from('<I', disk, 446 + 12)[0]
    part = bytearray(disk[PART_START * 512:(PART_START + count) * 512])
    struct.pack_into('<HHI', part, 24, 18, 2, 0)
    part[36] = 0
    return bytes(part)


def _run(cmd):
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1', MTOOLS_NO_VFAT='1')
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError('%s: %s' % (' '.join(cmd), r.stderr.decode('latin-1').strip()))
    return r


def make_fat16_disk(path, megabytes, label):
    """An empty hard disk of one FAT16 partition; gives its mtools name."""
    cylinder = HEADS * SPT
    total = (megabytes * 2048 + cylinder - 1) // cylinder * cylinder
    count = total - PART_START
    with open(path, 'wb') as f:
        f.truncate(total * 512)
        f.write(_mbr(total, count, 0x04 if count < 65536 else 0x06))
    _run(['mkfs.fat', '-F', '16', '-g', '%d/%d' % (HEADS, SPT), '-h', str(PART_START),
          '--offset', str(PART_START), '-n', label, path, str(count // 2)])
    return '%s@@%d' % (path, PART_START * 512)


def copy_in(disk, folder, into='::/'):
    """The files of a host folder (flat) into a folder of a FAT disk."""
    names = sorted(os.listdir(folder))
    if names:
        _run(['mcopy', '-i', disk, '-o', '-m'] + [os.path.join(folder, n) for n in names] + [into])


def copy_out(disk, source, folder):
    """The files of a FAT disk's folder (flat) into a host folder."""
    listing = _run(['mdir', '-i', disk, '-b', source]).stdout.decode('cp437').split()
    for entry in listing:
        name = entry.rsplit('/', 1)[-1]
        if name and not entry.endswith('/'):
            try:
                _run(['mcopy', '-i', disk, '-n', '-o', entry, os.path.join(folder, name)])
            except RuntimeError:
                pass


def folder_image(folder, label, time_of):
    """A fat_image.Image of a host folder's tree, names upper-cased."""
    img = fat_image.Image(label=label, label_time=time_of(time.time()))
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        rel = os.path.relpath(top, folder)
        base = '' if rel == '.' else rel.replace(os.sep, '\\') + '\\'
        for d in dirs:
            img.add_dir(base + d, 0x10, time_of(os.path.getmtime(os.path.join(top, d))))
        for f in sorted(files):
            p = os.path.join(top, f)
            img.add_file(base + f, open(p, 'rb').read(), 0x20, time_of(os.path.getmtime(p)))
    return img


def dos_time(seconds):
    t = time.gmtime(seconds)
    return dos_session_pack(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def dos_session_pack(y, mo, d, h, mi, s):
    y = max(1980, y)
    return (((y - 1980) << 9 | mo << 5 | d) << 16) | (h << 11 | mi << 5 | s // 2)


def folder_from_image(image, folder):
    """Makes the host folder hold what the image holds."""
    found, _ = fat_image.read(image)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for path in sorted(found):
        attr, _, data = found[path]
        host = os.path.join(folder, *path.split('\\'))
        if data is None:
            os.makedirs(host, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(host), exist_ok=True)
            open(host, 'wb').write(data)


# ---- the screen from guest memory ---------------------------------------------
class Screen(dos_session.Screen):
    """The active text page and cursor, read from the BIOS data area and
    video memory: the same fields as a feeder's dump."""

    def __init__(self, bda, cells):
        cols = bda[0x4A] or 80
        rows = (bda[0x84] or 24) + 1
        page = bda[0x62] & 7
        ccol, crow = bda[0x50 + 2 * page], bda[0x51 + 2 * page]
        cells = cells[:cols * rows * 2].ljust(cols * rows * 2, b'\0')
        super().__init__(cells + struct.pack('<BBBBHHHHH', cols, rows, ccol, crow, 0, 0, 0, 0, 0))

    def text(self):
        return '\n'.join(self.row_text(r).rstrip() for r in range(1, self.rows + 1))


def _screen_bytes(bda):
    cols = bda[0x4A] or 80
    rows = (bda[0x84] or 24) + 1
    return cols * rows * 2


# ---- keys through the monitor ---------------------------------------------------
_SHIFTED = {'!': '1', '@': '2', '#': '3', '$': '4', '%': '5', '^': '6', '&': '7', '*': '8', '(': '9',
            ')': '0', '_': 'minus', '+': 'equal', '{': 'bracket_left', '}': 'bracket_right',
            '|': 'backslash', ':': 'semicolon', '"': 'apostrophe', '~': 'grave_accent', '<': 'comma',
            '>': 'dot', '?': 'slash'}
_PLAIN = {' ': 'spc', '-': 'minus', '=': 'equal', '[': 'bracket_left', ']': 'bracket_right',
          '\\': 'backslash', ';': 'semicolon', "'": 'apostrophe', '`': 'grave_accent', ',': 'comma',
          '.': 'dot', '/': 'slash', '\n': 'ret', '\t': 'tab'}
_NAMES = {'enter': ['ret'], 'tab': ['tab'], 'esc': ['esc'], 'bs': ['backspace'], 'up': ['up'],
          'down': ['down'], 'left': ['left'], 'right': ['right'], 'home': ['home'], 'end': ['end'],
          'del': ['delete'], 'ctrlbreak': ['ctrl', 'pause'], 'ctrlc': ['ctrl', 'c'],
          'ctrld': ['ctrl', 'd']}


def char_keys(ch):
    """The qcodes that type one character on a US keyboard, or None."""
    if 'a' <= ch <= 'z' or '0' <= ch <= '9':
        return [ch]
    if 'A' <= ch <= 'Z':
        return ['shift', ch.lower()]
    if ch in _PLAIN:
        return [_PLAIN[ch]]
    if ch in _SHIFTED:
        return ['shift', _SHIFTED[ch]]
    return None


def typed_keys(text):
    """The key combinations of text as the feeder's scripts write it:
    characters as they stand, {name} for a named key (enter, tab, esc, bs,
    the arrows, home, end, del, ctrlbreak, ctrlc, ctrld)."""
    out = []
    i = 0
    while i < len(text):
        if text[i] == '{':
            j = text.index('}', i)
            out.append(_NAMES[text[i + 1:j].lower()])
            i = j + 1
            continue
        k = char_keys(text[i])
        if k is None:
            raise ValueError('no key types %r through the monitor' % text[i])
        out.append(k)
        i += 1
    return out


# ---- the machine -----------------------------------------------------------------
class QMP:
    """QEMU's machine monitor over its unix socket."""

    def __init__(self, path, deadline):
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(10)
            try:
                s.connect(path)
                break
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise TimeoutError('QEMU did not open its monitor')
                time.sleep(0.02)
        self.sock, self.buf = s, b''
        self._read()
        self.cmd('qmp_capabilities')

    def _read(self):
        while b'\n' not in self.buf:
            d = self.sock.recv(65536)
            if not d:
                raise EOFError('QEMU closed its monitor')
            self.buf += d
        line, self.buf = self.buf.split(b'\n', 1)
        return json.loads(line)

    def cmd(self, name, **args):
        msg = {'execute': name}
        if args:
            msg['arguments'] = args
        self.sock.sendall(json.dumps(msg).encode() + b'\n')
        while True:
            r = self._read()
            if 'return' in r:
                return r['return']
            if 'error' in r:
                raise RuntimeError('QMP %s: %s' % (name, r['error']))


def _die_with_parent():
    try:
        import ctypes
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except Exception:
        pass


class Machine:
    """One QEMU process: disks given, signals read, keys typed, screens read."""

    def __init__(self, workdir, floppy, disks, deadline, floppy_readonly=False):
        self.workdir, self.floppy, self.deadline = workdir, floppy, deadline
        self.debug = os.path.join(workdir, 'debugcon.bin')
        open(self.debug, 'wb').close()
        self.pos, self.buf = 0, b''
        self.signals = []      # (word, rest, Screen or None)
        self.t0 = time.monotonic()
        sock = os.path.join(workdir, 'qmp.sock')
        if os.path.exists(sock):
            os.unlink(sock)
        cmd = ['qemu-system-i386', '-machine', 'pc,accel=tcg', '-m', '16', '-display', 'none',
               '-vga', 'std', '-monitor', 'none', '-serial', 'none', '-parallel', 'none', '-nic', 'none',
               '-no-reboot', '-qmp', 'unix:%s,server=on,wait=off' % sock,
               '-chardev', 'file,id=dbg,path=%s' % self.debug,
               '-device', 'isa-debugcon,iobase=0xe9,chardev=dbg',
               '-drive', 'file=%s,if=floppy,index=0,format=raw%s' % (floppy, ',readonly=on' if floppy_readonly
                                                                      else ''),
               '-boot', 'order=a', '-rtc', 'base=utc']
        for i, disk in enumerate(disks):
            # The geometry the partition tables are written for, not one
            # QEMU would guess for a small disk.
            cylinders = os.path.getsize(disk) // (HEADS * SPT * 512)
            cmd += ['-drive', 'file=%s,if=none,id=hd%d,format=raw' % (disk, i),
                    '-device', 'ide-hd,drive=hd%d,bus=ide.%d,unit=%d,cyls=%d,heads=%d,secs=%d'
                    % (i, i // 2, i % 2, cylinders, HEADS, SPT)]
        self.log = open(os.path.join(workdir, 'qemu.log'), 'wb')
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                     preexec_fn=_die_with_parent)
        self._stop_watch = threading.Event()
        threading.Thread(target=self._watchdog, daemon=True).start()
        self.qmp = QMP(sock, deadline)
        self.stopped = False

    def _watchdog(self):
        while not self._stop_watch.wait(0.2):
            if time.monotonic() > self.deadline + 5 and self.proc.poll() is None:
                self.proc.kill()
                return

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        if self.proc.poll() is None:
            try:
                self.qmp.sock.settimeout(3)
                self.qmp.cmd('quit')
            except Exception:
                pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._stop_watch.set()
        self.qmp.sock.close()
        self.log.close()
        self.poll()

    # ---- signals on the debug port
    def poll(self):
        try:
            with open(self.debug, 'rb') as f:
                f.seek(self.pos)
                d = f.read()
        except OSError:
            return
        self.pos += len(d)
        self.buf += d
        while True:
            i = self.buf.find(SIGNAL_PREFIX)
            if i < 0:
                self.buf = self.buf[-len(SIGNAL_PREFIX):]
                return
            rest = self.buf[i + len(SIGNAL_PREFIX):]
            j = rest.find(b'\n')
            if j < 0:
                self.buf = self.buf[i:]
                return
            words = rest[:j].decode('cp437').split()
            word = words[0] if words else ''
            if word in ('DUMP', 'WAIT'):       # the feeder's: no screen behind
                self.signals.append((word, words[1:], None))
                self.buf = rest[j + 1:]
                continue
            body = rest[j + 1:]
            if len(body) < 256 or len(body) < 256 + _screen_bytes(body[:256]):
                self.buf = self.buf[i:]
                return
            n = _screen_bytes(body[:256])
            self.signals.append((word, words[1:], Screen(body[:256], body[256:256 + n])))
            self.buf = body[256 + n:]

    def wait_for(self, words, timeout=None):
        """The first signal with one of the words, or None at the timeout."""
        end = self.deadline if timeout is None else min(self.deadline, time.monotonic() + timeout)
        while True:
            self.poll()
            for s in self.signals:
                if s[0] in words:
                    return s
            if self.proc.poll() is not None or time.monotonic() > end:
                return None
            time.sleep(0.02)

    # ---- the screen and the keys
    def screen(self):
        bda_file = os.path.join(self.workdir, 'bda.bin')
        page_file = os.path.join(self.workdir, 'page.bin')
        self.qmp.cmd('pmemsave', val=0x400, size=256, filename=bda_file)
        bda = open(bda_file, 'rb').read()
        base = 0xB0000 if bda[0x49] == 7 else 0xB8000
        self.qmp.cmd('pmemsave', val=base + struct.unpack_from('<H', bda, 0x4E)[0], size=_screen_bytes(bda),
                     filename=page_file)
        return Screen(bda, open(page_file, 'rb').read())

    def until(self, pattern, timeout=10):
        """The screen once the pattern (re, multiline, over the rows with
        trailing blanks cut) is found on it; None at the timeout."""
        rx = re.compile(pattern, re.M)
        end = time.monotonic() + timeout
        while True:
            s = self.screen()
            if rx.search(s.text()):
                return s
            if time.monotonic() > end or time.monotonic() > self.deadline:
                self.last_screen = s
                return None
            time.sleep(0.1)

    def type(self, text, delay=0.04):
        for combo in typed_keys(text):
            self.qmp.cmd('send-key', keys=[{'type': 'qcode', 'data': k} for k in combo],
                         **{'hold-time': 15})
            time.sleep(delay)

    def eject(self):
        self.qmp.cmd('eject', device='floppy0', force=True)

    def insert(self, readonly=False):
        self.qmp.cmd('blockdev-change-medium', device='floppy0', filename=self.floppy, format='raw',
                     **{'read-only-mode': 'read-only' if readonly else 'read-write'})


class Session(dos_session.Session):
    """One FreeDOS run. harness: 'A' for A:\\H on the boot floppy, or the
    letter of a hard disk after the drives under test. on_boot(machine,
    result): typed by a session once the batch has started, before the
    harness waits for its end."""

    name = 'FreeDOS'

    def __init__(self, workdir, timeout=60, harness='A', himem=True):
        super().__init__(workdir, timeout)
        self.harness_letter = harness.upper()
        self.y = 'A:\\H\\' if self.harness_letter == 'A' else self.harness_letter + ':\\'
        self.himem = himem
        self.on_boot = None
        self.floppy_files = {}      # DOS name on A: -> bytes
        self.floppy_readonly = False
        self.comspec = 'A:\\COMMAND.COM' if self.harness_letter == 'A' else self.y + 'COMMAND.COM'

    def _letters(self):
        letters = sorted(set(self.drives) | set(self.images))
        last = max(letters) if letters else 'B'
        if self.harness_letter != 'A':
            if last >= self.harness_letter:
                raise ValueError('the harness drive %s: must follow the drives under test' % self.harness_letter)
            last = chr(ord(self.harness_letter) - 1)
        return [chr(c) for c in range(ord('C'), ord(last) + 1)]

    def run(self):
        # The stores a session asks for: XMS is HIMEM's; there is no EMS
        # without it on this floppy.
        if getattr(self, 'xms', None) is not None:
            self.himem = bool(self.xms)
        result = Result()
        result.signal_exit = result.exit_screen = result.last_screen = None
        result.signals = []
        result.screens = {}
        wd = self.workdir
        floppy = os.path.join(wd, 'a.img')
        shutil.copyfile(find_image(), floppy)
        fl = floppy + '@@0'
        config = ['SWITCHES=/N /F']
        if self.himem:
            # UMB: upper memory from EMM386, linked by the kernel.
            config += ['DOS=HIGH,UMB' if getattr(self, 'umb', False) else 'DOS=HIGH', 'DEVICE=A:\\FDOS\\HIMEM.EXE']
        if getattr(self, 'emm386', False):
            config.append('DEVICE=A:\\FDOS\\EMM386.EXE' + getattr(self, 'emm386_options', ''))
        config += ['FILES=30', 'BUFFERS=20', 'LASTDRIVE=Z',
                   'SHELL=%s %s /E:1024 /P' % (self.comspec, self.comspec.rsplit('\\', 1)[0] + '\\')]
        put = os.path.join(wd, 'put')
        os.makedirs(put)

        def write(name, data):
            with open(os.path.join(put, name), 'wb') as f:
                f.write(data)

        def crlf(lines):
            return ''.join(l + '\r\n' for l in lines).encode('cp437')
        batch = self.y + 'KESTOT.BAT'
        write('CONFIG.SYS', crlf(config))
        write('AUTOEXEC.BAT', crlf(['@ECHO OFF', batch]))
        for name, data in self.floppy_files.items():
            write(name, data)
        copy_in(fl, put)
        shutil.rmtree(put)

        # The drives under test, C: on.
        disks, back = [], []
        for letter in self._letters():
            path = os.path.join(wd, 'disk_%s.img' % letter.lower())
            if letter in self.images:
                data = open(self.images[letter], 'rb').read()
                back.append((path, lambda disk, p=self.images[letter]: open(p, 'wb').write(unwrap_partition(disk))))
            elif letter in self.drives:
                folder, label = self.drives[letter]
                data = folder_image(folder, None if label in (None, '""') else label, dos_time).build()
                back.append((path, lambda disk, f=folder: folder_from_image(unwrap_partition(disk), f)))
            else:
                data = fat_image.Image().build()
            open(path, 'wb').write(wrap_partition(data))
            disks.append(path)

        # The harness: its folder, the batch, the signal program.
        signal_com = dos_session.find_tool('SIGNAL.COM')
        shutil.copy(signal_com, os.path.join(self.harness, 'SIGNAL.COM'))
        lines = ['@ECHO OFF', 'SET PATH=', 'SET COMSPEC=%s' % self.comspec, '%sSIGNAL.COM BOOT' % self.y]
        lines += self.commands
        lines += ['SET COMSPEC=%s' % self.comspec, '%sSIGNAL.COM DONE %%ERRORLEVEL%%' % self.y]
        with open(os.path.join(self.harness, 'KESTOT.BAT'), 'wb') as f:
            f.write(crlf(lines))
        if self.harness_letter == 'A':
            _run(['mmd', '-i', fl, '::/H'])
            harness_disk, harness_dir = fl, '::/H'
        else:
            hpath = os.path.join(wd, 'harness.img')
            harness_disk, harness_dir = make_fat16_disk(hpath, 8, 'HARNESS'), '::/'
            _run(['mcopy', '-i', fl, '-n', '-o', '::/COMMAND.COM', os.path.join(self.harness, 'COMMAND.COM')])
            disks.append(hpath)
        copy_in(harness_disk, self.harness, harness_dir)
        if len(disks) > 4:
            raise ValueError('QEMU has four IDE disks; this session needs %d' % len(disks))

        # The kernel now and then stops for good in its disk set-up when
        # the host is busy (before anything of the session has run, so
        # nothing is written yet): such a boot is tried again, twice.
        for attempt in range(3):
            deadline = time.monotonic() + self.timeout
            m = Machine(wd, floppy, disks, deadline, self.floppy_readonly)
            if m.wait_for(('BOOT',), 20) is not None:
                break
            m.deadline = time.monotonic() + 5
            result.last_screen = m.screen()
            m.stop()
        result.boot_attempts = attempt + 1
        self.machine = m
        try:
            if not m.signals or m.signals[0][0] != 'BOOT':
                result.returncode = 124
            else:
                result.last_screen = None
                if self.on_boot:
                    self.on_boot(m, result)
                end = m.wait_for(('DONE', 'WAIT'))
                if end is None:
                    result.returncode = 124
                    m.deadline = time.monotonic() + 5
                    result.last_screen = m.screen()
                elif end[0] == 'WAIT':
                    result.killed_waiting = True
        finally:
            if result.returncode is None:
                result.returncode = 0
            m.stop()
        result.signals = m.signals
        for word, rest, screen in m.signals:
            if word == 'EXIT':
                result.signal_exit = int(rest[0]) if rest and rest[0].isdigit() else None
                result.exit_screen = screen
        for path, give_back in back:
            give_back(open(path, 'rb').read())
        copy_out(harness_disk, harness_dir, self.harness)
        result.log = open(os.path.join(wd, 'qemu.log'), 'rb').read().decode('latin-1')
        return self.collect(result)
