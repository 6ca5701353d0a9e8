#!/usr/bin/env python3
"""Sessions of KESTO.COM in DOSBox that only DOS can give: DOSBox's own
command interpreter running the lines, labels set through the mount, the
history file across two runs, the start directory gone at logout, the
video modes, and the backend under its probe.

usage: dos_sessions.py CASE [--keep] [--freedos]   (dos_sessions.py --list names them)

With --freedos the case runs on FreeDOS in QEMU (freedos.py): the folders
become FAT images and come back after the run, the command interpreter is
FreeDOS's COMMAND.COM. Cases a machine cannot give end with 77 and say why.

Exit status 0 when the case held, 1 when not. Drives here are host folders
mounted as DOSBox does it ("." and ".." in the root, directories of 4096
bytes), and the shell is started from its own folder C:\\KESTO, so it sees
its real program path.
"""
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Check:
    """Collects what did not hold."""

    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append('%s: expected %r, found %r' % (what, expected, actual))

    def true(self, what, value):
        if not value:
            self.failures.append(what)


def here(s, text):
    """Text written for the harness drive Y:, with the session's harness
    folder in its place."""
    return text.replace('Y:\\', s.y)


def interpreter(s):
    """The machine's own command interpreter."""
    return getattr(s, 'comspec', 'Z:\\COMMAND.COM')


# What the FreeDOS machine cannot give, by case.
FREEDOS_CANNOT = {
    'swap_file_spoiled': 'FreeDOS keeps the swap file open deny-all, so FREEMEM /S cannot open it to spoil it',
    'swap_xms_freed': 'freeing every XMS handle takes FreeDOS\'s command interpreter, which swaps to XMS itself',
    'swap_ems_freed': 'EMS there needs HIMEM: freeing every handle takes the command interpreter\'s XMS too',
    'ls_huge_files': 'its drives are FAT images of a few MB: no room for files of 2 and 3 GB',
    'swap_break_in_program': 'FreeDOS stops in a program that meets a Ctrl-C fed by the key feeder, shell or not',
    'save_full_host_disk': 'a folder on a full host disk is DOSBox\'s case; FreeDOS gets disk images (save_full_disk_image)',
    'swap_full_host_disk': 'a folder on a full host disk is DOSBox\'s case; FreeDOS gets disk images (swap_full_disk_image)',
    'save_drive_of_large_clusters': 'the free space a drive gives is set by DOSBox\'s mount; a FAT image gives at most 2 GiB',
}
# What DOSBox cannot give, by case.
DOSBOX_CANNOT = {
    'loaded_high': 'DOSBox puts every program into the largest block, whatever the allocation strategy',
}
# FreeDOS, like DOS, keeps a current directory to 64 characters: it cannot
# enter the folders these cases start in (DOSBox can).
for _name in ('start_directory_65_characters', 'start_directory_79_characters', 'program_in_a_deep_folder',
              'swap_lost_in_a_deep_folder'):
    FREEDOS_CANNOT[_name] = 'FreeDOS cannot make a folder of more than 64 characters current'



def rows(dump, first, last=None):
    last = last or first
    return [dump.row_text(r).rstrip() for r in range(first, last + 1)]


def find_row(dump, text):
    """The first row (from 1) that begins with text, or 0."""
    for r in range(1, dump.rows + 1):
        if dump.row_text(r).startswith(text):
            return r
    return 0


def shell_drive(s, label='KESTODSK', history=None, aliases=None):
    """Drive C: with the shell in C:\\KESTO and its settings files."""
    c = s.drive('C', label)
    os.makedirs(os.path.join(c, 'KESTO'))
    shutil.copy(dosbox.find_tool('KESTO.COM'), os.path.join(c, 'KESTO', 'KESTO.COM'))
    if history is not None:
        open(os.path.join(c, 'KESTO', 'KESTO.HST'), 'wb').write(history)
    if aliases is not None:
        open(os.path.join(c, 'KESTO', 'KESTO.ALS'), 'wb').write(aliases)
    return c


def start(s, keys, result='RESULT.TXT'):
    s.feed_keys(dosbox.compile_keys(keys))
    s.launch('C:\\KESTO\\KESTO.COM', result=result)
    s.dump_now()


# ---- the cases --------------------------------------------------------------
@case
def label_prompt(s):
    """The prompt from labels set through the mount (on FreeDOS: written
    on the disk): a short one, one of ten characters (DOS gives
    LONGLABE.L1), none; a change of drive made by the command interpreter
    shows in the next prompt."""
    shell_drive(s, 'KESTODSK')
    s.drive('D', 'LONGLABEL1')
    s.drive('E', '""')
    s.commands.append('c:')
    start(s, 'd:{Enter}e:{Enter}c:{Enter}{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# d:')
        c.true('first prompt shown', top)
        expected = ['/kestodsk/# d:', '', '/longlabel1/# e:', '', 'e:/# c:', '', '/kestodsk/#']
        if s.name == 'FreeDOS':
            # Its COMMAND.COM ends each run with a blank row of its own.
            expected = [x for y in expected for x in ([y, ''] if y.endswith(':') else [y])]
        c.equal('prompts', rows(d, top, top + len(expected) - 1), expected)
        c.equal('prompt colour', d.attrs[top - 1][:13], bytes([0x0B] * 12 + [0x07]))
        c.equal('exit', r.exit_code, 0)
    return check


@case
def editing_and_interpreter(s):
    """Editing keys, then the line run by DOSBox's command interpreter: its
    output appears under the line; "/" reaches it as "\\"."""
    shell_drive(s)
    s.commands.append('c:')
    start(s, 'echo abc{Left}{Left}X{BS}{Right}Y{Enter}{dump}'
             'echo 1/2{Enter}{dump}ver{Enter}{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# echo')
        # The line is shown in display form (lower case); the command gets it as typed.
        c.equal('edited line and its output', rows(d, top, top + 1), ['/kestodsk/# echo abyc', 'abYc'])
        d = r.dumps[1]
        top = find_row(d, '/kestodsk/# echo 1')
        c.equal('slash turned', rows(d, top, top + 1), ['/kestodsk/# echo 1/2', '1\\2'])
        d = r.dumps[2]
        answer = 'FreeCom version' if s.name == 'FreeDOS' else 'DOSBox'
        c.true('ver answered by ' + s.name, any(answer in x for x in rows(d, 1, 25)))
        c.equal('exit', r.exit_code, 0)
    return check


@case
def directory_change_by_interpreter(s):
    """md and cd through the command interpreter; the next prompt shows the
    new directory, and logout makes the start directory current again."""
    shell_drive(s)
    s.commands.append('c:')
    start(s, 'md work{Enter}cd work{Enter}{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        c.true('prompt in the new directory', find_row(d, '/kestodsk/work/#'))
        c.equal('current after logout', r.current, 'C:\\')
        c.equal('exit', r.exit_code, 0)
        c.equal('vectors', r.vectors_kept, True)
    return check


@case
def history_across_runs(s):
    """The history file written by one run is read by the next: Up recalls
    the lines of the first run, "history" lists them."""
    c_dir = shell_drive(s)
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys(
        'echo first{Enter}echo second{Enter}logout{Enter}'
        '{Up}{Up}{dump}{Enter}{dump}history{Enter}{dump}logout{Enter}'))
    s.launch('C:\\KESTO\\KESTO.COM', result='RESULT1.TXT')
    s.launch('C:\\KESTO\\KESTO.COM', result='RESULT.TXT')
    s.dump_now()

    def check(r, c):
        d = r.dumps[0]
        c.true('Up Up recalls the second line', find_row(d, '/kestodsk/# echo second'))
        d = r.dumps[2]
        top = find_row(d, '/kestodsk/# history')
        c.equal('history listing', rows(d, top + 1, top + 5),
                ['  1 echo first', '  2 echo second', '  3 logout', '  4 echo second', '  5 history'])
        c.equal('exit', r.exit_code, 0)
        hst = open(os.path.join(c_dir, 'KESTO', 'KESTO.HST'), 'rb').read()
        c.equal('history file', hst.split(b'\r\n')[2:],
                [b'echo first', b'echo second', b'logout', b'echo second', b'history', b'logout', b''])
    return check


@case
def settings_edited_from_the_prompt(s):
    """Both settings files appended to from the prompt by the command
    interpreter: logout leaves the alias file exactly as it now is, with
    one line saying so; the history file keeps the appended line before
    the session's lines; exit code 0."""
    aliases = b'# mine\r\ne=echo\r\n'
    c_dir = shell_drive(s, history=b'old\r\n', aliases=aliases)
    s.commands.append('c:')
    start(s, 'echo dd=dir>>C:\\KESTO\\KESTO.ALS{Enter}echo extra>>C:\\KESTO\\KESTO.HST{Enter}'
             'logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        c.true('the alias file left, in one line',
               find_row(d, 'Kesto: SaveAliases: C:\\KESTO\\Kesto.als changed since it was read, left as it is'))
        c.equal('exit', r.exit_code, 0)
        als = open(os.path.join(c_dir, 'KESTO', 'KESTO.ALS'), 'rb').read()
        c.equal('alias file', als, aliases + b'dd=dir\r\n')
        hst = open(os.path.join(c_dir, 'KESTO', 'KESTO.HST'), 'rb').read()
        c.equal('history file', hst.split(b'\r\n')[2:],
                [b'old', b'extra', b'echo dd=dir>>C:\\KESTO\\KESTO.ALS', b'echo extra>>C:\\KESTO\\KESTO.HST',
                 b'logout', b''])
    return check


