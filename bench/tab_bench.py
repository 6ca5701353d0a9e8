#!/usr/bin/env python3
"""Tab in a directory of 10,000 entries: the time from the Tab key to
kesto's answer (the completed line and the bell, sent in one piece once
the completion is done).

The directory holds 9,990 files "Report number N.txt" and 10 files
"Zoology notes N.txt", all long names with short names of their own. Two
prefixes: "re", which 9,990 entries share (their common beginning is
RE, so the line stays), and "zoo", which 10 share (the line becomes
ZOOLO). Between two Tabs a key is typed and taken back, so that each Tab
is a first Tab and completes quietly. The same with a file made and
removed, or a file added, right before each Tab. Then one Tab in each of
ten more such directories, none of them read before (`type \other1\re`):
the first Tab in a directory that is not the current one, so that kesto
cannot have read it ahead. A second Tab right after the first
lists every candidate; that is timed too, up to the prompt drawn again
below the listing.

A benchmark, not a test: nothing here passes or fails.

usage: tab_bench.py KESTO HOSTCMD [TABS]
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_run import Pty, make_drive, median, prompt_of, logout  # noqa: E402

ENTRIES = 10000
FEW = 10
ELSEWHERE = 5  # directories per prefix for the first Tab in a directory not read before
SETTLE_SECONDS = 3  # see ls_bench.py: a directory that has not just changed
BELL = b"\x07"


def make_directory(folder):
    os.makedirs(folder)
    for i in range(ENTRIES - FEW):
        open(os.path.join(folder, f"Report number {i:05d}.txt"), "w").close()
    for i in range(FEW):
        open(os.path.join(folder, f"Zoology notes {i}.txt"), "w").close()


def touch(folder, added):
    """Changes the directory: what kesto read of it before no longer holds.
    With `added` a new name stays (the names differ from the last reading),
    else a file is made and removed again (the same names)."""
    if added:
        open(os.path.join(folder, f"added {added}"), "w").close()
        return
    extra = os.path.join(folder, "just changed")
    open(extra, "w").close()
    os.unlink(extra)


def timed_tab(pty, until=BELL, timeout=60):
    """Seconds from a Tab to `until` in kesto's answer."""
    start = len(pty.out)
    began = time.perf_counter()
    pty.send("\t")
    pty.wait_for(until, start, timeout=timeout)
    return time.perf_counter() - began


def first_tabs(pty, words):
    """The median time of one Tab after each word, each in a directory
    read neither before nor ahead."""
    times = []
    for word in words:
        pty.send("type " + word)
        pty.settle(0.05)
        times.append(timed_tab(pty))
        pty.settle(0.02)
        pty.send("\x1b")
        pty.settle(0.1)
    return median(times)


def tab_times(pty, typed, tabs, changing=None, adding=False):
    """The first Tab after typing, and the median of the Tabs after it.
    With `changing` (the folder), the folder changes right before each Tab:
    a file made and removed, or with `adding` a file added."""
    pty.send(typed)
    pty.settle(0.05)
    times = []
    for n in range(tabs + 1):
        if changing:
            touch(changing, f"{typed} {n}" if adding else None)
        times.append(timed_tab(pty))
        pty.settle(0.02)
        # Another key in between: the next Tab is a first Tab again.
        pty.send("x")
        pty.settle(0.02)
        pty.send("\x7f")
        pty.settle(0.02)
    pty.send("\x1b")
    pty.settle(0.1)
    return times[0], median(times[1:])


def listing_time(pty, typed, prompt, runs):
    """Tab Tab: the listing of every candidate and the prompt again."""
    pty.send(typed)
    pty.settle(0.05)
    start = len(pty.out)
    pty.send("\t")
    pty.wait_for(BELL, start, timeout=60)
    pty.settle(0.05)
    times = []
    for _ in range(runs):
        times.append(timed_tab(pty, prompt, timeout=120))
        pty.settle(0.05)
    pty.send("\x1b")
    pty.settle(0.1)
    return median(times)


def measure(kesto, hostcmd, tabs=21):
    """(prefix shared by all but ten, first Tab, median Tab), the same for
    the prefix of ten, and the median time of a listing of 9,990."""
    with tempfile.TemporaryDirectory(prefix="kesto-tab-bench-") as root:
        env = make_drive(root, kesto, hostcmd, settings={"Kesto.col": ["txt=14"]})
        folder = os.path.join(root, "big")
        make_directory(folder)
        for i in range(2 * ELSEWHERE):
            make_directory(os.path.join(root, f"other{i}"))
        # The new files written out first: the disk's writing them back
        # in the background would slow the runs that follow.
        os.sync()
        time.sleep(SETTLE_SECONDS)
        prompt = prompt_of("BENCH", "big")
        pty = Pty([os.path.join(root, "kesto", "kesto")], env=env, cwd=folder)
        pty.wait_for(prompt)
        many = tab_times(pty, "type re", tabs)
        few = tab_times(pty, "type zoo", tabs)
        many_changed = tab_times(pty, "type re", tabs, folder)
        few_changed = tab_times(pty, "type zoo", tabs, folder)
        many_added = tab_times(pty, "type re", tabs, folder, adding=True)
        few_added = tab_times(pty, "type zoo", tabs, folder, adding=True)
        many_elsewhere = first_tabs(pty, [f"\\other{i}\\re" for i in range(ELSEWHERE)])
        few_elsewhere = first_tabs(pty, [f"\\other{i}\\zoo" for i in range(ELSEWHERE, 2 * ELSEWHERE)])
        listing = listing_time(pty, "type re", prompt, 5)
        logout(pty)
        pty.close()
    return many, few, many_changed, few_changed, many_added, few_added, many_elsewhere, few_elsewhere, listing


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    kesto, hostcmd = (os.path.abspath(p) for p in sys.argv[1:3])
    tabs = int(sys.argv[3]) if len(sys.argv) == 4 else 21
    many, few, many_changed, few_changed, many_added, few_added, many_elsewhere, few_elsewhere, listing = \
        measure(kesto, hostcmd, tabs)
    print(f"Tab in a directory of {ENTRIES:,} entries, median of {tabs} Tabs after the first")
    print(f"{'prefix':<48}{'first Tab':>12}{'Tab':>10}")
    rows = [
        ("re (9,990 candidates)", many),
        ("zoo (10 candidates)", few),
        ("re, a file made and removed just before", many_changed),
        ("zoo, a file made and removed just before", few_changed),
        ("re, a file added just before", many_added),
        ("zoo, a file added just before", few_added),
    ]
    for label, (first, later) in rows:
        print(f"{label:<48}{first * 1000:>9.1f} ms{later * 1000:>7.1f} ms")
    print(f"{'re, in a directory not read before':<48}{many_elsewhere * 1000:>9.1f} ms")
    print(f"{'zoo, in a directory not read before':<48}{few_elsewhere * 1000:>9.1f} ms")
    print(f"{'second Tab: listing 9,990 candidates':<48}{'':>12}{listing * 1000:>7.1f} ms")


if __name__ == "__main__":
    main()
