#!/usr/bin/env python3
"""Sessions of KESTO.COM on FreeDOS in QEMU, typed as a user would, through
the machine's keyboard (QEMU's monitor), with the screen read from video
memory: real critical errors from a floppy drive with no disk or a
write-protected one, Ctrl-Break through the BIOS, FreeDOS's own
COMMAND.COM running the lines, and the FreeDOS package installed.

usage: freedos_sessions.py CASE [--keep]      (--list names them)

Exit status 0 when the case held, 1 when not, 77 when FreeDOS cannot run
here (the reason is printed).
"""
import os
import re
import shutil
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dos_session  # noqa: E402
import freedos  # noqa: E402

CASES = {}
# What a critical error would show if DOS, not the shell, answered it.
DOS_PROMPT = r'\(A\)bort|\(R\)etry|\(F\)ail|Abort, Retry'
PROMPT_AT_CURSOR = r'# $'


def case(harness='A'):
    """A case; harness: where the harness and the command interpreter lie
    (A:\\H on the boot floppy, or the hard disk of that letter)."""
    def register(fn):
        CASES[fn.__name__] = (fn, harness)
        return fn
    return register


class Typist:
    """Types at the machine and notes what did not hold."""

    def __init__(self, m, failures):
        self.m, self.failures = m, failures
        self.screens = []

    def prompt(self, what, timeout=15):
        """Waits for the shell's prompt at the cursor; the screen or None."""
        end_rx = re.compile(PROMPT_AT_CURSOR)
        limit = time.monotonic() + timeout
        while True:
            s = self.m.screen()
            row = s.row_text(s.cursor[1])[:s.cursor[0] - 1]
            if end_rx.search(row):
                self.screens.append((what, s))
                return s
            if re.search(DOS_PROMPT, s.text()):
                self.screens.append((what, s))
                self.failures.append('%s: DOS asks Abort, Retry, Fail' % what)
                return None
            if time.monotonic() > limit:
                self.screens.append((what, s))
                self.failures.append('%s: no prompt within %d s' % (what, timeout))
                return None
            time.sleep(0.1)

    def line(self, text, what=None):
        self.m.type(text + '{enter}')
        return self.prompt(what or text)

    def rows_after(self, screen, text):
        """The rows that are not blank, from the last one that ends with
        text to the cursor's (FreeDOS's COMMAND.COM ends a run with a blank
        row of its own)."""
        if screen is None:
            return []
        rows = [screen.row_text(r).rstrip() for r in range(1, screen.cursor[1] + 1)]
        for i in range(len(rows) - 1, -1, -1):
            if rows[i].endswith(text):
                return [x for x in rows[i:] if x]
        return []


def kesto_drive(s, label='KESTODSK'):
    """Drive C: with the shell in C:\\KESTO."""
    c = s.drive('C', label)
    os.makedirs(os.path.join(c, 'KESTO'))
    shutil.copy(dos_session.find_tool('KESTO.COM'), os.path.join(c, 'KESTO', 'KESTO.COM'))
    return c


def run_shell(s, path, start_dir='C:'):
    s.commands += [start_dir, 'CD \\', path, '%sSIGNAL.COM EXIT %%ERRORLEVEL%%' % s.y]


def no_dos_prompt(c, r):
    for word, _, screen in r.signals:
        if screen is not None and re.search(DOS_PROMPT, screen.text()):
            c.append('DOS asked Abort, Retry, Fail (screen at %s)' % word)


# ---- the cases ----------------------------------------------------------------
@case(harness='D')
def no_disk_in_a(s):
    """ls a: and Tab on a: with drive A: empty: nothing of the shell's own,
    no question from DOS, and the shell goes on."""
    kesto_drive(s)
    run_shell(s, 'C:\\KESTO\\KESTO.COM')

    def typed(m, r, t):
        t.prompt('first prompt')
        m.eject()
        scr = t.line('ls a:')
        r.ls_rows = t.rows_after(scr, '# ls a:')
        m.type('ls a:{tab}')
        time.sleep(1.5)
        m.type('{tab}')
        time.sleep(1.5)
        r.tab_screen = m.screen()
        m.type('{bs}{bs}{bs}{bs}{bs}')
        scr = t.line('echo next')
        r.echo_rows = t.rows_after(scr, '# echo next')
        m.type('logout{enter}')

    def check(r, c, t):
        c_ok = getattr(r, 'ls_rows', None)
        if c_ok != ['/kestodsk/# ls a:', 'Kesto: ls: debug-msg - filemask set to a:', '/kestodsk/#']:
            c.append('ls a: with no disk: rows %r' % (c_ok,))
        tab = getattr(r, 'tab_screen', None)
        if tab is not None:
            row = tab.row_text(tab.cursor[1]).rstrip()
            if row != '/kestodsk/# ls a:' or re.search(DOS_PROMPT, tab.text()):
                c.append('Tab on a: with no disk: cursor row %r' % row)
        if getattr(r, 'echo_rows', None) != ['/kestodsk/# echo next', 'next', '/kestodsk/#']:
            c.append('the line after: rows %r' % (getattr(r, 'echo_rows', None),))
        if r.signal_exit != 0:
            c.append('exit code %r, expected 0' % r.signal_exit)
    return typed, check


