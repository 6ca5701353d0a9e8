"""A program in a pseudo-terminal whose output is drained as fast as it
comes, for the timing benchmarks: what a terminal emulator does, without
the drawing."""
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import termios
import time

CURSOR_QUERY = b"\x1b[6n"


class Pty:
    """One program on the slave side of a fresh pseudo-terminal.

    Every byte the program writes is read and kept in `out`; a cursor
    position query is answered with the place given (1-based), as a
    terminal would.
    """

    def __init__(self, argv, env=None, cwd=None, size=(80, 25), cursor=(1, 1)):
        self.master, slave = os.openpty()
        cols, rows = size
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.cursor = cursor

        def child_setup():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.started = time.perf_counter()
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                                     preexec_fn=child_setup, close_fds=True)
        os.close(slave)
        self.out = bytearray()
        self.eof = False

    def send(self, data):
        os.write(self.master, data if isinstance(data, bytes) else data.encode())

    def _pump(self, timeout):
        """Reads what is there (waiting up to `timeout` seconds); False at
        the end of the output."""
        if self.eof:
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 1 << 16)
        except OSError:  # EIO: the slave side is closed
            chunk = b""
        if not chunk:
            self.eof = True
            return False
        start = max(0, len(self.out) - len(CURSOR_QUERY) + 1)
        self.out += chunk
        asked = self.out.count(CURSOR_QUERY, start)
        for _ in range(asked):
            col, row = self.cursor
            os.write(self.master, f"\x1b[{row};{col}R".encode())
        return True

    def wait_for(self, marker, since=0, timeout=30.0):
        """Reads until `marker` shows in the output after offset `since`;
        the offset just past it. Raises TimeoutError with the tail of the
        output when it does not come."""
        deadline = time.perf_counter() + timeout
        while True:
            at = self.out.find(marker, since)
            if at >= 0:
                return at + len(marker)
            left = deadline - time.perf_counter()
            if left <= 0 or not self._pump(min(left, 0.5)):
                if self.out.find(marker, since) >= 0:
                    continue
                tail = bytes(self.out[-400:])
                raise TimeoutError(f"{marker!r} did not come; the output ends {tail!r}")

    def drain_to_end(self, timeout=60.0):
        """Reads until the program has closed the terminal."""
        deadline = time.perf_counter() + timeout
        while self._pump(max(0.0, min(0.5, deadline - time.perf_counter()))):
            if time.perf_counter() > deadline:
                raise TimeoutError("the program did not end")

    def settle(self, quiet=0.05):
        """Reads until nothing has come for `quiet` seconds."""
        while True:
            before = len(self.out)
            self._pump(quiet)
            if len(self.out) == before or self.eof:
                return

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        os.close(self.master)


def median(values):
    s = sorted(values)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


CRLF = "\r\n"


def make_drive(root, kesto, hostcmd, label="BENCH", settings=None):
    """A drive for kesto in the folder `root`: the two programs in
    root/kesto with the settings files {"Kesto.col": [lines]} beside them
    (CR LF line ends, as the shell reads them). The environment that maps
    it as C: with its label, for a Pty."""
    home = os.path.join(root, "kesto")
    os.makedirs(home, exist_ok=True)
    for p in (kesto, hostcmd):
        shutil.copy(p, home)
    for name, lines in (settings or {}).items():
        with open(os.path.join(home, name), "w", newline="") as f:
            f.write("".join(line + CRLF for line in lines))
    return dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8",
                KESTO_DRIVES=f"C={root}|{label}", COMSPEC="C:\\KESTO\\HOSTCMD")


def prompt_of(label, *parts):
    """The prompt's text as the terminal gets it: "/bench/big/#"."""
    return ("/" + "/".join([label.lower()] + [p.lower() for p in parts]) + "/#").encode()


def logout(pty):
    """Ctrl-D at an empty line, and the end of the output."""
    pty.send("\x1b")
    pty.settle(0.1)
    pty.send("\x04")
    pty.drain_to_end()
