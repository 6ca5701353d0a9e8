#!/usr/bin/env python3
"""ls of 10,000 files: kesto's `ls -1` against GNU `ls -1 --color=always`.

Both write into an 80x25 pseudo-terminal that is drained as fast as the
output comes, and both colour the names (.txt in yellow: `txt=14` in
Kesto.col, `*.txt=01;33` in LS_COLORS). kesto is timed from the Enter that
runs the line to its next prompt; GNU ls from its start to the end of its
output, without a shell in front of it. Two directories: long names with
blanks and mixed case (every one needs a short name of its own), and names
that are valid 8.3 names already. The runs of the two programs take turns,
so that a busy machine slows both alike; each figure is the median. Then
kesto lists again with a file added to the directory just before each
listing, so that nothing it read before holds.

A benchmark, not a test: nothing here passes or fails.

usage: ls_bench.py KESTO HOSTCMD [RUNS]
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_run import Pty, make_drive, median, prompt_of, logout  # noqa: E402

FILES = 10000
DIRECTORIES = [
    # (folder, what the names are like, name of file i)
    ("long", "long mixed-case names", lambda i: f"Report number {i:05d}.txt"),
    ("short", "8.3 names", lambda i: f"f{i:05d}.txt"),
]
# Kept listings need a directory that has not changed for two seconds, as
# a directory one lists has mostly not.
SETTLE_SECONDS = 3


def make_files(folder, name):
    os.makedirs(folder)
    for i in range(FILES):
        with open(os.path.join(folder, name(i)), "w"):
            pass


def time_gnu_ls(folder):
    env = dict(os.environ, TERM="xterm-256color", LS_COLORS="*.txt=01;33", LC_ALL="C.UTF-8")
    p = Pty(["ls", "-1", "--color=always", folder], env=env)
    p.drain_to_end()
    p.proc.wait()
    took = time.perf_counter() - p.started
    size = len(p.out)
    p.close()
    return took, size


class KestoLs:
    """One kesto in the directory, running `ls -1` again and again."""

    def __init__(self, program, env, cwd, prompt):
        self.prompt = prompt
        self.pty = Pty([program], env=env, cwd=cwd)
        self.at = self.pty.wait_for(prompt)

    def run(self):
        self.pty.send("ls -1")
        self.pty.settle(0.05)
        start = len(self.pty.out)
        began = time.perf_counter()
        self.pty.send("\r")
        self.at = self.pty.wait_for(self.prompt, start, timeout=120)
        return time.perf_counter() - began, self.at - start

    def close(self):
        logout(self.pty)
        self.pty.close()


def measure(kesto, hostcmd, runs=7):
    """Rows of (directory, kesto first listing, kesto median, GNU ls median,
    bytes written by kesto, bytes written by GNU ls, kesto median with a
    file added just before), times in seconds."""
    results = []
    with tempfile.TemporaryDirectory(prefix="kesto-ls-bench-") as root:
        env = make_drive(root, kesto, hostcmd, settings={"Kesto.col": ["txt=14"]})
        for folder, _, name in DIRECTORIES:
            make_files(os.path.join(root, folder), name)
        # The new files written out first: the disk's writing them back
        # in the background would slow the runs that follow.
        os.sync()
        time.sleep(SETTLE_SECONDS)
        for folder, what, _ in DIRECTORIES:
            path = os.path.join(root, folder)
            shell = KestoLs(os.path.join(root, "kesto", "kesto"), env, path, prompt_of("BENCH", folder))
            first, kesto_bytes = shell.run()
            kesto_times, gnu_times = [], []
            gnu_bytes = 0
            for _ in range(runs):
                t, _ = shell.run()
                kesto_times.append(t)
                t, gnu_bytes = time_gnu_ls(path)
                gnu_times.append(t)
            added_times = []
            for n in range(runs):
                open(os.path.join(path, f"added {n}"), "w").close()
                t, _ = shell.run()
                added_times.append(t)
            shell.close()
            results.append((what, first, median(kesto_times), median(gnu_times), kesto_bytes, gnu_bytes,
                            median(added_times)))
    return results


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    kesto, hostcmd = (os.path.abspath(p) for p in sys.argv[1:3])
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 7
    print(f"ls of {FILES:,} files into an 80x25 pseudo-terminal, median of {runs} runs")
    print(f"{'directory':<24}{'kesto first':>12}{'kesto':>10}{'GNU ls':>10}{'kesto bytes':>13}{'GNU bytes':>11}"
          f"{'kesto, a file added':>21}")
    for what, first, k, g, kb, gb, added in measure(kesto, hostcmd, runs):
        print(f"{what:<24}{first * 1000:>9.1f} ms{k * 1000:>7.1f} ms{g * 1000:>7.1f} ms{kb:>13,}{gb:>11,}"
              f"{added * 1000:>18.1f} ms")


if __name__ == "__main__":
    main()