@case
def aliases_and_debug(s):
    """Aliases from the file beside the program; "debug" shows the heap,
    the program's folder and the number of aliases."""
    shell_drive(s, aliases=b'# mine\r\ne=echo\r\nll=ls -l\r\n')
    s.commands.append('c:')
    start(s, 'e hello{Enter}alias{Enter}{dump}debug{Enter}{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# e hello')
        c.equal('alias run by the interpreter', rows(d, top + 1), ['hello'])
        c.true('alias listing', find_row(d, 'e=echo') or find_row(d, 'e = echo') or
               any('echo' in x and x.lstrip().startswith('e') for x in rows(d, top + 2, 25)))
        d = r.dumps[1]
        top = find_row(d, '/kestodsk/# debug')
        c.equal('debug', rows(d, top + 1, top + 4),
                ['Free Heap:    9944 Bytes', 'Path to exe:  C:\\KESTO\\', '# of Aliases: 2', 'Swap to:      XMS'])
        c.equal('exit', r.exit_code, 0)
    return check


def debug_swap_case(xms, ems, setting, said):
    def setup(s):
        """The three lines of "debug", then where the image goes while a
        program runs (nothing more with swapping off)."""
        swap_machine(s, xms, ems)
        c_dir = shell_drive(s)
        os.makedirs(os.path.join(c_dir, 'SWAP'))
        if setting:
            s.commands.append('set KESTOSWAP=%s' % setting)
        s.commands.append('c:')
        start(s, 'debug{Enter}{dump}logout{Enter}')

        def check(r, c):
            d = r.dumps[0]
            top = find_row(d, '/kestodsk/# debug')
            c.equal('debug', rows(d, top + 1, top + 5 + len(said)),
                    ['Free Heap:    9992 Bytes', 'Path to exe:  C:\\KESTO\\', '# of Aliases: 0'] + said + ['', '/kestodsk/#'])
        return check
    return setup


CASES['debug_swap_ems'] = debug_swap_case(False, True, None, ['Swap to:      EMS'])
CASES['debug_swap_file'] = debug_swap_case(False, False, 'swap', ['Swap to:      a file in C:\\SWAP\\'])
CASES['debug_swap_nowhere'] = debug_swap_case(False, False, None,
                                              ['Swap to:      nowhere: no XMS, EMS or swap directory'])
CASES['debug_swap_off'] = debug_swap_case(True, True, 'Off', [])


@case
def start_directory_gone(s):
    """The start directory removed while the shell ran: logout writes the
    files, then the change back fails: "Runtime error 003" on the DOS
    standard output, exit code 3, the system's handlers back."""
    c_dir = shell_drive(s)
    os.makedirs(os.path.join(c_dir, 'WORK'))
    s.commands += ['c:', 'cd \\work']
    s.feed_keys(dosbox.compile_keys('cd \\{Enter}rd work{Enter}logout{Enter}'))
    s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True)
    s.dump_now()

    def check(r, c):
        c.equal('stdout', r.stdout, b'Runtime error 003 at 0001:0007.\r\n')
        c.equal('exit', r.exit_code, 3)
        c.equal('vectors', r.vectors_kept, True)
        c.true('history written before the stop', os.path.exists(os.path.join(c_dir, 'KESTO', 'KESTO.HST')))
    return check


def deep_folder(root, levels, last):
    """A folder of `levels` parts AAAAAAAA and then `last` under root; its
    DOS path."""
    parts = ['AAAAAAAA'] * levels + [last]
    os.makedirs(os.path.join(root, *parts))
    return 'C:\\' + '\\'.join(parts)


def joined_rows(dump, first, count):
    return ''.join(dump.row_text(r) for r in range(first, first + count)).rstrip()


def long_start_case(levels, last):
    def setup(s):
        """Started in a directory longer than DOS's 64 characters (DOSBox
        allows about 80): the prompt shows all of it, the program's own
        directory stays right, the settings files go beside the program,
        and logout makes the long directory current again."""
        c_dir = shell_drive(s)
        deep = deep_folder(c_dir, levels, last)
        s.commands += ['c:', 'cd ' + deep]
        s.feed_keys(dosbox.compile_keys('debug{Enter}{dump}cd \\{Enter}logout{Enter}'))
        s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True)
        s.dump_now()

        def check(r, c):
            d = r.dumps[0]
            prompt = '/kestodsk' + deep[2:].lower().replace('\\', '/') + '/# debug'
            top = find_row(d, prompt[:80])
            c.true('the whole directory in the prompt', top and joined_rows(d, top, 2) == prompt)
            c.true('the program directory', find_row(d, 'Path to exe:  C:\\KESTO\\'))
            c.equal('stdout', r.stdout, b'')
            c.equal('exit', r.exit_code, 0)
            c.equal('current after logout', r.current, deep)
            c.true('history beside the program', os.path.exists(os.path.join(c_dir, 'KESTO', 'KESTO.HST')))
            inside = os.path.join(c_dir, *deep[3:].split('\\'))
            c.equal('nothing in the start directory', os.listdir(inside), [])
        return check
    return setup


CASES['start_directory_65_characters'] = long_start_case(7, 'D')
CASES['start_directory_79_characters'] = long_start_case(8, 'DDDDDD')


@case
def program_in_a_deep_folder(s):
    """The shell's own folder is so deep that the settings files' names
    take 80 characters: they are read and written beside the program, not
    cut to other names and not in the user's folder."""
    c_dir = shell_drive(s)
    deep = deep_folder(c_dir, 7, 'DDDD')
    folder = os.path.join(c_dir, *deep[3:].split('\\'))
    shutil.copy(os.path.join(c_dir, 'KESTO', 'KESTO.COM'), os.path.join(folder, 'KESTO.COM'))
    open(os.path.join(folder, 'KESTO.HST'), 'wb').write(b'echo old\r\n')
    d_dir = s.drive('D', 'USERDISK')
    os.makedirs(os.path.join(d_dir, 'WORK'))
    s.commands += ['c:', 'cd ' + deep, 'd:', 'cd \\work']
    s.feed_keys(dosbox.compile_keys('history{Enter}{dump}logout{Enter}'))
    # DOS takes the program's full name of 80 characters only from the
    # drive's current directory.
    s.launch('C:KESTO.COM', capture_stdout=True)
    s.dump_now()

    def check(r, c):
        d = r.dumps[0]
        c.true('the old history loaded', any(x.endswith(' echo old') for x in rows(d, 1, 25)))
        c.equal('exit', r.exit_code, 0)
        c.equal('stdout', r.stdout, b'')
        names = sorted(os.listdir(folder))
        c.equal('files beside the program', names, ['KESTO.ALS', 'KESTO.COM', 'KESTO.HST'])
        c.equal('history', open(os.path.join(folder, 'KESTO.HST'), 'rb').read(),
                b'# history file\r\n# generated by Kesto V 0.06\r\necho old\r\nhistory\r\nlogout\r\n')
        c.equal("nothing in the user's folder", os.listdir(os.path.join(d_dir, 'WORK')), [])
        c.equal('current after logout', r.current, 'D:\\WORK')
    return check


@case
def usage(s):
    """KESTO /? prints its usage to the standard output (so that it can go
    through a pipe) and ends with 0 without starting the shell: no banner,
    no settings files made. Any other argument is ignored."""
    c_dir = shell_drive(s)
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys('logout{Enter}'))
    s.launch('C:\\KESTO\\KESTO.COM', arguments='/?', capture_stdout=True, result='RESULT.TXT')
    s.launch('C:\\KESTO\\KESTO.COM', arguments='/x ?', result='OTHER.TXT')
    s.dump_now()

    def check(r, c):
        out = r.stdout.decode('cp437')
        c.true('usage on the standard output: %r' % out, out.startswith('Kesto V 0.06: a command shell') and
               all(w in out for w in ('KESTOSWAP', 'KESTO.HST', '.ALS', '.COL', 'COMSPEC', 'Exit code: 0 logout')))
        c.true('lines of at most 79 characters', all(len(x) < 80 for x in out.split('\r\n')))
        c.equal('exit', r.exit_code, 0)
        c.equal('vectors', r.vectors_kept, True)
        other = open(os.path.join(s.harness, 'OTHER.TXT'), 'rb').read()
        c.true('another argument starts the shell: %r' % other, other.startswith(b'exit 0'))
        # The one logout in the keys went to the second start.
        c.true('the second start saved its history', os.path.exists(os.path.join(c_dir, 'KESTO', 'KESTO.HST')))
    return check


@case
def ls_huge_files(s):
    """ls -l of files of 2 GiB - 1 and of 3,000,000,000 bytes (sparse on the
    host): unsigned sizes, a blank between name and size."""
    c_dir = shell_drive(s)
    for name, size in (('S2G.DAT', 2147483647), ('S3G.DAT', 3000000000)):
        with open(os.path.join(c_dir, name), 'wb') as f:
            f.truncate(size)
    s.commands.append('c:')
    start(s, 'ls -l s*.dat{Enter}{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# ls -l')
        c.equal('listing', sorted(rows(d, top + 3, top + 4)), ['       s2g.dat 2147483647', '       s3g.dat 3000000000'])
    return check