@case(harness='D')
def disk_out_while_current(s):
    """A: current, then its disk taken out: the next prompt shows the drive
    letter (no label can be read) and the shell runs the next line."""
    kesto_drive(s)
    run_shell(s, 'C:\\KESTO\\KESTO.COM')

    def typed(m, r, t):
        t.prompt('first prompt')
        r.on_a = t.line('a:')
        m.eject()
        # DOS takes a disk seen in the last two seconds as still there.
        time.sleep(2.5)
        r.empty = t.line('', 'empty line with A: empty')
        r.back = t.line('c:')
        m.type('logout{enter}')

    def check(r, c, t):
        rows = t.rows_after(getattr(r, 'on_a', None), '# a:')
        if rows[-1:] != ['/freedos/#']:
            c.append('prompt on A: with its disk: %r' % rows)
        rows = t.rows_after(getattr(r, 'empty', None), '/freedos/#')
        if rows[-1:] != ['a:/#']:
            c.append('prompt once the disk is out: %r' % rows)
        rows = t.rows_after(getattr(r, 'back', None), '# c:')
        if rows != ['a:/# c:', '/kestodsk/#']:
            c.append('the next line: %r' % rows)
        if r.signal_exit != 0:
            c.append('exit code %r, expected 0' % r.signal_exit)
    return typed, check


@case(harness='D')
def comspec_on_removed_floppy(s):
    """COMSPEC on the floppy, which is then taken out: the shell's own look
    at the command interpreter fails without a question from DOS, the line
    is refused with one line naming COMSPEC, and once the disk is back the
    next line runs."""
    kesto_drive(s)
    s.commands.append('set COMSPEC=A:\\COMMAND.COM')
    run_shell(s, 'C:\\KESTO\\KESTO.COM')

    def typed(m, r, t):
        t.prompt('first prompt')
        r.one = t.line('echo one')
        m.eject()
        time.sleep(2.5)
        r.two = t.line('echo two')
        m.insert()
        time.sleep(2.5)
        r.three = t.line('echo three')
        m.type('logout{enter}')

    def check(r, c, t):
        if t.rows_after(getattr(r, 'one', None), '# echo one')[1:2] != ['one']:
            c.append('the first line did not run')
        rows = t.rows_after(getattr(r, 'two', None), '# echo two')
        if rows != ['/kestodsk/# echo two', 'Kesto: RunExternal: COMSPEC cannot be read: A:\\COMMAND.COM', '/kestodsk/#']:
            c.append('with the disk out: rows %r' % rows)
        if t.rows_after(getattr(r, 'three', None), '# echo three')[1:2] != ['three']:
            c.append('the line after the disk came back did not run')
        if r.signal_exit != 0:
            c.append('exit code %r, expected 0' % r.signal_exit)
    return typed, check


SETTINGS = {'KESTO.HST': b'dir\r\nver\r\n', 'KESTO.ALS': b'll=ls -l\r\n'}


def shell_on_floppy(s):
    """The shell and its settings files on the floppy in A:; the harness
    and the command interpreter on C:."""
    s.floppy_files = dict(SETTINGS)
    s.floppy_files['KESTO.COM'] = open(dos_session.find_tool('KESTO.COM'), 'rb').read()
    run_shell(s, 'A:\\KESTO.COM', 'A:')


