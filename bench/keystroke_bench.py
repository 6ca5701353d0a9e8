#!/usr/bin/env python3
"""Bytes a shell sends to its terminal per key, for kesto and for bash.

Both shells run in a pseudo-terminal of 80x25 and get the same script of
keys, one at a time; after each key the output is read until the terminal
has been quiet for a moment. Prints the bytes per key for each group of
keys and in all. A benchmark, not a test: nothing here passes or fails.

usage: keystroke_bench.py KESTO HOSTCMD
"""
import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

QUIET = 0.08    # seconds without output that end the answer to a key
LIMIT = 3.0     # longest wait for one key

UP, DOWN, LEFT, RIGHT = "\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C"

# (group, keys): the same keys for both shells; keys whose meaning differs
# between them (Escape, Tab, Home) are left out.
SCRIPT = [
    ("type at the end", list("echo one")),
    ("Enter (runs the line)", ["\r"]),
    ("type at the end", list("echo hello world")),
    ("Left", [LEFT] * 6),
    ("type in the middle", list("big ")),
    ("Backspace in the middle", ["\x7f"] * 2),
    ("Right", [RIGHT] * 6),
    ("type at the end", list("s")),
    ("Backspace at the end", ["\x7f"] * 2),
    ("Enter (runs the line)", ["\r"]),
    ("Up (history)", [UP, UP, UP]),
    ("Down (history)", [DOWN]),
    ("Enter (runs the line)", ["\r"]),
]


def spawn(argv, env, cwd):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def child_setup():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                            preexec_fn=child_setup, close_fds=True)
    os.close(slave)
    return proc, master


def read_answer(master):
    """Output until QUIET seconds pass without any; cursor reports answered."""
    data = b""
    deadline = time.time() + LIMIT
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], QUIET)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
        if b"\x1b[6n" in chunk:
            os.write(master, b"\x1b[1;1R")
    return data


def run(name, argv, env, cwd):
    proc, master = spawn(argv, env, cwd)
    read_answer(master)  # banner and first prompt, not counted
    groups = {}
    order = []
    for group, keys in SCRIPT:
        for key in keys:
            os.write(master, key.encode())
            got = len(read_answer(master))
            if group not in groups:
                groups[group] = [0, 0]
                order.append(group)
            groups[group][0] += got
            groups[group][1] += 1
    proc.kill()
    proc.wait()
    os.close(master)
    return name, groups, order


def measure(kesto, hostcmd):
    """[(shell, {group: [bytes, keys]}, groups in order)] for kesto and bash."""
    with tempfile.TemporaryDirectory() as drive:
        os.mkdir(os.path.join(drive, "kesto"))
        for p in (kesto, hostcmd):
            shutil.copy(p, os.path.join(drive, "kesto"))
        env = dict(os.environ, TERM="xterm-256color", KESTO_DRIVES=f"C={drive}|DEMO",
                   COMSPEC="C:\\KESTO\\HOSTCMD")
        results = [run("kesto", [os.path.join(drive, "kesto", "kesto")], env, drive)]
        benv = dict(os.environ, TERM="xterm-256color", PS1="/demo/# ", INPUTRC="/dev/null",
                    HISTFILE="/dev/null", PROMPT_COMMAND="")
        results.append(run("bash", ["bash", "--norc", "--noprofile", "-i"], benv, drive))
    return results


def per_key(results, editing_only=False):
    """{shell: bytes per key} over all keys, or over all but Enter."""
    figures = {}
    for name, groups, order in results:
        chosen = [g for g in order if not (editing_only and g.startswith("Enter"))]
        figures[name] = sum(groups[g][0] for g in chosen) / sum(groups[g][1] for g in chosen)
    return figures


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    kesto, hostcmd = (os.path.abspath(p) for p in sys.argv[1:3])
    results = measure(kesto, hostcmd)

    order = results[0][2]
    width = max(len(g) for g in order) + 2
    print("bytes written per key, 80x25 pseudo-terminal")
    print(f"{'keys':<{width}}{'count':>6}" + "".join(f"{name:>10}" for name, _, _ in results))
    totals = {name: [0, 0] for name, _, _ in results}
    for g in order:
        count = results[0][1][g][1]
        row = f"{g:<{width}}{count:>6}"
        for name, groups, _ in results:
            b, n = groups[g]
            totals[name][0] += b
            totals[name][1] += n
            row += f"{b / n:>10.1f}"
        print(row)
    row = f"{'all keys':<{width}}{totals[results[0][0]][1]:>6}"
    for name, _, _ in results:
        b, n = totals[name]
        row += f"{b / n:>10.2f}"
    print(row)
    editing = [g for g in order if not g.startswith("Enter")]
    row = f"{'all but Enter':<{width}}{sum(results[0][1][g][1] for g in editing):>6}"
    for name, groups, _ in results:
        b = sum(groups[g][0] for g in editing)
        n = sum(groups[g][1] for g in editing)
        row += f"{b / n:>10.2f}"
    print(row)


if __name__ == "__main__":
    main()