@case
def interpreter_not_a_program(s):
    """COMSPEC naming what DOS would load as a program and jump into: a
    batch file, an .EXE of 20 bytes, an empty .COM, a directory, a device
    (read for its header, CON waits for keys). Each line is refused with one line naming COMSPEC; the
    machine's own command interpreter then runs the line."""
    c_dir = shell_drive(s)
    open(os.path.join(c_dir, 'SHELL.BAT'), 'wb').write(b'@echo off\r\necho batch\r\n')
    open(os.path.join(c_dir, 'CUT.EXE'), 'wb').write(b'MZ' + bytes(18))
    open(os.path.join(c_dir, 'EMPTY.COM'), 'wb').write(b'')
    os.makedirs(os.path.join(c_dir, 'DIR.COM'))
    names = ['C:\\SHELL.BAT', 'C:\\CUT.EXE', 'C:\\EMPTY.COM', 'C:\\DIR.COM', 'CON.EXE', 'C:\\KESTO\\CON',
             interpreter(s)]
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys('echo one{Enter}{dump}logout{Enter}' * len(names)))
    for i, name in enumerate(names):
        s.commands.append('set COMSPEC=' + name)
        s.launch('C:\\KESTO\\KESTO.COM', result='RESULT.TXT' if i == len(names) - 1 else 'R%d.TXT' % i)
    s.commands.append('set COMSPEC=' + interpreter(s))
    s.dump_now()

    def check(r, c):
        for i, name in enumerate(names):
            d = r.dumps[i]
            top = [n for n in range(1, d.rows + 1) if d.row_text(n).startswith('/kestodsk/# echo one')][-1]
            expected = ['Kesto: RunExternal: COMSPEC is not a program: ' + name] if i < len(names) - 1 else ['one']
            c.equal('the line with COMSPEC=' + name, rows(d, top + 1), expected)
        c.equal('exit', r.exit_code, 0)
    return check


@case
def ctrl_break(s):
    """Ctrl-Break while the shell waits for a key: "^C", exit code 255,
    nothing saved, the system's handlers back."""
    c_dir = shell_drive(s)
    s.commands.append('c:')
    start(s, 'abc{break}')

    def check(r, c):
        d = r.dumps[-1]
        top = find_row(d, '/kestodsk/# abc')
        c.equal('^C after the line', rows(d, top), ['/kestodsk/# abc^C'])
        c.equal('exit', r.exit_code, 255)
        c.equal('vectors', r.vectors_kept, True)
        c.true('no history file', not os.path.exists(os.path.join(c_dir, 'KESTO', 'KESTO.HST')))
    return check


@case
def long_lines(s):
    """123 characters reach the command interpreter whole; 124 do not run."""
    shell_drive(s)
    s.commands.append('c:')
    x123 = 'echo ' + 'x' * 118
    x124 = 'echo ' + 'y' * 119
    start(s, x123 + '{Enter}{dump}' + x124 + '{Enter}{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, 'x' * 80)
        c.true('123 characters echoed', top and rows(d, top + 1) == ['x' * 38])
        d = r.dumps[1]
        c.true('124 characters refused', find_row(d, 'Kesto: RunExternal: line too long'))
        c.true('not echoed', not find_row(d, 'y' * 80))
    return check


@case
def small_memory(s):
    """DOS has only 896 bytes for the heap behind the stack: the shell keeps
    what it gets, and "debug" as the first command shows it less the
    8-byte block of its own history entry."""
    shell_drive(s)
    s.commands.append('c:')
    paragraphs = (dosbox.kesto_symbol('__heap_start') + 896) // 16
    s.feed_keys(dosbox.compile_keys('debug{Enter}{dump}logout{Enter}'))
    s.launch('C:\\KESTO\\KESTO.COM', settings=['memory %d' % paragraphs])
    s.dump_now()

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# debug')
        c.equal('debug', rows(d, top + 1), ['Free Heap:    888 Bytes'])
        c.equal('exit', r.exit_code, 0)
    return check


@case
def no_memory_for_the_stack(s):
    """DOS cannot give the stack: a message on the standard output and
    exit code 8 (not enough memory), before anything else is touched."""
    shell_drive(s)
    s.commands.append('c:')
    s.feed_keys([])
    s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True,
             settings=['memory %d' % (dosbox.kesto_symbol('__stack_paragraphs') - 1)])
    s.dump_now()

    def check(r, c):
        c.equal('stdout', r.stdout, b'Kesto: not enough memory\r\n')
        c.equal('exit', r.exit_code, 8)
        c.equal('vectors', r.vectors_kept, True)
    return check


def critical_case(number):
    def setup(s):
        """A critical error on the drive of the settings files: the handler
        fails the call at once, no prompt; the save stops the run with 150
        plus the error number."""
        shell_drive(s)
        s.commands.append('c:')
        s.feed_keys(dosbox.compile_keys('logout{Enter}'))
        s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True, settings=['critical C %d' % number])
        s.dump_now()

        def check(r, c):
            c.equal('stdout', r.stdout, b'Runtime error %03d at 0004:0004.\r\n' % (150 + number))
            c.equal('exit', r.exit_code, 150 + number)
            c.equal('vectors', r.vectors_kept, True)
        return check
    return setup


@case
def ctrl_c_noticed_by_dos(s):
    """DOS notices Ctrl-C while the shell saves at logout: the shell's
    handler ends the run with 255 and puts the system's handlers back."""
    c_dir = shell_drive(s)
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys('logout{Enter}'))
    s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True, settings=['ctrl-c'])
    s.dump_now()

    def check(r, c):
        c.equal('exit', r.exit_code, 255)
        c.equal('vectors', r.vectors_kept, True)
        c.equal('stdout', r.stdout, b'')
        c.true('nothing saved', not os.path.exists(os.path.join(c_dir, 'KESTO', 'KESTO.HST')))
    return check



def swap_machine(s, xms, ems):
    """XMS and EMS as the case asks: DOSBox's configuration, or on FreeDOS
    HIMEM and EMM386 (EMS alone: HIMEM too, with all of its memory taken
    before the shell starts). Gives the machine's command interpreter."""
    if not hasattr(s, 'himem'):
        s.xms, s.ems = xms, ems
        return 'Z:\\COMMAND.COM'
    s.xms = s.himem = xms or ems  # HIMEM, which EMM386 needs too
    s.emm386 = ems
    if ems and not xms:
        s.commands.append('%s -X %sXMS.TXT' % (s.put_tool('FREEMEM.COM'), s.y))
    return s.comspec


def under_emm386(s):
    # The shell under LAUNCH does not come back on FreeDOS with EMM386
    # loaded: there the measured lines run from the batch, and what only
    # LAUNCH records is not checked.
    return getattr(s, 'emm386', False)


def run_baseline(s, comspec, line):
    if under_emm386(s):
        s.commands.append('%s /C %s' % (comspec, line))
    else:
        s.launch(comspec, arguments='/C ' + line, result='BASE.RES')


def run_shell(s):
    if under_emm386(s):
        s.commands.append('C:\\KESTO\\KESTO.COM')
    else:
        s.launch('C:\\KESTO\\KESTO.COM')
    s.dump_now()


def ended(s, r, c, code=0):
    if not under_emm386(s):
        c.equal('exit', r.exit_code, code)
        c.equal('vectors', r.vectors_kept, True)


def words(s, name):
    return open(os.path.join(s.harness, name)).read().split()


def number(s, name):
    return int(words(s, name)[0])


def refused(s, c, name='R.TXT'):
    """The resize RESIDENT asked for, answered with DOS's refusal."""
    c.equal('DOS refused (carry, error 9)', words(s, name), ['1', '0009'])


def swap_case(xms, ems, setting, swapped, said=None):
    def setup(s):
        """A program typed in the shell gets nearly all of the memory it
        gets through COMMAND /C when the image goes out (XMS, EMS, a swap
        file), fills all of it with a pattern, and the shell comes back
        whole: the history lists every line. said: the one message when
        it cannot swap."""
        comspec = swap_machine(s, xms, ems)
        c_dir = shell_drive(s)
        os.makedirs(os.path.join(c_dir, 'SWAP'))
        if setting:
            s.commands.append('set KESTOSWAP=%s' % setting)
        free = s.put_tool('FREEMEM.COM')
        s.commands.append('c:')
        y = s.y
        s.feed_keys(dosbox.compile_keys('%s %sK1.TXT{Enter}%s -F %sFILL.TXT{Enter}history{Enter}{dump}'
                                        'logout{Enter}' % (free, y, free, y)))
        run_baseline(s, comspec, '%s %sBASE.TXT' % (free, y))
        run_shell(s)

        def check(r, c):
            base, got = number(s, 'BASE.TXT'), number(s, 'K1.TXT')
            if swapped:
                c.true('at most 1 KiB lost: %d of %d' % (got, base), base - got <= 1024)
            else:
                c.true('the shell stays: %d of %d' % (got, base), base - got > 40000)
            fill = open(os.path.join(s.harness, 'FILL.TXT')).read().split()
            c.equal('pattern over all memory', fill[0], 'ok')
            d = r.dumps[0]
            top = find_row(d, '/kestodsk/# history')
            c.equal('history after the runs', rows(d, top + 1, top + 3),
                    ['  1 %s %sK1.TXT' % (free, y), '  2 %s -F %sFILL.TXT' % (free, y), '  3 history'])
            messages = [x for x in rows(d, 1, 25) if x.startswith('Kesto: swap')]
            c.equal('messages', messages, [said] if said else [])
            c.equal('swap directory after the run', os.listdir(os.path.join(c_dir, 'SWAP')), [])
            ended(s, r, c)
        return check
    return setup


CASES['swap_xms'] = swap_case(True, True, None, True)
CASES['swap_ems'] = swap_case(False, True, None, True)
CASES['swap_file'] = swap_case(False, False, 'C:\\SWAP', True)
CASES['swap_file_relative'] = swap_case(False, False, 'SWAP\\', True)
CASES['swap_off'] = swap_case(True, True, 'off', False)
CASES['swap_nowhere'] = swap_case(False, False, None, False,
                                  'Kesto: swap: no XMS, EMS or swap directory: the shell stays in memory')
CASES['swap_no_file'] = swap_case(False, False, 'C:\\NOSUCH', False,
                                  'Kesto: swap: KESTOSWAP: no directory C:\\NOSUCH\\: the shell stays in memory')


