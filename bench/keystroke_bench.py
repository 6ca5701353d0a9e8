#!/usr/bin/env python3
"""Bytes a shell sends to its terminal per key, for kesto and for bash.

Both shells run in a pseudo-terminal of 80x25 and get the same script of
keys, one at a time; after each key the output is read until the terminal
has been quiet for a moment. Prints the bytes per key for each group of
keys, for the first 65 keys and in all, and the group where kesto sends
most against bash. A benchmark, not a test: nothing here passes or fails.

usage: keystroke_bench.py [--show] KESTO HOSTCMD
  --show  prints every key and the bytes each shell sent for it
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
BACKSPACE = "\x7f"
# Clearing the line: Escape in kesto; bash takes Escape as the start of a
# sequence, so it gets Ctrl-U at the end of the line.
CLEAR = {"kesto": "\x1b", "bash": "\x15"}

LINE = "echo 0123456789abcdefghijklmnopqrstuvw"  # 38 characters
LONG = "echo " + "".join(f"{i:02d}-" for i in range(33))  # 104: wraps at 80

# (group, keys): a key is a string, the same for both shells, or
# {shell: string}. The first part is the script of 65 keys: typing at the
# end, Left, inserting in the middle, Backspace in the middle, Right and
# clearing the line; then the other kinds of keys.
SCRIPT = [
    ("type at the end", list(LINE)),
    ("Left", [LEFT] * 10),
    ("type in the middle", list("XYZ")),
    ("Backspace in the middle", [BACKSPACE] * 3),
    ("Right", [RIGHT] * 10),
    ("clear the line", [CLEAR]),
    ("type at the end", list("echo one")),
    ("Backspace at the end", [BACKSPACE] * 2),
    ("type at the end", list("ne")),
    ("Enter: run, prompt again", ["\r"]),
    ("type at the end", list("echo two")),
    ("Enter: run, prompt again", ["\r"]),
    ("Up, Down (history)", [UP, UP, UP, DOWN, DOWN]),
    ("clear the line", [CLEAR]),
    ("type across the right edge", list(LONG)),
    ("Left in a wrapped line", [LEFT] * 40),
    ("type in a wrapped line", list("ab")),
    ("Backspace in a wrapped line", [BACKSPACE] * 2),
    ("Right in a wrapped line", [RIGHT] * 40),
    ("Enter: run, prompt again", ["\r"]),
]
FIRST_SCRIPT = 65  # keys of the first part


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


def run(name, argv, env, cwd, show=False):
    proc, master = spawn(argv, env, cwd)
    read_answer(master)  # banner and first prompt, not counted
    groups = {}
    order = []
    typed = 0
    script_bytes = 0
    for group, keys in SCRIPT:
        for key in keys:
            if isinstance(key, dict):
                key = key[name]
            os.write(master, key.encode())
            answer = read_answer(master)
            got = len(answer)
            if show:
                print(f"{name:6} {group:30} {key!r:10} {got:4} {answer!r}")
            typed += 1
            if typed <= FIRST_SCRIPT:
                script_bytes += got
            if group not in groups:
                groups[group] = [0, 0]
                order.append(group)
            groups[group][0] += got
            groups[group][1] += 1
    proc.kill()
    proc.wait()
    os.close(master)
    groups[FIRST] = [script_bytes, FIRST_SCRIPT]
    return name, groups, order


FIRST = "the script of 65 keys"


def measure(kesto, hostcmd, show=False):
    """[(shell, {group: [bytes, keys]}, groups in order)] for kesto and bash."""
    with tempfile.TemporaryDirectory() as drive:
        os.mkdir(os.path.join(drive, "kesto"))
        for p in (kesto, hostcmd):
            shutil.copy(p, os.path.join(drive, "kesto"))
        env = dict(os.environ, TERM="xterm-256color", KESTO_DRIVES=f"C={drive}|DEMO",
                   COMSPEC="C:\\KESTO\\HOSTCMD")
        results = [run("kesto", [os.path.join(drive, "kesto", "kesto")], env, drive, show)]
        benv = dict(os.environ, TERM="xterm-256color", PS1="/demo/# ", INPUTRC="/dev/null",
                    HISTFILE="/dev/null", PROMPT_COMMAND="")
        results.append(run("bash", ["bash", "--norc", "--noprofile", "-i"], benv, drive, show))
    return results


def per_key(results, editing_only=False):
    """{shell: bytes per key} over all keys, or over all but Enter."""
    figures = {}
    for name, groups, order in results:
        chosen = [g for g in order if not (editing_only and g.startswith("Enter"))]
        figures[name] = sum(groups[g][0] for g in chosen) / sum(groups[g][1] for g in chosen)
    return figures


def worst_group(results):
    """The group where kesto sends most against bash: (group, kesto, bash)
    in bytes per key."""
    kesto, bash = results[0][1], results[1][1]
    worst = None
    for g in results[0][2] + [FIRST]:
        k, b = kesto[g][0] / kesto[g][1], bash[g][0] / bash[g][1]
        if worst is None or k - b > worst[1] - worst[2]:
            worst = (g, k, b)
    return worst


def table(results):
    """The groups side by side, as lines of text."""
    order = results[0][2]
    width = max(len(g) for g in order + [FIRST]) + 2
    lines = ["bytes written per key, 80x25 pseudo-terminal",
             f"{'keys':<{width}}{'count':>6}" + "".join(f"{name:>10}" for name, _, _ in results)]
    for g in order + [FIRST, "all keys", "all but Enter"]:
        if g == FIRST:
            chosen = [FIRST]
        elif g == "all keys":
            chosen = order
        elif g == "all but Enter":
            chosen = [o for o in order if not o.startswith("Enter")]
        else:
            chosen = [g]
        count = sum(results[0][1][c][1] for c in chosen)
        row = f"{g:<{width}}{count:>6}"
        for _, groups, _ in results:
            row += f"{sum(groups[c][0] for c in chosen) / count:>10.2f}"
        lines.append(row)
    return lines


def main():
    args = sys.argv[1:]
    show = "--show" in args
    args = [a for a in args if a != "--show"]
    if len(args) != 2:
        sys.exit(__doc__)
    kesto, hostcmd = (os.path.abspath(p) for p in args)
    results = measure(kesto, hostcmd, show)
    print("\n".join(table(results)))
    g, k, b = worst_group(results)
    print(f"most against bash: {g}, kesto {k:.2f}, bash {b:.2f}")


if __name__ == "__main__":
    main()
