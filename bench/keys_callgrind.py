#!/usr/bin/env python3
"""Instructions per key on the simulated PC, counted by
`valgrind --tool=callgrind`.

The scenario runner plays a generated scenario of N keys and one of no
keys (both end with Ctrl-D, the logout); the difference of the two counts
over N is the cost of one key: the line editor, the prompt, the
interpreter and the simulated console and DOS under them. Two mixes:
typing at the end of the line (a line of 60 characters, then Escape), and
the editing of the keystroke benchmark (cursor keys, typing in the
middle, Backspace, history, Enter running a line).

A benchmark, not a test: nothing here passes or fails.

usage: keys_callgrind.py KESTO_SCENARIO [BLOCKS]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def typing_block():
    return [chr(ord("a") + i % 26) for i in range(60)] + ["{Esc}"]


def editing_block():
    keys = list("echo hello world")
    keys += ["{Left}"] * 6 + list("big ") + ["{BS}"] * 2 + ["{Right}"] * 6 + ["s"] + ["{BS}"] * 2
    keys += ["{Enter}", "{Up}", "{Up}", "{Up}", "{Down}", "{Enter}"]
    return keys


def scenario(keys):
    """A scenario file: the keys (blanks as {Space}), then the logout."""
    lines = []
    for start in range(0, len(keys), 40):
        lines.append("keys " + "".join("{Space}" if k == " " else k for k in keys[start:start + 40]))
    lines += ["keys {CtrlD}", "end", ""]
    return "\n".join(lines)


def instructions(runner, text, folder, name):
    path = os.path.join(folder, name + ".scn")
    with open(path, "w") as f:
        f.write(text)
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", runner, path],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise RuntimeError(f"the scenario {name} did not hold:\n{r.stdout}{r.stderr[-2000:]}")
    m = re.search(r"Collected : (\d+)", r.stderr)
    if not m:
        raise RuntimeError("callgrind gave no count:\n" + r.stderr[-2000:])
    return int(m.group(1))


def measure(runner, blocks=40):
    """{mix: (keys, instructions per key)}."""
    if not shutil.which("valgrind"):
        raise RuntimeError("valgrind is not installed")
    results = {}
    with tempfile.TemporaryDirectory(prefix="kesto-callgrind-") as folder:
        base = instructions(runner, scenario([]), folder, "none")
        for mix, block in (("typing at the end", typing_block), ("editing mix", editing_block)):
            keys = block() * blocks
            total = instructions(runner, scenario(keys), folder, mix.replace(" ", "_"))
            results[mix] = (len(keys), (total - base) / len(keys))
    return results


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    runner = os.path.abspath(sys.argv[1])
    blocks = int(sys.argv[2]) if len(sys.argv) == 3 else 40
    print("instructions per key on the simulated PC (callgrind)")
    for mix, (keys, per_key) in measure(runner, blocks).items():
        print(f"  {mix:<20}{keys:>6} keys {per_key:>10,.0f} per key")


if __name__ == "__main__":
    main()
