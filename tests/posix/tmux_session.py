"""kesto in a tmux pane: a fresh drive, a fresh tmux server, keys typed
and the pane read back, with its colours."""
import os
import re
import shutil
import subprocess
import tempfile
import time


class Session:
    """One run of kesto in an 80x25 pane.

    files: {"c/games/a.txt": "text"} below the session's directory; "c"
    and "d" are the drives. The kesto and hostcmd binaries are copied to
    c/kesto, beside the settings files, as in the demo. file_limit: the
    largest file kesto may write, in bytes. program: another kesto to run
    (a second session of the same installation). unlisted: folders that
    kesto may enter but not read (as root, kesto then runs as nobody, since
    root reads every folder). wrap: shell commands run just before kesto in
    the same shell (a trap, a ulimit). job_control: the pane runs an
    interactive bash, which starts the run as a job. env: a value of None
    unsets the variable. user: the uid (and gid) kesto runs as.
    """

    def __init__(self, kesto, hostcmd, files=None, drives="C={c}|DEMO;D={d}|BACKUP",
                 cwd="c", env=None, size=(80, 25), file_limit=None, program=None, unlisted=(),
                 wrap="", job_control=False, user=None):
        self.dir = tempfile.mkdtemp(prefix="kesto-tmux-")
        for d in ("c/kesto", "d"):
            os.makedirs(os.path.join(self.dir, d), exist_ok=True)
        for path, content in (files or {}).items():
            full = os.path.join(self.dir, path)
            if path.endswith("/"):
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            mode = "wb" if isinstance(content, bytes) else "w"
            with open(full, mode) as f:
                f.write(content)
        for b in (kesto, hostcmd):
            shutil.copy(b, os.path.join(self.dir, "c", "kesto"))
        run_as = ""
        if unlisted and os.geteuid() == 0:
            nobody = 65534
            for top, dirs, names in os.walk(self.dir):
                os.chown(top, nobody, nobody)
                for n in names:
                    os.chown(os.path.join(top, n), nobody, nobody)
            os.chmod(self.dir, 0o755)
            for folder in unlisted:
                os.chown(os.path.join(self.dir, folder), 0, 0)
                os.chmod(os.path.join(self.dir, folder), 0o711)
            run_as = f"setpriv --reuid={nobody} --regid={nobody} --clear-groups "
        else:
            for folder in unlisted:
                os.chmod(os.path.join(self.dir, folder), 0o311)
        if user is not None:
            run_as = f"setpriv --reuid={user} --regid={user} --clear-groups "
        self.c = os.path.join(self.dir, "c")
        self.d = os.path.join(self.dir, "d")
        drive_map = drives.format(c=self.c, d=self.d)
        variables = {"KESTO_DRIVES": drive_map, "COMSPEC": "C:\\KESTO\\HOSTCMD", "LANG": "C.UTF-8"}
        variables.update(env or {})
        exports = "".join(f"unset {k}\n" if v is None else f"export {k}='{v}'\n" for k, v in variables.items())
        limit = f"prlimit --fsize={file_limit} " if file_limit is not None else ""
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w") as f:
            f.write(f"""stty -g > '{self.dir}/stty.before'
grep SigIgn /proc/self/status > '{self.dir}/ignored.before'
{exports}cd '{os.path.join(self.dir, cwd)}'
{wrap}{limit}{run_as}'{program or self.c + "/kesto/kesto"}'
echo "[exit $?]"
stty -g > '{self.dir}/stty.after'
exec sleep 600
""")
        self.socket = os.path.join(self.dir, "tmux.sock")
        cols, rows = size
        if job_control:
            with open(os.path.join(self.dir, "bashrc"), "w") as f:
                f.write("PS1='$ '\n")
            self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-s", "k",
                      f"bash --noprofile --rcfile '{self.dir}/bashrc' -i")
            self.tmux("set-option", "-t", "k", "status", "off")
            self.wait_for("$")
            self.type(f"clear; sh '{script}'")
            self.press("Enter")
        else:
            self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-s", "k", f"sh '{script}'")
            self.tmux("set-option", "-t", "k", "status", "off")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                              check=True, capture_output=True, text=True).stdout

    def type(self, text):
        """Literal text, as typed."""
        self.tmux("send-keys", "-t", "k", "-l", text)

    def press(self, *keys):
        """tmux key names: Enter, Up, BSpace, Escape, C-c, Tab... Escape is
        followed by a pause, as a person's is: Escape with a key right
        after it is Alt with that key."""
        for i, key in enumerate(keys):
            if key == "Escape":
                if i:
                    self.tmux("send-keys", "-t", "k", *keys[:i])
                self.tmux("send-keys", "-t", "k", "Escape")
                time.sleep(0.1)
                if i + 1 < len(keys):
                    self.press(*keys[i + 1:])
                return
        self.tmux("send-keys", "-t", "k", *keys)

    def line(self, text):
        self.type(text)
        self.press("Enter")

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", "k")
        return [r.rstrip() for r in out.split("\n")]

    def text(self):
        return "\n".join(self.rows())

    def coloured_rows(self):
        out = self.tmux("capture-pane", "-p", "-e", "-t", "k")
        return out.split("\n")

    def cursor(self):
        x, y = self.tmux("display-message", "-p", "-t", "k", "#{cursor_x},#{cursor_y}").strip().split(",")
        return int(x), int(y)

    def wait_for(self, what, timeout=8.0):
        """Waits until the pane holds the text (or the function of the
        rows says yes); the rows on success, an AssertionError otherwise."""
        if isinstance(what, str):
            what = what.rstrip()  # the pane gives rows without trailing blanks
        deadline = time.time() + timeout
        while True:
            rows = self.rows()
            ok = what(rows) if callable(what) else what in "\n".join(rows)
            if ok:
                return rows
            if time.time() > deadline:
                raise AssertionError(f"waited for {what!r}; the pane shows:\n" + "\n".join(rows))
            time.sleep(0.05)

    def run(self, line, timeout=8.0):
        """Types the line and Enter and waits for the next prompt: the rows
        between the line and that prompt, and the prompt."""
        shown = display_form(line).rstrip()
        self.line(line)
        result = []

        def done(rows):
            # The last row with the line on it: a session types no line
            # twice in a row.
            typed = [i for i, r in enumerate(rows) if r.endswith("# " + shown) or (not shown and PROMPT.match(r))]
            if not typed:
                return False
            i = typed[-1]
            for j in range(i + 1, len(rows)):
                if PROMPT.match(rows[j]):
                    out = rows[i + 1:j]
                    if out and out[-1] == "":
                        out.pop()  # the empty row the prompt begins with
                    result[:] = [out, rows[j]]
                    return True
            return False

        self.wait_for(done, timeout)
        return result[0], result[1]

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", "k", "#{pane_pid}").strip())

    def kesto_pid(self, timeout=5.0):
        """kesto below the pane's process."""
        pane = self.pane_pid()
        deadline = time.time() + timeout
        while time.time() < deadline:
            parents, names = {}, {}
            for name in os.listdir("/proc"):
                if not name.isdigit():
                    continue
                try:
                    with open(f"/proc/{name}/stat") as f:
                        stat = f.read()
                except OSError:
                    continue
                names[int(name)] = stat[stat.index("(") + 1:stat.rindex(")")]
                parents[int(name)] = int(stat[stat.rindex(")") + 2:].split()[1])
            for pid, comm in names.items():
                up = parents.get(pid)
                while comm == "kesto" and up and up != pane:
                    up = parents.get(up)
                if comm == "kesto" and up == pane:
                    return pid
            time.sleep(0.05)
        raise AssertionError("kesto is not running")

    def exit_code(self, timeout=8.0):
        rows = self.wait_for(lambda rows: any(r.startswith("[exit ") for r in rows), timeout)
        for r in rows:
            m = re.match(r"\[exit (\d+)\]", r)
            if m:
                return int(m.group(1))

    def terminal_modes(self):
        """The stty settings before kesto and after it ended."""
        after = os.path.join(self.dir, "stty.after")
        deadline = time.time() + 5
        while not os.path.exists(after) or os.path.getsize(after) == 0:
            if time.time() > deadline:
                raise AssertionError("the run did not end")
            time.sleep(0.05)
        with open(os.path.join(self.dir, "stty.before")) as f:
            before = f.read().strip()
        with open(after) as f:
            return before, f.read().strip()

    def tty(self):
        """The pane's terminal device."""
        return self.tmux("display-message", "-p", "-t", "k", "#{pane_tty}").strip()

    def path(self, relative):
        return os.path.join(self.dir, relative)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        for top, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(top, d), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)


PROMPT = re.compile(r"^\S*#$")


def display_form(line):
    """The line as the editor draws it: "\\" as "/", A to Z in lower case."""
    return "".join("/" if c == "\\" else c.lower() if "A" <= c <= "Z" else c for c in line)


def sgr_runs(coloured_row):
    """The row as (SGR parameters in force, text) pieces."""
    runs = []
    sgr = ""
    for piece in re.split(r"(\x1b\[[0-9;]*m)", coloured_row):
        if piece.startswith("\x1b["):
            sgr = piece[2:-1]
        elif piece:
            runs.append((sgr, piece))
    return runs


def colour_of(coloured_rows, text):
    """The SGR parameters in force where `text` first shows."""
    for row in coloured_rows:
        for sgr, piece in sgr_runs(row):
            if text in piece:
                return sgr
    raise AssertionError(f"{text!r} is not on the pane")
