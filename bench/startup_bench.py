#!/usr/bin/env python3
"""kesto's start-up to its first prompt, with full tables: 255 history
entries, 255 aliases and 255 colours in the three settings files, and for
comparison with none of the files.

kesto starts in an 80x25 pseudo-terminal (its cursor query is answered at
once); the time runs from the start of the process to the prompt on the
terminal. The entries are short, so that the history and the aliases fit
the shell's 10,000-byte heap together; after the runs one session checks
that the tables are full (`history` lists 255 entries, `debug` counts 255
aliases). Each figure is the median of the runs.

A benchmark, not a test: nothing here passes or fails.

usage: startup_bench.py KESTO HOSTCMD [RUNS]
"""
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_run import Pty, make_drive, median, prompt_of, logout  # noqa: E402

FULL = 255

FULL_SETTINGS = {
    "Kesto.hst": [f"c{i}" for i in range(1, FULL + 1)],
    "Kesto.als": [f"a{i}=ls" for i in range(1, FULL + 1)],
    "Kesto.col": [f"{i:03d}={i % 15 + 1}" for i in range(1, FULL + 1)],
}


def start_times(program, env, cwd, runs):
    prompt = prompt_of("BENCH")
    times = []
    for _ in range(runs):
        p = Pty([program], env=env, cwd=cwd)
        p.wait_for(prompt)
        times.append(time.perf_counter() - p.started)
        p.close()  # killed: nothing is saved, the files stay as they are
    return median(times)


def measure(kesto, hostcmd, runs=15):
    """(median with full tables, median with no settings files, history
    entries found, aliases found, whether every colour line was taken)."""
    with tempfile.TemporaryDirectory(prefix="kesto-start-bench-") as full_root, \
            tempfile.TemporaryDirectory(prefix="kesto-start-bench-") as bare_root:
        full_env = make_drive(full_root, kesto, hostcmd, settings=FULL_SETTINGS)
        bare_env = make_drive(bare_root, kesto, hostcmd)
        full_program = os.path.join(full_root, "kesto", "kesto")
        bare_program = os.path.join(bare_root, "kesto", "kesto")
        full_times, bare_times = [], []
        for _ in range(runs):  # taking turns, as in the other benchmarks
            full_times.append(start_times(full_program, full_env, full_root, 1))
            bare_times.append(start_times(bare_program, bare_env, bare_root, 1))
        entries, aliases, colours_taken = table_counts(full_program, full_env, full_root)
    return median(full_times), median(bare_times), entries, aliases, colours_taken


def table_counts(program, env, cwd):
    """History entries listed by `history` (the line itself among them),
    aliases counted by `debug`."""
    p = Pty([program], env=env, cwd=cwd)
    prompt = prompt_of("BENCH")
    at = p.wait_for(prompt)
    colours_complained = b"LoadColors" in p.out
    start = len(p.out)
    p.send("history\r")
    at = p.wait_for(prompt, start)
    history = p.out[start:at].decode("utf-8", "replace")
    start = len(p.out)
    p.send("debug\r")
    at = p.wait_for(prompt, start)
    debug = p.out[start:at].decode("utf-8", "replace")
    logout(p)
    p.close()
    numbers = [int(n) for n in re.findall(r"(?m)^ *(\d+) \S", history.replace("\r", ""))]
    entries = max(numbers) if numbers else 0
    m = re.search(r"Aliases: *(\d+)", debug)
    return entries, int(m.group(1)) if m else None, not colours_complained


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    kesto, hostcmd = (os.path.abspath(p) for p in sys.argv[1:3])
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 15
    full, bare, entries, aliases, colours_taken = measure(kesto, hostcmd, runs)
    print(f"start-up to the first prompt, median of {runs} runs")
    print(f"  {FULL} history entries, {FULL} aliases, {FULL} colours  {full * 1000:7.1f} ms")
    print(f"  no settings files                              {bare * 1000:7.1f} ms")
    print(f"  (the full session had {entries} history entries and {aliases} aliases;"
          f" {'every' if colours_taken else 'NOT every'} colour line was taken)")


if __name__ == "__main__":
    main()