def swap_all_taken(xms):
    def setup(s):
        """A program run from the shell takes all XMS and all EMS it
        finds and keeps it: the shell's own block or pages stay its own,
        and the image still comes back whole around the next runs."""
        swap_machine(s, xms, True)
        shell_drive(s)
        free = s.put_tool('FREEMEM.COM')
        s.commands.append('c:')
        y = s.y
        s.feed_keys(dosbox.compile_keys('%s -X %sX.TXT{Enter}%s -E %sE.TXT{Enter}%s -F %sFILL.TXT{Enter}'
                                        'history{Enter}{dump}logout{Enter}' % (free, y, free, y, free, y)))
        run_shell(s)

        def check(r, c):
            d = r.dumps[0]
            top = find_row(d, '/kestodsk/# history')
            c.equal('history after the runs', rows(d, top + 1, top + 4),
                    ['  1 %s -X %sX.TXT' % (free, y), '  2 %s -E %sE.TXT' % (free, y),
                     '  3 %s -F %sFILL.TXT' % (free, y), '  4 history'])
            c.true('it took some: %d KiB XMS, %d KiB EMS' % (number(s, 'X.TXT'), number(s, 'E.TXT')),
                   number(s, 'X.TXT' if xms else 'E.TXT') > 0)
            c.equal('pattern', open(os.path.join(s.harness, 'FILL.TXT')).read().split()[0], 'ok')
            c.equal('messages', [x for x in rows(d, 1, 25) if x.startswith('Kesto: swap')], [])
            ended(s, r, c)
        return check
    return setup


CASES['swap_xms_all_taken'] = swap_all_taken(True)
CASES['swap_ems_all_taken'] = swap_all_taken(False)


@case
def swap_resident_program(s):
    """A program run from the shell stays resident right behind the
    resident part: the block cannot grow back, so the image comes back in a
    block of its own and the shell goes on whole, twice over."""
    shell_drive(s)
    free = s.put_tool('FREEMEM.COM')
    s.commands.append('c:')
    y = s.y
    start(s, '%s -R %sR.TXT{Enter}%s %sK2.TXT{Enter}%s -F %sFILL.TXT{Enter}history{Enter}{dump}'
             'logout{Enter}' % (free, y, free, y, free, y))

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# history')
        c.equal('history after the runs', rows(d, top + 1, top + 4),
                ['  1 %s -R %sR.TXT' % (free, y), '  2 %s %sK2.TXT' % (free, y),
                 '  3 %s -F %sFILL.TXT' % (free, y), '  4 history'])
        c.true('the run after the resident one', os.path.exists(os.path.join(s.harness, 'K2.TXT')))
        c.equal('pattern', open(os.path.join(s.harness, 'FILL.TXT')).read().split()[0], 'ok')
        c.equal('exit', r.exit_code, 0)
        c.equal('vectors', r.vectors_kept, True)
    return check


@case
def swap_file_spoiled(s):
    """The program overwrites the hidden swap file: the image that comes
    back is not the one that went out, so the shell does not run on it:
    a message, "Runtime error 030", exit code 30, the system's handlers in
    place, the swap file cut to nothing (the next start deletes it, as
    any it left). The alias file is as it was."""
    swap_machine(s, False, False)
    c_dir = shell_drive(s, aliases=b'e=echo\r\n')
    os.makedirs(os.path.join(c_dir, 'SWAP'))
    s.commands.append('set KESTOSWAP=C:\\SWAP')
    free = s.put_tool('FREEMEM.COM')
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys('%s -S C:\\SWAP\\{Enter}logout{Enter}' % free))
    s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True)
    s.dump_now()

    def check(r, c):
        c.equal('stdout', r.stdout, b'Kesto: swap: the shell is lost\r\nRuntime error 030 at 0007:0001.\r\n')
        c.equal('exit', r.exit_code, 30)
        c.equal('vectors', r.vectors_kept, True)
        swap = os.path.join(c_dir, 'SWAP')
        c.equal('the swap file, cut to nothing', [(n[:3], os.path.getsize(os.path.join(swap, n))) for n in os.listdir(swap)],
                [('KST', 0)])
        c.equal('alias file', open(os.path.join(c_dir, 'KESTO', 'KESTO.ALS'), 'rb').read(), b'e=echo\r\n')
    return check


def swap_store_freed(xms):
    def setup(s):
        """A program gives back every XMS block or EMS handle there is,
        the shell's too: the image cannot come back, so the shell ends
        with a message and "Runtime error 030". The history of its run is
        not lost: the next start finds it. (Not on FreeDOS: its command
        interpreter keeps itself in XMS too.)"""
        swap_machine(s, xms, True)
        c_dir = shell_drive(s, history=b'dir\r\n')
        free = s.put_tool('FREEMEM.COM')
        s.commands.append('c:')
        y = s.y
        s.feed_keys(dosbox.compile_keys('ver{Enter}%s -K %sK.TXT{Enter}history{Enter}{dump}logout{Enter}'
                                        % (free, y)))
        s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True)
        s.launch('C:\\KESTO\\KESTO.COM', result='AGAIN.TXT')
        s.dump_now()

        def check(r, c):
            c.true('it freed some', number(s, 'K.TXT') > 0)
            lost = ['Kesto: swap: the shell is lost', 'Runtime error 030 at 0007:0001.']
            ended(s, r, c, 30)
            c.true('the message last on the standard output: %r' % r.stdout,
                   r.stdout.endswith(('\r\n'.join(lost) + '\r\n').encode()))
            d = r.dumps[0]
            top = find_row(d, '/kestodsk/# history')
            c.equal('history at the next start', rows(d, top + 1, top + 4),
                    ['  1 dir', '  2 ver', '  3 %s -K %sK.TXT' % (free, y), '  4 history'])
            c.equal('the settings files after the next logout', sorted(os.listdir(os.path.join(c_dir, 'KESTO'))),
                    ['KESTO.ALS', 'KESTO.COM', 'KESTO.HST'])
        return check
    return setup


@case
def swap_break_in_program(s):
    """Ctrl-C while a program run from the swapped-out shell waits for a
    key through DOS, and a program that ends with an error level: the
    shell comes back whole either way, its handlers back in place."""
    swap_machine(s, True, True)
    shell_drive(s)
    free = s.put_tool('FREEMEM.COM')
    s.commands.append('c:')
    y = s.y
    lines = ['%s -W %sW.TXT' % (free, y), '%s -W %sW2.TXT' % (free, y), '%s %sK.TXT' % (free, y)]
    s.feed_keys(dosbox.compile_keys('%s{Enter}{ctrlc}%s{Enter}x%s{Enter}history{Enter}{dump}logout{Enter}'
                                    % tuple(lines)))
    run_shell(s)

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# history')
        c.equal('history after the runs', rows(d, top + 1, top + 4),
                ['  %d %s' % (i + 1, line) for i, line in enumerate(lines)] + ['  4 history'])
        c.true('the program with an error level ran', os.path.exists(os.path.join(s.harness, 'W2.TXT')))
        c.true('the run after it', os.path.exists(os.path.join(s.harness, 'K.TXT')))
        ended(s, r, c)
    return check


@case
def swap_lost_in_a_deep_folder(s):
    """The shell in a folder so deep that its settings files' names take 80
    characters, its image lost while a program runs (every XMS block given
    back): the rescue of its history is written and found under its whole
    name, and nothing is left under a cut one."""
    swap_machine(s, True, True)
    c_dir = shell_drive(s)
    deep = deep_folder(c_dir, 7, 'DDDD')
    folder = os.path.join(c_dir, *deep[3:].split('\\'))
    shutil.copy(os.path.join(c_dir, 'KESTO', 'KESTO.COM'), os.path.join(folder, 'KESTO.COM'))
    open(os.path.join(folder, 'KESTO.HST'), 'wb').write(b'dir\r\n')
    free = s.put_tool('FREEMEM.COM')
    y = s.y
    s.commands += ['c:', 'cd ' + deep]
    s.feed_keys(dosbox.compile_keys('ver{Enter}%s -K %sK.TXT{Enter}history{Enter}{dump}logout{Enter}' % (free, y)))
    s.launch('C:KESTO.COM', capture_stdout=True)
    s.launch('C:KESTO.COM', result='AGAIN.TXT')
    s.dump_now()

    def check(r, c):
        c.equal('exit of the lost shell', r.exit_code, 30)
        d = r.dumps[0]
        top = find_row(d, '  1 dir')  # the prompt and the line take two rows
        c.equal('history at the next start', rows(d, top, top + 3),
                ['  1 dir', '  2 ver', '  3 %s -K %sK.TXT' % (free, y), '  4 history'])
        c.equal('files beside the program', sorted(os.listdir(folder)), ['KESTO.ALS', 'KESTO.COM', 'KESTO.HST'])
    return check


CASES['swap_xms_freed'] = swap_store_freed(True)
CASES['swap_ems_freed'] = swap_store_freed(False)


@case
def swap_nested(s):
    """Kesto run from Kesto: both swap, the program inside gets nearly all
    memory (not twice 44 KiB less), and both come back."""
    comspec = swap_machine(s, True, True)
    shell_drive(s)
    free = s.put_tool('FREEMEM.COM')
    s.commands.append('c:')
    y = s.y
    s.feed_keys(dosbox.compile_keys(
        'C:\\KESTO\\KESTO.COM{Enter}%s %sN.TXT{Enter}logout{Enter}history{Enter}{dump}logout{Enter}' % (free, y)))
    run_baseline(s, comspec, '%s %sBASE.TXT' % (free, y))
    run_shell(s)

    def check(r, c):
        base, got = number(s, 'BASE.TXT'), number(s, 'N.TXT')
        # two resident parts and the command interpreter between them
        c.true('two shells cost at most 8 KiB: %d of %d' % (got, base), base - got <= 8192)
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# history')
        c.equal('history of the outer shell', rows(d, top + 1, top + 2), ['  1 C:\\KESTO\\KESTO.COM', '  2 history'])
        ended(s, r, c)
    return check