def floppy_files(s):
    import subprocess
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    out = {}
    for name in ['KESTO.HST', 'KESTO.ALS']:
        r = subprocess.run(['mtype', '-i', os.path.join(s.workdir, 'a.img'), '::/' + name], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out[name] = r.stdout if r.returncode == 0 else None
    listing = subprocess.run(['mdir', '-i', os.path.join(s.workdir, 'a.img'), '-b', '::/'], env=env,
                             stdout=subprocess.PIPE).stdout.decode('cp437').split()
    return out, sorted(x.rsplit('/', 1)[-1] for x in listing)


@case(harness='C')
def write_protected_at_logout(s):
    """The settings files' floppy write-protected before logout: Runtime
    error 150, exit code 150, the old files as they were."""
    shell_on_floppy(s)

    def typed(m, r, t):
        t.prompt('first prompt')
        r.files_before = floppy_files(s)[1]
        m.eject()
        m.insert(readonly=True)
        t.line('echo one')
        m.type('logout{enter}')

    def check(r, c, t):
        screen = r.exit_screen
        if screen is None or 'Runtime error 150 at ' not in screen.text():
            c.append('no "Runtime error 150" on the screen')
        if r.signal_exit != 150:
            c.append('exit code %r, expected 150' % r.signal_exit)
        files, names = floppy_files(s)
        for name, data in SETTINGS.items():
            if files[name] != data:
                c.append('%s changed: %r' % (name, files[name]))
        if names != getattr(r, 'files_before', names):
            c.append('files on A: changed: %r' % names)
    return typed, check


@case(harness='C')
def started_from_removed_floppy(s):
    """The shell started from A:, then the floppy taken out: the shell goes
    on, and at logout the save fails as a run-time error of the critical
    error's number, never with a question from DOS."""
    shell_on_floppy(s)

    def typed(m, r, t):
        t.prompt('first prompt')
        m.eject()
        r.ls = t.line('ls c:\\')
        r.echo = t.line('echo still here')
        m.type('logout{enter}')

    def check(r, c, t):
        rows = t.rows_after(getattr(r, 'echo', None), '# echo still here')
        if rows[1:2] != ['still here']:
            c.append('the line after the disk went: %r' % rows)
        screen = r.exit_screen
        found = re.search(r'Runtime error (1[56]\d) at [0-9A-F]{4}:[0-9A-F]{4}\.', screen.text() if screen else '')
        if not found or not 150 <= int(found.group(1)) <= 162:
            c.append('no run-time error 150 to 162 at logout')
        elif r.signal_exit != int(found.group(1)):
            c.append('exit code %r, the message says %s' % (r.signal_exit, found.group(1)))
    return typed, check


@case()
def ctrl_break_at_prompt(s):
    """Ctrl-Break through the BIOS while the shell waits for a key: "^C",
    exit code 255, nothing saved."""
    c_dir = kesto_drive(s)
    run_shell(s, 'C:\\KESTO\\KESTO.COM')

    def typed(m, r, t):
        t.prompt('first prompt')
        m.type('abc')
        time.sleep(0.5)
        m.type('{ctrlbreak}')
        # A break left for DOS would stop the shell a second time on its
        # way out, and COMMAND.COM would ask whether to stop its batch.
        if m.until(r'Terminate batch file .*\?', 4) is not None:
            t.failures.append('the break reached DOS too: COMMAND.COM asks to stop its batch')
            m.type('n')

    def check(r, c, t):
        screen = r.exit_screen
        if screen is None or not re.search(r'^/kestodsk/# abc\^C\n*\Z', screen.text(), re.M):
            c.append('not one "^C" after the line, and nothing after it')
        if r.signal_exit != 255:
            c.append('exit code %r, expected 255' % r.signal_exit)
        if os.path.exists(os.path.join(c_dir, 'KESTO', 'KESTO.HST')):
            c.append('a history file was written')
    return typed, check


@case()
def ctrl_break_in_program(s):
    """Ctrl-Break while a program run from the shell waits (COMMAND.COM's
    pause): the program is stopped, the shell goes on."""
    kesto_drive(s)
    run_shell(s, 'C:\\KESTO\\KESTO.COM')

    def typed(m, r, t):
        t.prompt('first prompt')
        m.type('pause{enter}')
        r.paused = m.until('(?i)press any key', 10)
        m.type('{ctrlbreak}')
        r.after = t.prompt('after Ctrl-Break')
        r.echo = t.line('echo goes on')
        m.type('logout{enter}')

    def check(r, c, t):
        if getattr(r, 'paused', None) is None:
            c.append('pause never asked for a key')
        rows = t.rows_after(getattr(r, 'echo', None), '# echo goes on')
        if rows[1:2] != ['goes on']:
            c.append('the line after: %r' % rows)
        if r.signal_exit != 0:
            c.append('exit code %r, expected 0' % r.signal_exit)
    return typed, check


def swap_floppy_case(readonly):
    def setup(s):
        """KESTOSWAP names the floppy drive, and the floppy is then taken
        out (or write-protected): the swap file is made under the shell's
        own handler, so DOS never asks Abort, Retry, Fail; the shell says
        once why it stays in memory, does not try that drive again, and
        every line runs, unrelated ones after it too."""
        s.xms = False  # neither XMS nor EMS: the swap file it is
        kesto_drive(s)
        s.commands.append('set KESTOSWAP=A:\\')
        run_shell(s, 'C:\\KESTO\\KESTO.COM')

        def typed(m, r, t):
            t.prompt('first prompt')
            m.eject()
            if readonly:
                m.insert(readonly=True)
            time.sleep(2.5)
            t.line('ver')
            t.line('dir c:\\ /w')
            r.debug = t.line('debug')
            r.echo = t.line('echo still here')
            m.type('logout{enter}')

        def check(r, c, t):
            said = ('Kesto: swap: disk write-protected: A:\\: the shell stays in memory' if readonly
                    else 'Kesto: swap: drive not ready: A:\\: the shell stays in memory')
            texts = [screen.text() for _, screen in t.screens]
            found = set(x for text in texts for x in text.split('\n') if x.startswith('Kesto: swap'))
            if found != {said}:
                c.append('swap messages %r, expected only %r' % (sorted(found), said))
            rows = t.rows_after(getattr(r, 'debug', None), '# debug')
            swap = [x for x in rows if x.startswith('Swap to:')]
            if not swap or not said.startswith('Kesto: swap: ' + swap[0][len('Swap to:      nowhere: '):]):
                c.append('debug says %r' % swap)
            rows = t.rows_after(getattr(r, 'echo', None), '# echo still here')
            if rows[1:2] != ['still here']:
                c.append('the line after: %r' % rows)
            if r.signal_exit != 0:
                c.append('exit code %r, expected 0' % r.signal_exit)
        return typed, check
    return setup


CASES['swap_on_empty_floppy'] = (swap_floppy_case(False), 'D')
CASES['swap_on_write_protected_floppy'] = (swap_floppy_case(True), 'D')


@case(harness='C')
def settings_on_a_with_b_current(s):
    """The shell and its settings on the floppy in A:, the phantom drive
    B: current (one floppy drive, two letters): DOS asks for the B: disk
    once, when the user goes there; the shell's own bookkeeping around
    each program run (the rescue of the history) asks for no disk."""
    shell_on_floppy(s)
    s.xms = True

    def typed(m, r, t):
        t.prompt('first prompt')
        m.type('b:{enter}')
        r.asked = m.until('(?i)insert', 6)
        if r.asked is not None:
            m.type(' ')
        t.prompt('prompt on B:')
        r.ver = t.line('ver')
        r.echo = t.line('echo still here')
        m.type('a:{enter}')
        if m.until('(?i)insert', 6) is not None:
            m.type(' ')
        t.prompt('prompt on A:')
        m.type('logout{enter}')

    def check(r, c, t):
        for what, screen in t.screens:
            if what in ('ver', 'echo still here') and any('nsert' in x for x in t.rows_after(screen, '# ' + what)):
                c.append('DOS asked for a disk at %s' % what)
        rows = t.rows_after(getattr(r, 'echo', None), '# echo still here')
        if rows[1:2] != ['still here']:
            c.append('the line after: %r' % rows)
        if r.signal_exit != 0:
            c.append('exit code %r, expected 0' % r.signal_exit)
    return typed, check


@case()
def package_installed(s):
    """The package unpacked into C:\\FDOS as FreeDOS's package tools lay it
    out; the sample settings files copied beside the program with the
    guide's own commands; the shell started from BIN with them; then the
    package removed file by file, which leaves the user's settings files."""
    zip_path = os.environ.get('KESTO_PACKAGE') or dos_session.find_tool('KESTO.ZIP')
    c = s.drive('C', 'FDPKG')
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        z.extractall(os.path.join(c, 'FDOS'))
    s.commands += ['COPY C:\\FDOS\\DOC\\KESTO\\KESTO.ALS C:\\FDOS\\BIN',
                   'COPY C:\\FDOS\\DOC\\KESTO\\KESTO.COL C:\\FDOS\\BIN']
    run_shell(s, 'C:\\FDOS\\BIN\\KESTO.COM')
    s.commands += ['DEL C:\\FDOS\\' + n.replace('/', '\\') for n in names]
    s.commands += ['RD C:\\FDOS\\DOC\\KESTO', 'RD C:\\FDOS\\SOURCE\\KESTO']

    def typed(m, r, t):
        t.prompt('first prompt')
        r.ll = t.line('ll \\fdos\\*.*')
        r.ls = t.line('ls \\fdos\\doc\\kesto\\*.*')
        r.typed = t.line('type \\fdos\\appinfo\\kesto.lsm')
        m.type('logout{enter}')

    def check(r, c_, t):
        # The sample alias ll and the sample colours: directories light blue.
        screen = getattr(r, 'll', None)
        rows = t.rows_after(screen, '# ll /fdos/*.*')
        if not any(x.strip() == 'bin/         0' for x in rows):
            c_.append('ll (the sample alias) did not list \\FDOS: %r' % rows)
        else:
            row = next(i for i in range(screen.rows) if screen.row_text(i + 1).strip() == 'bin/         0')
            col = screen.row_text(row + 1).find('bin/')
            if screen.attrs[row][col] != 9:
                c_.append('bin/ in colour %d, the sample gives directories 9' % screen.attrs[row][col])
        rows = t.rows_after(getattr(r, 'ls', None), '# ls /fdos/doc/kesto/*.*')
        for doc in ('GUIDE.TXT', 'LICENSE.TXT', 'KESTO.ALS', 'KESTO.COL'):
            if not any(doc.lower() in x.lower() for x in rows):
                c_.append('%s is not in DOC\\KESTO: %r' % (doc, rows))
        screen = getattr(r, 'typed', None)
        if screen is None or 'Title:' not in screen.text():
            c_.append('the description does not show')
        if r.signal_exit != 0:
            c_.append('exit code %r, expected 0' % r.signal_exit)
        left = sorted(os.path.relpath(os.path.join(top, n), c).upper()
                      for top, _, files in os.walk(c) for n in files)
        want = ['FDOS/BIN/KESTO.ALS', 'FDOS/BIN/KESTO.COL', 'FDOS/BIN/KESTO.HST']
        if left != want:
            c_.append('after the removal the disk holds %r, expected the settings files %r' % (left, want))
        folders = sorted(os.path.relpath(top, c).upper() for top, _, _ in os.walk(c))
        if 'FDOS/DOC/KESTO' in folders or 'FDOS/SOURCE/KESTO' in folders:
            c_.append('the package folders were not removed: %r' % folders)
    return typed, check


@case()
def environment_per_line(s):
    """What the guide says of SET: a variable set before the shell starts
    (as a batch file does) is seen by every line; one set by a line lasts
    for that line only, since each line has a command interpreter of its
    own."""
    kesto_drive(s)
    s.commands.append('SET KT=FROMBATCH')
    run_shell(s, 'C:\\KESTO\\KESTO.COM')

    def typed(m, r, t):
        t.prompt('first prompt')
        r.before = t.line('echo [%KT%]')
        t.line('set KT=TYPED')
        r.after = t.line('echo [%KT%]')
        m.type('logout{enter}')

    def check(r, c, t):
        for what, want in (('before', '[FROMBATCH]'), ('after', '[FROMBATCH]')):
            rows = t.rows_after(getattr(r, what, None), '# echo [%kt%]')
            if rows[1:2] != [want]:
                c.append('echo %s the SET line: %r, expected %r' % (what, rows, want))
        if r.signal_exit != 0:
            c.append('exit code %r, expected 0' % r.signal_exit)
    return typed, check


def main(argv):
    if '--list' in argv:
        print('\n'.join(sorted(CASES)))
        return 0
    names = [a for a in argv if not a.startswith('--')]
    if len(names) != 1 or names[0] not in CASES:
        print(__doc__)
        return 2
    name = names[0]
    why = freedos.unavailable()
    if why:
        print('%s: skipped, %s' % (name, why))
        return freedos.SKIP
    workdir = dos_session.new_workdir('freedos-' + name)
    fn, harness = CASES[name]
    s = freedos.Session(workdir, timeout=int(os.environ.get('KESTO_DOS_TIMEOUT', '90')), harness=harness)
    typed, check = fn(s)
    failures = []
    holder = {}

    def on_boot(m, r):
        t = Typist(m, failures)
        holder['t'] = t
        typed(m, r, t)
    s.on_boot = on_boot
    result = s.run()
    t = holder.get('t') or Typist(None, failures)
    if result.returncode == 124:
        failures.append('the session did not end within its time')
    try:
        no_dos_prompt(failures, result)
        check(result, failures, t)
    except (IndexError, KeyError, ValueError, AttributeError) as e:
        failures.append('the session did not give what the check reads: %r' % e)
    for f in failures:
        print('%s: %s' % (name, f))
    if failures or '--keep' in argv:
        for what, screen in t.screens:
            print('  screen at %s:\n%s' % (what, screen.show()))
        if result.exit_screen is not None:
            print('  screen at the exit:\n%s' % result.exit_screen.show())
        if result.last_screen is not None:
            print('  screen at the end:\n%s' % result.last_screen.show())
        print('session folder: ' + workdir)
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    if failures:
        return 1
    print('%s: as expected' % name)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
