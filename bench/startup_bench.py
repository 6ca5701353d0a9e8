#!/usr/bin/env python3
"""kesto's start-up to its first prompt, against bash and against the
bare cost of starting a program, all in one run.

Each program starts in an 80x25 pseudo-terminal (a cursor query is
answered at once); the time runs from the start of the process to its
prompt on the terminal. Four programs take turns:
  - kesto with full tables: 255 history entries, 255 aliases and 255
    colours in the three settings files;
  - kesto with none of the files;
  - bash (`bash --norc --noprofile -i`, the same prompt text);
  - the floor: a static program that only prints the prompt and waits.
The entries are short, so that the history and the aliases fit the
shell's 10,000-byte heap together; after the runs one session checks that
the tables are full (`history` lists 255 entries, `debug` counts 255
aliases). Each figure is the median of the runs; the figures above the
floor are what each shell costs beyond the start of any program.

A benchmark, not a test: nothing here passes or fails.

usage: startup_bench.py KESTO HOSTCMD [RUNS]
"""
import os
import re
import subprocess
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

# The floor: a program that prints the prompt and waits, linked
# statically so that no loader work is in it.
FLOOR_SOURCE = r"""
#include <unistd.h>
int main(void) {
    static const char prompt[] = "\n/bench/# ";
    char c;
    write(1, prompt, sizeof prompt - 1);
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
"""


def build_floor(folder):
    """The floor program, or None when no C compiler can link it
    statically."""
    source = os.path.join(folder, "floor.c")
    program = os.path.join(folder, "floor")
    with open(source, "w") as f:
        f.write(FLOOR_SOURCE)
    for cc in ("cc", "gcc", "clang"):
        try:
            r = subprocess.run([cc, "-O2", "-static", "-o", program, source], capture_output=True)
        except OSError:
            continue
        if r.returncode == 0:
            return program
    return None


def start_time(argv, env, cwd):
    prompt = prompt_of("BENCH")
    p = Pty(argv, env=env, cwd=cwd)
    p.wait_for(prompt)
    took = time.perf_counter() - p.started
    p.close()  # killed: nothing is saved, the files stay as they are
    return took


def measure_all(kesto, hostcmd, runs=41):
    """{"full", "bare", "bash", "floor": median seconds (floor None
    without a compiler), "entries", "aliases", "colours_taken"}."""
    with tempfile.TemporaryDirectory(prefix="kesto-start-bench-") as full_root, \
            tempfile.TemporaryDirectory(prefix="kesto-start-bench-") as bare_root, \
            tempfile.TemporaryDirectory(prefix="kesto-start-bench-") as other:
        full_env = make_drive(full_root, kesto, hostcmd, settings=FULL_SETTINGS)
        bare_env = make_drive(bare_root, kesto, hostcmd)
        bash_env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", PS1="/bench/# ",
                        INPUTRC="/dev/null", HISTFILE="/dev/null", PROMPT_COMMAND="")
        floor = build_floor(other)
        contenders = {
            "full": ([os.path.join(full_root, "kesto", "kesto")], full_env, full_root),
            "bare": ([os.path.join(bare_root, "kesto", "kesto")], bare_env, bare_root),
            "bash": (["bash", "--norc", "--noprofile", "-i"], bash_env, other),
        }
        if floor:
            contenders["floor"] = ([floor], bash_env, other)
        # The drives' folders are read once before the timed runs, as any
        # folder a user starts from has been; taking turns, as in the
        # other benchmarks.
        for argv, env, cwd in contenders.values():
            start_time(argv, env, cwd)
        times = {name: [] for name in contenders}
        for _ in range(runs):
            for name, (argv, env, cwd) in contenders.items():
                times[name].append(start_time(argv, env, cwd))
        entries, aliases, colours_taken = table_counts(*contenders["full"])
    result = {name: median(t) for name, t in times.items()}
    result.setdefault("floor", None)
    result.update(entries=entries, aliases=aliases, colours_taken=colours_taken)
    return result


def measure(kesto, hostcmd, runs=41):
    """(median with full tables, median with no settings files, history
    entries found, aliases found, whether every colour line was taken)."""
    r = measure_all(kesto, hostcmd, runs)
    return r["full"], r["bare"], r["entries"], r["aliases"], r["colours_taken"]


def table_counts(argv, env, cwd):
    """History entries listed by `history` (the line itself among them),
    aliases counted by `debug`."""
    p = Pty(argv, env=env, cwd=cwd)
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


def report(r, runs):
    """The figures as lines of text."""
    def row(label, seconds):
        above = ""
        if r["floor"] is not None and r["floor"] != seconds:
            above = f"   {(seconds - r['floor']) * 1000:6.2f} ms above the floor"
        return f"  {label:<47}{seconds * 1000:7.2f} ms{above}"
    lines = [f"start-up to the first prompt, median of {runs} runs"]
    lines.append(row(f"kesto, {FULL} history entries, aliases, colours", r["full"]))
    lines.append(row("kesto, no settings files", r["bare"]))
    lines.append(row("bash --norc --noprofile -i", r["bash"]))
    if r["floor"] is not None:
        lines.append(row("floor: a static program printing a prompt", r["floor"]))
    else:
        lines.append("  floor: no C compiler links a static program here")
    lines.append(f"  (the full session had {r['entries']} history entries and {r['aliases']} aliases;"
                 f" {'every' if r['colours_taken'] else 'NOT every'} colour line was taken)")
    return lines


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    kesto, hostcmd = (os.path.abspath(p) for p in sys.argv[1:3])
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 41
    print("\n".join(report(measure_all(kesto, hostcmd, runs), runs)))


if __name__ == "__main__":
    main()