@case
def resident_hook_kept(s):
    """A resident program loaded from the prompt hooks 1Bh, 23h and 24h:
    its Ctrl-Break hook is what the next program finds and what the shell
    leaves at logout (DOS itself puts 23h and 24h back when a program
    ends, resident or not)."""
    shell_drive(s)
    tool = s.put_tool('RESIDENT.COM')
    s.commands.append('c:')
    y = s.y
    start(s, '%s -H %sH.TXT{Enter}%s -V %sV.TXT{Enter}logout{Enter}' % (tool, y, tool, y))

    def check(r, c):
        segment = open(os.path.join(s.harness, 'H.TXT')).read().split()[0]
        seen = open(os.path.join(s.harness, 'V.TXT')).read().split()
        c.equal('the next program sees the hook', seen[0].split(':')[0], segment)
        c.equal('1Bh after logout', r.vectors.get(0x1B, '').split(':')[0], segment)
        before = struct.unpack('<3I', open(os.path.join(s.harness, 'VECTORS.BIN'), 'rb').read())
        for number, value in ((0x23, before[1]), (0x24, before[2])):
            c.equal('%02Xh after logout' % number, r.vectors.get(number), '%04X:%04X' % (value >> 16, value & 0xFFFF))
        c.equal('exit', r.exit_code, 0)
    return check


def parent_resized_case(mode, swapped=True):
    def setup(s):
        """A program asks DOS to grow, shrink or free the shell's memory
        block (its command interpreter's parent's), with the image out or
        in place: DOS's answer is a refusal, the shell goes on whole, runs
        the next program with all the memory it would have, and at logout
        every byte it held is free again."""
        comspec = swap_machine(s, True, True)
        shell_drive(s)
        if not swapped:
            s.commands.append('set KESTOSWAP=off')
        free = s.put_tool('FREEMEM.COM')
        tool = s.put_tool('RESIDENT.COM')
        s.commands.append('c:')
        y = s.y
        s.feed_keys(dosbox.compile_keys('%s -%s %sR.TXT{Enter}%s -F %sFILL.TXT{Enter}history{Enter}{dump}'
                                        'logout{Enter}' % (tool, mode, y, free, y)))
        run_baseline(s, comspec, '%s %sBASE.TXT' % (free, y))
        s.commands.append('%s %sM0.TXT' % (free, y))
        run_shell(s)
        s.commands.append('%s %sM1.TXT' % (free, y))

        def check(r, c):
            refused(s, c)
            d = r.dumps[0]
            top = find_row(d, '/kestodsk/# history')
            c.equal('history after the runs', rows(d, top + 1, top + 3),
                    ['  1 %s -%s %sR.TXT' % (tool, mode, y), '  2 %s -F %sFILL.TXT' % (free, y), '  3 history'])
            fill = open(os.path.join(s.harness, 'FILL.TXT')).read().split()
            c.equal('pattern over all memory', fill[0], 'ok')
            base, got = number(s, 'BASE.TXT'), int(fill[1]) if len(fill) > 1 else 0
            if swapped:
                c.true('at most 1 KiB lost: %d of %d' % (got, base), base - got <= 1024)
            else:
                c.true('the shell stays: %d of %d' % (got, base), base - got > 40000)
            c.equal('memory before and after the shell', number(s, 'M1.TXT'), number(s, 'M0.TXT'))
            ended(s, r, c)
        return check
    return setup


CASES['parent_grown'] = parent_resized_case('G')
CASES['parent_shrunk'] = parent_resized_case('S')
CASES['parent_shrunk_deep'] = parent_resized_case('D')
CASES['parent_freed'] = parent_resized_case('F')
CASES['parent_shrunk_in_place'] = parent_resized_case('D', False)
CASES['parent_freed_in_place'] = parent_resized_case('F', False)


@case
def dos_hooked_behind_guard(s):
    """A resident program run from the shell hooks int 21h on top of the
    shell's guard: the guard stays in the chain, refuses a later resize of
    the shell's block all the same, and at logout stays in memory under
    the resident program, which goes on working through it."""
    swap_machine(s, True, True)
    shell_drive(s)
    free = s.put_tool('FREEMEM.COM')
    tool = s.put_tool('RESIDENT.COM')
    s.commands.append('c:')
    y = s.y
    s.feed_keys(dosbox.compile_keys('%s -T %sT.TXT{Enter}%s -D %sR.TXT{Enter}%s -F %sFILL.TXT{Enter}history{Enter}'
                                    '{dump}logout{Enter}' % (tool, y, tool, y, free, y)))
    run_shell(s)
    s.commands.append('%s -V %sV.TXT' % (tool, y))
    s.commands.append('%s %sM1.TXT' % (free, y))

    def check(r, c):
        refused(s, c)
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# history')
        c.equal('history after the runs', rows(d, top + 1, top + 4),
                ['  1 %s -T %sT.TXT' % (tool, y), '  2 %s -D %sR.TXT' % (tool, y),
                 '  3 %s -F %sFILL.TXT' % (free, y), '  4 history'])
        c.equal('pattern over all memory', open(os.path.join(s.harness, 'FILL.TXT')).read().split()[0], 'ok')
        segment = open(os.path.join(s.harness, 'T.TXT')).read().split()[0]
        seen = open(os.path.join(s.harness, 'V.TXT')).read().split()
        c.equal('int 21h after logout: the resident program', seen[3].split(':')[0], segment)
        c.true('programs run after logout', number(s, 'M1.TXT') > 0)
        if not under_emm386(s):
            c.equal('exit', r.exit_code, 0)
    return check


def aborted_case(xms):
    def setup(s):
        """The shell ended by DOS while its image is out, as "Abort" at
        DOS's own question does (the command interpreter here ends its
        parent): the XMS block or the EMS pages go back through the shell's
        terminate address."""
        comspec = swap_machine(s, xms, True)
        shell_drive(s)
        tool = s.put_tool('RESIDENT.COM')
        s.commands += ['c:', 'set COMSPEC=' + tool]
        s.feed_keys(dosbox.compile_keys('ver{Enter}debug{Enter}{dump}logout{Enter}'))
        s.launch('C:\\KESTO\\KESTO.COM', result='RESULT.TXT')
        s.commands.append('set COMSPEC=' + comspec)
        s.launch('C:\\KESTO\\KESTO.COM', result='NEXT.TXT')
        s.dump_now()

        def check(r, c):
            c.equal('exit code and way of ending', (r.exit_code, r.ending), (2, 0))
            store = r.xms if xms else r.ems
            c.true('%s free before and after: %r' % ('XMS' if xms else 'EMS', store), store and store[0] == store[1])
            d = r.dumps[0]
            c.true('the next start swaps to %s' % ('XMS' if xms else 'EMS'),
                   find_row(d, 'Swap to:      ' + ('XMS' if xms else 'EMS')))
        return check
    return setup


class Skip(Exception):
    """The case cannot be set up here; the text says why."""


def full_tmpfs(folder, kib):
    """A small tmpfs on the folder (as root only); the caller fills it."""
    import subprocess
    r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%dk' % kib, 'tmpfs', folder],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        raise Skip('a full host disk needs a tmpfs, which only root may mount here')


def fill_up(folder, leave=0):
    """Writes a file into the folder until the host disk has at most
    `leave` bytes left (tmpfs counts whole pages)."""
    with open(os.path.join(folder, 'FILL.BIN'), 'wb', buffering=0) as f:
        for size in (65536, 4096, 512, 1):
            try:
                while True:
                    st = os.statvfs(folder)
                    if st.f_bavail * st.f_frsize - size < leave:
                        break
                    f.write(b'\0' * size)
            except OSError:
                pass


def unmount(folder):
    import subprocess
    subprocess.run(['umount', folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


HISTORY_50 = b''.join(b'echo entry %d\r\n' % i for i in range(1, 51))
ALIASES = b'e=echo\r\n'
HISTORY_3 = b'dir\r\nver\r\ncls\r\n'


@case
def save_full_host_disk(s):
    """A folder drive on a full host disk, which DOSBox reports as taking
    every write and drops at the close: the length read back tells, the
    logout ends with "Runtime error 101", the old files stay whole and no
    temporary file is left."""
    c_dir = s.drive('C', 'KESTODSK')
    full_tmpfs(c_dir, 128)
    s.cleanup = lambda: unmount(c_dir)
    shell_drive(s, history=HISTORY_50, aliases=ALIASES)
    fill_up(c_dir)
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys('history{Enter}logout{Enter}'))
    s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True)
    s.dump_now()

    def check(r, c):
        c.equal('stdout', r.stdout, b'Runtime error 101 at 0004:0006.\r\n')
        c.equal('exit', r.exit_code, 101)
        folder = os.path.join(c_dir, 'KESTO')
        c.equal('files', sorted(os.listdir(folder)), ['KESTO.ALS', 'KESTO.COM', 'KESTO.HST'])
        c.equal('history', open(os.path.join(folder, 'KESTO.HST'), 'rb').read(), HISTORY_50)
        c.equal('aliases', open(os.path.join(folder, 'KESTO.ALS'), 'rb').read(), ALIASES)
    return check


