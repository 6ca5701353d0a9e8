"""Runs DOS sessions in headless DOSBox for the tests of KESTO.COM.

The session's description is dos_session.py's; here the harness folder is
mounted as drive Y:, folders with `mount`, images with `imgmount`, and the
start-up lines go into the autoexec, which ends with `exit`. DOSBox runs
with the dummy SDL drivers, so several sessions can run side by side.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dos_session import *  # noqa: E402,F401,F403
from dos_session import Session as _Session, Result, read_dump  # noqa: E402

HARNESS_DRIVE = 'Y'


class Session(_Session):
    """One DOSBox run."""

    y = HARNESS_DRIVE + ':\\'
    name = 'DOSBox'
    label_hook = True    # its FAT driver answers no label search

    def __init__(self, workdir, timeout=60):
        super().__init__(workdir, timeout)
        self.machine = 'svga_s3'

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
            '[dos]', 'xms=%s' % str(self.xms).lower(), 'ems=%s' % str(self.ems).lower(), 'umb=true',
            'keyboardlayout=auto',
            '[ipx]', 'ipx=false',
            '[autoexec]', '@echo off',
        ]
        lines.append('mount %s "%s" > nul' % (HARNESS_DRIVE.lower(), self.harness))
        for letter, (folder, label) in sorted(self.drives.items()):
            mount = 'mount %s "%s"' % (letter.lower(), folder)
            if label is not None:
                mount += ' -label %s' % label
            lines.append(mount + ' > nul')
        for letter, path in sorted(self.images.items()):
            lines.append('imgmount %s "%s" -t floppy > nul' % (letter.lower(), path))
        lines += self.commands
        lines.append('exit')
        return '\r\n'.join(lines) + '\r\n'

    def run(self):
        conf = os.path.join(self.workdir, 'dosbox.conf')
        with open(conf, 'w', encoding='cp437') as f:
            f.write(self.conf_text())
        env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy', TZ=self.tz)
        # DOSBox reads and writes ~/.dosbox: a home of its own keeps runs apart.
        env['HOME'] = self.workdir
        result = Result()
        log = open(os.path.join(self.workdir, 'dosbox.log'), 'wb')
        proc = subprocess.Popen(['dosbox', '-conf', conf], stdout=log, stderr=subprocess.STDOUT,
                                env=env, cwd=self.workdir)
        deadline = time.monotonic() + self.timeout
        seen = 0
        while proc.poll() is None:
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                result.returncode = 124
                break
            names = self._dump_names()
            if len(names) > seen:
                last = read_dump(os.path.join(self.harness, names[-1]))
                if last is not None:
                    seen = len(names)
                    if last.waiting:
                        result.killed_waiting = True
                        time.sleep(0.1)  # let the files the program wrote reach the disk
                        proc.kill()
                        proc.wait()
                        break
            time.sleep(0.02)
        if result.returncode is None:
            result.returncode = proc.returncode
        log.close()
        result.log = open(os.path.join(self.workdir, 'dosbox.log'), 'rb').read().decode('latin-1')
        return self.collect(result)