def full_image(s, history, aliases, free, swap=False, root_files=0, in_root=False):
    """Drive C: as a FAT image with the shell in C:\\KESTO (or the root)
    and `free` bytes left; the image's path."""
    import fat_image
    img = fat_image.Image(label='KESTODSK', reserved=3)
    home = '' if in_root else 'KESTO\\'
    if not in_root:
        img.add_dir('KESTO')
    if swap:
        img.add_dir('SWAP')
    img.add_file(home + 'KESTO.COM', open(dosbox.find_tool('KESTO.COM'), 'rb').read())
    img.add_file(home + 'KESTO.HST', history)
    img.add_file(home + 'KESTO.ALS', aliases)
    for i in range(root_files):
        img.add_file('F%d.TXT' % i, b'')
    sector = fat_image.SECTOR
    layout = fat_image.Layout(3)
    img.add_file('FILL.BIN', b'')
    spare = layout.clusters - _clusters_used(img.build(), layout) - (free + sector - 1) // sector
    img.add_file('FILL.BIN', b'\0' * (spare * sector))
    data = img.build()
    path = os.path.join(s.workdir, 'c.img')
    open(path, 'wb').write(data)
    s.image('C', path)
    return path


def _clusters_used(data, layout):
    import fat_image
    fat = data[layout.fat * fat_image.SECTOR:(layout.fat + fat_image.FAT_SECTORS) * fat_image.SECTOR]
    used = 0
    for c in range(2, layout.clusters + 2):
        off = c * 3 // 2
        v = fat[off] | (fat[off + 1] << 8)
        used += bool(v >> 4 if c & 1 else v & 0xFFF)
    return used


def image_files(path):
    import fat_image
    return fat_image.read(open(path, 'rb').read())[0]


@case
def save_drive_of_large_clusters(s):
    """A drive whose free space, as DOS gives it, passes 4 GiB (a DOSBox
    folder mounted with sectors of 4 KiB): the swap file and the save
    find room there, the history is written whole."""
    swap_machine(s, False, False)
    c_dir = shell_drive(s, history=HISTORY_3)
    s.commands += ['mount -u c > nul', 'mount c "%s" -label KESTODSK -size 4096,128,65535,8192 > nul' % c_dir,
                   'set KESTOSWAP=C:\\', 'c:']
    start(s, 'echo more{Enter}{dump}logout{Enter}')

    def check(r, c):
        c.equal('swap messages', [x for x in rows(r.dumps[0], 1, 25) if x.startswith('Kesto: swap')], [])
        c.equal('exit', r.exit_code, 0)
        hst = open(os.path.join(c_dir, 'KESTO', 'KESTO.HST'), 'rb').read()
        c.equal('history file', hst.split(b'\r\n')[2:], [b'dir', b'ver', b'cls', b'echo more', b'logout', b''])
    return check


@case
def save_full_disk_image(s):
    """A full 1.44 MB disk image: the save never writes past the free space
    the drive tells, so the directory stays whole; logout ends with
    "Runtime error 101", the old files as they were."""
    path = full_image(s, HISTORY_50, ALIASES, 0)
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys('history{Enter}logout{Enter}'))
    s.launch('C:\\KESTO\\KESTO.COM', capture_stdout=True)
    s.dump_now()

    def check(r, c):
        c.equal('stdout', r.stdout, b'Runtime error 101 at 0004:0005.\r\n')
        c.equal('exit', r.exit_code, 101)
        files = image_files(path)
        c.equal('entries', sorted(files), ['FILL.BIN', 'KESTO', 'KESTO\\KESTO.ALS', 'KESTO\\KESTO.COM', 'KESTO\\KESTO.HST'])
        c.equal('history', files['KESTO\\KESTO.HST'][2], HISTORY_50)
        c.equal('aliases', files['KESTO\\KESTO.ALS'][2], ALIASES)
        fsck = subprocess.run(['fsck.fat', '-n', path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        c.true('the disk image checks clean: %s' % fsck.stdout.decode(errors='replace'), fsck.returncode == 0)
    return check


@case
def save_root_directory_full(s):
    """The shell in the root of a disk whose root directory has no free
    entry: one line says the directory is full, logout ends with
    "Runtime error 101" (not "too many open files"), the files whole."""
    path = full_image(s, HISTORY_50, ALIASES, 100000, root_files=224 - 5, in_root=True)
    s.commands.append('c:')
    s.feed_keys(dosbox.compile_keys('logout{Enter}'))
    s.launch('C:\\KESTO.COM', capture_stdout=True)
    s.dump_now()

    def check(r, c):
        if s.name == 'FreeDOS':
            # FreeDOS says "too many open files" for a full directory.
            d = r.dumps[-1]
            c.true('the directory said to be full',
                   find_row(d, 'Kesto: no room for C:\\Kesto.als: the disk or its directory is full'))
            c.equal('stdout', r.stdout, b'Runtime error 101 at 0004:0004.\r\n')
            c.equal('exit', r.exit_code, 101)
        else:
            # DOSBox says "file not found", as it does for a folder it may
            # not write: nothing tells the two apart.
            c.equal('stdout', r.stdout, b'Runtime error 002 at 0004:0004.\r\n')
        files = image_files(path)
        c.equal('history', files['KESTO.HST'][2], HISTORY_50)
        c.equal('aliases', files['KESTO.ALS'][2], ALIASES)
        c.equal('entries', len(files), 223)
    return check


def swap_room_case(host):
    def setup(s):
        """The swap file's disk has too little room for the image: on a disk
        image the free space says so before the file is made; on a full
        host disk (DOSBox, which says it took the write) the length read
        back does. Either way the shell stays in memory, says so once,
        loses nothing, and leaves no file."""
        swap_machine(s, False, False)
        free = s.put_tool('FREEMEM.COM')
        y = s.y
        if host:
            c_dir = s.drive('C', 'KESTODSK')
            full_tmpfs(c_dir, 256)
            s.cleanup = lambda: unmount(c_dir)
            shell_drive(s, history=HISTORY_3)
            os.makedirs(os.path.join(c_dir, 'SWAP'))
            # The image is 45 to 48 KiB: the host takes all but its last
            # part, which DOSBox keeps in its buffer and drops at the close.
            fill_up(c_dir, 44 * 1024)
            said = 'Kesto: swap: the image could not be saved: the shell stays in memory'
        else:
            path = full_image(s, HISTORY_3, ALIASES, 40 * 1024, swap=True)
            said = 'Kesto: swap: no room for the swap file: C:\\SWAP\\: the shell stays in memory'
        s.commands += ['set KESTOSWAP=C:\\SWAP', 'c:']
        s.feed_keys(dosbox.compile_keys('%s %sK1.TXT{Enter}%s %sK2.TXT{Enter}history{Enter}{dump}{Esc}'
                                        'logout{Enter}' % (free, y, free, y)))
        s.launch('C:\\KESTO\\KESTO.COM')
        s.dump_now()

        def check(r, c):
            c.true('the shell stays: %d' % number(s, 'K1.TXT'), number(s, 'K1.TXT') < 600000)
            d = r.dumps[0]
            messages = [x for x in rows(d, 1, 25) if x.startswith('Kesto: swap')]
            c.equal('messages', messages, [said])
            top = [x for x in range(1, 26) if d.row_text(x).rstrip().endswith('# history')][-1]
            c.equal('history after the runs', rows(d, top + 4, top + 6),
                    ['  4 %s %sK1.TXT' % (free, y), '  5 %s %sK2.TXT' % (free, y), '  6 history'])
            swap = (os.listdir(os.path.join(c_dir, 'SWAP')) if host else
                    [n for n in image_files(path) if n.startswith('SWAP\\')])
            c.equal('swap directory after the runs', swap, [])
            c.equal('exit', r.exit_code, 0)
        return check
    return setup


CASES['aborted_xms_given_back'] = aborted_case(True)
CASES['aborted_ems_given_back'] = aborted_case(False)


@case
def loaded_high(s):
    """The shell loaded into an upper memory block (LH, which leaves the
    strategy "upper memory first" to the program it loads): a program run
    from it still gets conventional memory, not what is left of the UMB,
    and the guard over the shell's block up there refuses a resize of it.
    DOSBox loads every program into the largest block whatever the
    strategy (skipped there); FreeDOS with EMM386's upper memory shows it."""
    shell_drive(s)
    free = s.put_tool('FREEMEM.COM')
    tool = s.put_tool('RESIDENT.COM')
    s.commands.append('c:')
    y = s.y
    s.feed_keys(dosbox.compile_keys('%s %sK.TXT{Enter}%s -D %sR.TXT{Enter}%s -F %sFILL.TXT{Enter}logout{Enter}'
                                    % (free, y, tool, y, free, y)))
    s.himem = s.emm386 = s.umb = True
    s.emm386_options = ' NOEMS'  # no page frame: UMBs large enough for the shell
    s.commands.append('lh C:\\KESTO\\KESTO.COM')
    s.dump_now()

    def check(r, c):
        got = number(s, 'K.TXT')
        c.true('conventional memory for the program: %d bytes' % got, got > 400000)
        refused(s, c)
        c.equal('pattern over all memory', open(os.path.join(s.harness, 'FILL.TXT')).read().split()[0], 'ok')
        ended(s, r, c)
    return check


CASES['swap_full_host_disk'] = swap_room_case(True)
CASES['swap_full_disk_image'] = swap_room_case(False)


@case
def swap_left_files_removed(s):
    """Swap files of shells that never came back (an Abort, a power cut)
    are removed at the next start, hidden or not (DOSBox keeps no
    attributes on a folder); a file whose name only looks like one
    stays."""
    import fat_image
    swap_machine(s, False, False)
    img = fat_image.Image(label='KESTODSK', reserved=3)
    img.add_dir('KESTO')
    img.add_file('KESTO\\KESTO.COM', open(dosbox.find_tool('KESTO.COM'), 'rb').read())
    img.add_dir('SWAP')
    img.add_file('SWAP\\KST1234.SWP', b'x' * 100, attr=0x22)
    img.add_file('SWAP\\KSTZZZZ.SWP', b'y', attr=0x22)
    img.add_file('SWAP\\KST1235.SWP', b'z', attr=0x20)
    img.add_file('SWAP\\KST1236.TXT', b'z', attr=0x22)
    path = os.path.join(s.workdir, 'c.img')
    open(path, 'wb').write(img.build())
    s.image('C', path)
    s.commands += ['set KESTOSWAP=C:\\SWAP', 'c:']
    start(s, 'ver{Enter}logout{Enter}')

    def check(r, c):
        c.equal('swap directory', sorted(n for n in image_files(path) if n.startswith('SWAP\\')),
                ['SWAP\\KST1236.TXT', 'SWAP\\KSTZZZZ.SWP'])
        c.equal('exit', r.exit_code, 0)
    return check


@case
def swap_nested_files(s):
    """Kesto run from Kesto, both swapping to files in one directory: the
    inner one leaves the outer one's file alone, and both come back."""
    swap_machine(s, False, False)
    c_dir = shell_drive(s)
    os.makedirs(os.path.join(c_dir, 'SWAP'))
    free = s.put_tool('FREEMEM.COM')
    s.commands += ['set KESTOSWAP=C:\\SWAP', 'c:']
    y = s.y
    s.feed_keys(dosbox.compile_keys(
        'C:\\KESTO\\KESTO.COM{Enter}%s %sN.TXT{Enter}logout{Enter}history{Enter}{dump}logout{Enter}' % (free, y)))
    run_shell(s)

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# history')
        c.true('the outer shell came back', top)
        c.equal('history of the outer shell', rows(d, top + 1, top + 2), ['  1 C:\\KESTO\\KESTO.COM', '  2 history'])
        c.equal('swap directory', os.listdir(os.path.join(c_dir, 'SWAP')), [])
        ended(s, r, c)
    return check


@case
def swap_nested_other_version(s):
    """Another build of Kesto run from Kesto, both swapping to files in one
    directory: the inner one leaves the outer one's file in place (on a FAT
    disk its clusters would be given to other files): its own ls lists
    the file, and both shells come back."""
    swap_machine(s, False, False)
    c_dir = shell_drive(s)
    os.makedirs(os.path.join(c_dir, 'SWAP'))
    os.makedirs(os.path.join(c_dir, 'NEW'))
    image = open(dosbox.find_tool('KESTO.COM'), 'rb').read()
    at = image.index(b'the shell is lost')
    open(os.path.join(c_dir, 'NEW', 'KESTO.COM'), 'wb').write(image[:at] + b'T' + image[at + 1:])
    s.commands += ['set KESTOSWAP=C:\\SWAP', 'c:']
    s.feed_keys(dosbox.compile_keys(
        'C:\\NEW\\KESTO.COM{Enter}ls C:\\SWAP\\*.SWP{Enter}{dump}logout{Enter}history{Enter}{dump}logout{Enter}'))
    run_shell(s)

    def check(r, c):
        d = r.dumps[0]
        top = find_row(d, '/kestodsk/# ls c:/swap/*.swp')
        c.true('the inner shell listed the folder', top)
        c.equal('swap files while the inner shell runs', ' '.join(rows(d, top + 1, 25)).count('kst'), 1)
        d = r.dumps[1]
        top = find_row(d, '/kestodsk/# history')
        c.true('the outer shell came back', top)
        c.equal('swap directory', os.listdir(os.path.join(c_dir, 'SWAP')), [])
        ended(s, r, c)
    return check


def debug_trouble_case(xms, setting, said, before=()):
    def setup(s):
        """"debug" tells why the image stays in memory, in the words of the
        message the first program run gives."""
        swap_machine(s, xms, False)
        shell_drive(s)
        s.commands += list(before)
        if before:
            s.commands[-1] = s.commands[-1] % (s.put_tool('FREEMEM.COM'), s.y)
        if setting:
            s.commands.append('set KESTOSWAP=%s' % setting)
        s.commands.append('c:')
        start(s, 'debug{Enter}{dump}ver{Enter}{dump}logout{Enter}')

        def check(r, c):
            d = r.dumps[0]
            top = find_row(d, 'Swap to:')
            text = rows(d, top)[0]
            if len(d.row_text(top).rstrip()) == 80:
                text += rows(d, top + 1)[0]
            c.equal('debug', text, 'Swap to:      nowhere: ' + said)
            d = r.dumps[1]
            message = ''.join(d.row_text(x) for x in range(1, 26)).replace('  ', '')
            c.true('message: ' + said, ('Kesto: swap: %s: the shell stays in memory' % said) in
                   ''.join(d.row_text(x) for x in range(1, 26)))
        return check
    return setup


CASES['debug_swap_names_a_file'] = debug_trouble_case(
    False, 'C:\\KESTO\\KESTO.COM', 'KESTOSWAP: not a directory: C:\\KESTO\\KESTO.COM')
CASES['debug_swap_too_long'] = debug_trouble_case(False, 'C:\\' + 'A' * 70, 'KESTOSWAP: too long for DOS')
CASES['debug_swap_no_drive'] = debug_trouble_case(False, 'Q:\\SWAP', 'KESTOSWAP: no drive Q:\\')
CASES['debug_swap_xms_used_up'] = debug_trouble_case(True, None, 'XMS or EMS used up, no swap directory',
                                                     ['%s -X %sX.TXT'])


CASES['critical_write_protected'] = critical_case(0)
CASES['critical_not_ready'] = critical_case(2)


def video_case(mode, machine=None):
    def setup(s):
        shell_drive(s)
        if machine:
            s.machine = machine
        s.commands.append('c:')
        s.feed_keys(dosbox.compile_keys('x{BS}{dump}logout{Enter}'))
        s.launch('C:\\KESTO\\KESTO.COM', video_mode=mode)
        s.dump_now()

        def check(r, c):
            d = r.dumps[0]
            expected_columns = {1: 40, 13: 80, 7: 80, 3: 80}[mode]
            c.equal('columns', d.columns, expected_columns)
            banner = find_row(d, 'Kesto V 0.06')
            c.true('banner in text', banner)
            if expected_columns == 40:
                # "A command shell for the DOS text console" is exactly 40 wide
                c.equal('the credit line fills the row', rows(d, banner + 1), ['A command shell for the DOS text console'])
            c.true('prompt', find_row(d, '/kestodsk/#'))
            c.equal('exit', r.exit_code, 0)
        return check
    return setup


CASES['mode_40_columns'] = video_case(1)
CASES['mode_graphics_replaced'] = video_case(13)
CASES['mode_monochrome'] = video_case(7, 'hercules')


@case
def graphics_left_by_a_program(s):
    """A program ends in graphics mode 13h: the shell sets text mode 3
    again before it writes, so the prompt and what follows can be seen."""
    shell_drive(s)
    tool = s.put_tool('VIDEOMOD.COM')
    s.commands.append('c:')
    start(s, tool + ' g{Enter}{dump}echo seen{Enter}{dump}logout{Enter}')

    def check(r, c):
        for d in r.dumps[:2]:
            c.equal('columns', (d.columns, d.rows), (80, 25))
        d = r.dumps[0]
        c.equal('prompt at the top of the cleared screen', rows(d, 1, 2), ['', '/kestodsk/#'])
        c.equal('prompt colour', d.attrs[1][:12], bytes([0x0B] * 12))
        d = r.dumps[1]
        c.equal('the next line and its output', rows(d, 2, 3), ['/kestodsk/# echo seen', 'seen'])
        c.equal('exit', r.exit_code, 0)
    return check


@case
def text_rows_left_by_a_program(s):
    """A program ends in 80x50 text: the mode is kept, and the shell
    writes on the 50 rows, scrolling at the 50th."""
    shell_drive(s)
    tool = s.put_tool('VIDEOMOD.COM')
    s.commands.append('c:')
    start(s, tool + ' t{Enter}{dump}' + 'echo 1{Enter}' * 25 + '{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        c.equal('rows', (d.columns, d.rows), (80, 50))
        # FreeDOS's COMMAND.COM ends each command with a line end of its
        # own, which the shell's blank row before the prompt then follows.
        gap = [''] if s.name == 'FreeDOS' else []
        c.equal('prompt below the filled rows', rows(d, 49 - len(gap), 50), ['x' * 80] + gap + ['/kestodsk/#'])
        d = r.dumps[1]
        c.equal('rows still', d.rows, 50)
        c.equal('scrolled at the 50th row', rows(d, 48 - len(gap), 50), ['1'] + gap + ['', '/kestodsk/#'])
        c.equal('exit', r.exit_code, 0)
    return check


@case
def bios_data_left_by_a_program(s):
    """A program leaves the BIOS data of the screen as no mode has it (no
    columns, 255 rows, a page beyond video memory): the shell takes the
    mode's 80x25 and page 0 and goes on writing where it is seen."""
    shell_drive(s)
    tool = s.put_tool('VIDEOMOD.COM')
    s.commands.append('c:')
    start(s, 'cls{Enter}' + tool + ' b{Enter}ls{Enter}echo seen{Enter}' + tool + ' f{Enter}{dump}logout{Enter}')

    def check(r, c):
        d = r.dumps[0]
        c.equal('rows', (d.columns, d.rows), (80, 25))
        top = find_row(d, '/kestodsk/# ls')
        c.true('the line after the program, in 80 columns', top and rows(d, top - 2, top - 1)[0].endswith(' b'))
        shown = '/kestodsk/# ' + tool.lower().replace('\\', '/') + ' f'
        c.true('the next lines in 80 columns', find_row(d, '/kestodsk/# echo seen') and find_row(d, shown))
        c.equal('exit', r.exit_code, 0)
    return check


@case
def probe(s):
    """The backend under its probe program: paths, directories, searches,
    environment, program path, handlers, files and the console."""
    c = s.drive('C', 'PROBEDSK')
    os.makedirs(os.path.join(c, 'WORK', 'SUB'))
    os.makedirs(os.path.join(c, 'DATA', 'BDIR'))
    for name, data in (('A.TXT', b'a' * 1234), ('B1.TXT', b'b')):
        open(os.path.join(c, 'DATA', name), 'wb').write(data)
    t = 760190400  # 1994-02-02 12:00:00 UTC
    for name in ('A.TXT', 'B1.TXT', 'BDIR'):
        os.utime(os.path.join(c, 'DATA', name), (t, t))
    open(os.path.join(c, 'LINES.TXT'), 'wb').write(
        b'one\r\ntwo\nstill two\r\n' + b'x' * 300 + b'\r\nlast\x1aafter')
    open(os.path.join(c, 'OLD.TXT'), 'wb').write(b'old')
    d = s.drive('D', '""')
    os.makedirs(os.path.join(d, 'DDIR'))
    probe_path = s.put_tool('PROBE.COM')
    s.commands += ['set LONGVALUE=' + 'v' * 100, 'cd d:\\ddir', 'c:', 'cd \\work\\sub']
    s.feed_keys([])
    s.launch(probe_path, arguments=here(s, 'Y:\\PROBE.TXT'))
    s.dump_now()
    dostime = '1C426000'  # 1994-02-02 12:00:00 packed: date 1C42, time 6000

    def check(r, c_):
        out = {}
        path = os.path.join(s.harness, 'PROBE.TXT')
        if not os.path.exists(path):
            c_.failures.append('no PROBE.TXT (exit %r)' % r.exit_code)
            return
        for line in open(path, 'rb').read().split(b'\r\n'):
            k, _, v = line.partition(b'=')
            out[k.decode()] = v.decode('cp437')
        expected = {
            'heap.free': '10000', 'handlers.ours': '1', 'swapped.ours': '0', 'back.ours': '1',
            'critical.fail': '3', 'critical.number': '2', 'critical.abort': '2',
            'critical.break.system': '1', 'again.ours': '1',
            'cwd': 'C:\\WORK\\SUB', 'cwd.d': 'D:\\DDIR', 'cwd.none': 'Q:\\',
            'expand.empty': 'C:\\WORK\\SUB\\', 'expand.dot': 'C:\\WORK\\SUB', 'expand.up': 'C:\\WORK',
            'expand.above': 'C:\\', 'expand.file': 'C:\\WORK\\SUB\\X.TXT', 'expand.root': 'C:\\A\\C',
            'expand.drive': 'D:\\DDIR\\FOO', 'expand.slashes': 'C:\\A\\B\\',
            'expand.double': 'C:\\WORK\\SUB\\A\\B', 'expand.lower': 'C:\\WORK\\SUB\\\u00e4',
            'env.comspec': interpreter(s), 'env.none': '', 'env.long': 'v' * 100,
            'program': here(s, 'Y:\\PROBE.COM'),
            'search.all.end': '18', 'search.files.end': '18', 'search.mask.end': '18',
            'search.none': '', 'search.none.end': '18', 'search.nodir': '', 'search.nodir.end': '3',
            'chdir.nodrive': '15', 'chdir.nodir': '3', 'chdir.drive': '0', 'chdir.drive.cwd': 'D:\\DDIR',
            'chdir.full': '0', 'chdir.full.cwd': 'C:\\DATA',
            'read.open': '0', 'line0': '3', 'line0.t': 'one', 'line1': '3', 'line1.t': 'two',
            'line2': '9', 'line2.t': 'still two', 'line3': '255', 'line3.t': 'x' * 20, 'line4': '4',
            'line4.t': 'last',
            'stamp.a': '0', 'stamp.a.size': '1234', 'stamp.a.time': str(0x1C426000), 'stamp.dir': '18',
            'stamp.none': '18',
            'missing.open': '2', 'delete.missing': '2', 'attr.old': '0', 'attr.old.value': '32', 'attr.none': '2',
            'wrap.column': '6', 'wrap.row': '3', 'control.column': '3', 'control.row': '5',
            'clear.column': '6', 'offscreen.column': '6', 'offscreen.row': '7', 'columns': '80',
            'scroll.row': '25',
        }
        for k, v in expected.items():
            c_.equal(k, out.get(k), v)
        c_.true('no sixth line (the Ctrl-Z ends the file)', 'line5' not in out)
        # The label first. DOSBox goes on with the files of the root after
        # it (DOS gives the label alone for the set 08h); only the first
        # entry counts here.
        c_.equal('search.label', out.get('search.label', '').split(' ')[0].split('/')[:2], ['PROBEDSK', '08'])
        # A DOSBox folder mount: "." and ".." carry the folder's own time
        # and, as every directory there, the size 4096; the order is the
        # host's. On FreeDOS the folder is a FAT image: directories of 0.
        dirsize = '00001000' if s.name == 'DOSBox' else '00000000'
        entries = out.get('search.all', '').split()
        c_.equal('search.all dots', [e.split('/')[0] + '/' + e.split('/')[1] + '/' + e.split('/')[3] for e in entries[:2]],
                 ['./10/' + dirsize, '../10/' + dirsize])
        c_.equal('search.all', sorted(entries[2:]), [
            'A.TXT/20/%s/000004D2' % dostime, 'B1.TXT/20/%s/00000001' % dostime,
            'BDIR/10/%s/%s' % (dostime, dirsize)])
        c_.equal('search.files', sorted(out.get('search.files', '').split()),
                 ['A.TXT/20/%s/000004D2' % dostime, 'B1.TXT/20/%s/00000001' % dostime])
        c_.equal('search.mask', sorted(out.get('search.mask', '').split()),
                 ['B1.TXT/20/%s/00000001' % dostime, 'BDIR/10/%s/%s' % (dostime, dirsize)])
        text = open(os.path.join(c, 'TEXT.TXT'), 'rb').read()
        c_.equal('written file', text, b'first\r\n   -1234\r\n' + bytes(97 + i % 26 for i in range(300)) + b'\r\n')
        c_.equal('replaced file', open(os.path.join(c, 'OLD.TXT'), 'rb').read(), b'new')
        c_.equal('replace onto a free name', open(os.path.join(c, 'FRESH.TXT'), 'rb').read(), b'new2')
        c_.true('nothing left of the replaces', not any(
            os.path.exists(os.path.join(c, n)) for n in ('OLD.T$0', 'OLD.T~0', 'FRESH.T$0', 'FRESH.T~0')))
        d = r.dumps[-1]
        # The screen: the scroll moved everything up one row.
        c_.equal('wrap', rows(d, 1, 2), [''.join(str(i % 10) for i in range(80))[:80], '01234'])
        c_.equal('control bytes', rows(d, 3, 4), ['YbX', ' Z'])
        c_.equal('colour', d.attrs[4][:7], bytes([0x0E] * 6 + [0x07]))
        c_.equal('cleared to the end', rows(d, 6), ['keep|'])
        c_.equal('clear attribute', d.attrs[5][5:], bytes([0x1E] * 75))
        c_.equal('bottom rows', rows(d, 24, 25), ['bottom', 'last'])
        c_.equal('scrolled-in row attribute', d.attrs[24][4:], bytes([0x20] * 76))
        c_.equal('exit', r.exit_code, 0)
        c_.equal('vectors', r.vectors_kept, True)
    return check


def main(argv):
    if '--list' in argv:
        print('\n'.join(sorted(CASES)))
        return 0
    names = [a for a in argv if not a.startswith('--')]
    if len(names) != 1 or names[0] not in CASES:
        print(__doc__)
        return 2
    name = names[0]
    machine = dosbox
    if '--freedos' in argv:
        import freedos
        machine = freedos
        why = freedos.unavailable() or FREEDOS_CANNOT.get(name)
        if why:
            print('%s: skipped, %s' % (name, why))
            return 77
    elif shutil.which('dosbox') is None:
        print('dosbox is not installed (apt-get install dosbox)')
        return 1
    elif name in DOSBOX_CANNOT:
        print('%s: skipped, %s' % (name, DOSBOX_CANNOT[name]))
        return 77
    workdir = dosbox.new_workdir(name)
    s = machine.Session(workdir, timeout=int(os.environ.get('KESTO_DOS_TIMEOUT', '60')))
    try:
        check = CASES[name](s)
    except Skip as e:
        print('%s: skipped, %s' % (name, e))
        getattr(s, 'cleanup', lambda: None)()
        shutil.rmtree(workdir, ignore_errors=True)
        return 77
    try:
        result = s.run()
    except BaseException:
        getattr(s, 'cleanup', lambda: None)()
        raise
    c = Check()
    if result.returncode == 124:
        c.failures.append('%s did not finish within its time' % s.name)
    if result.killed_waiting:
        c.failures.append('the program waited for a key after the script ended')
    try:
        check(result, c)
    except (IndexError, KeyError, ValueError, OSError) as e:
        c.failures.append('the session did not give what the check reads: %r' % e)
    getattr(s, 'cleanup', lambda: None)()
    for f in c.failures:
        print('%s: %s' % (name, f))
    if c.failures:
        for i, d in enumerate(result.dumps):
            print('  dump %d:\n%s' % (i, d.show()))
        print('session folder: ' + workdir)
        return 1
    if '--keep' in argv:
        print('session folder: ' + workdir)
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    print('%s: as expected' % name)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
