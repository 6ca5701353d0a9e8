#!/usr/bin/env python3
"""kesto installed as a Linux program: the command line without a
terminal, the install rules, the Debian package, and installed copies run
in tmux by root and by an ordinary user, with no COMSPEC and no drive map.

usage: install_test.py BUILD_DIR CMAKE CPACK [unittest arguments]
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmux_session import PROMPT, Session  # noqa: E402

BUILD = CMAKE = CPACK = KESTO = HOSTCMD = None
NOBODY = 65534
AS_ROOT = os.geteuid() == 0
NO_SETUP = {"COMSPEC": None, "KESTO_DRIVES": None, "XDG_CONFIG_HOME": None, "XDG_STATE_HOME": None}
MISSING = "kesto: no COMSPEC and no hostcmd installed: only built-in commands run"


def tree(root):
    """Every entry below the folder with its mode, owner, size and time."""
    found = {}
    for top, dirs, names in os.walk(root):
        for n in dirs + names:
            path = os.path.join(top, n)
            st = os.lstat(path)
            found[os.path.relpath(path, root)] = (st.st_mode, st.st_uid, st.st_size, st.st_mtime_ns)
    return found


class Case(unittest.TestCase):
    def scratch(self, mode=0o755, owner=0):
        """A fresh folder owned by `owner`."""
        path = tempfile.mkdtemp(prefix="kst-")
        os.chown(path, owner, owner)
        os.chmod(path, mode)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def home(self, uid):
        return self.scratch(0o700, uid)

    def session(self, program, uid, home, env=None):
        variables = dict(NO_SETUP, HOME=home, **(env or {}))
        s = Session(KESTO, HOSTCMD, files={}, cwd=home, env=variables, program=program,
                    user=None if uid == 0 else uid)
        self.addCleanup(s.close)
        s.wait_for(lambda rows: any(PROMPT.match(r) for r in rows))
        return s

    def assertPrivate(self, path, uid, mode):
        st = os.stat(path)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (uid, mode), path)

    def assertUserFiles(self, home, uid, lines):
        """The history of the session in the user's own folders, private."""
        for folder in (".local", ".local/state", ".local/state/kesto", ".config", ".config/kesto"):
            self.assertPrivate(os.path.join(home, folder), uid, 0o700)
        hst = os.path.join(home, ".local/state/kesto/Kesto.hst")
        self.assertPrivate(hst, uid, 0o600)
        with open(hst, "rb") as f:
            saved = f.read().decode("ascii").split("\n")  # a new file: LF ends
        self.assertEqual(saved[2:], lines + [""])
        return saved


class CommandLine(Case):
    def test_help_and_version_without_a_terminal(self):
        cases = [
            (["--help"], "Usage: kesto [--help | --version]\n"),
            (["--version"], "kesto 0.06\n"),
            (["-l", "--version", "x"], "kesto 0.06\n"),  # other arguments ignored
            (["--help", "--version"], "Usage: kesto"),
        ]
        for args, begins in cases:
            with self.subTest(args=args):
                for env in ({}, {"TERM": "dumb", "HOME": "/nonexistent"}):
                    r = subprocess.run([KESTO, *args], stdin=subprocess.DEVNULL, capture_output=True,
                                       text=True, env=env, timeout=10)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertTrue(r.stdout.startswith(begins), r.stdout)
        r = subprocess.run([KESTO, "--version"], capture_output=True, text=True, timeout=10)
        self.assertIn("The Kesto authors", r.stdout)
        self.assertIn("MIT licence", r.stdout)

    def test_help_leaves_the_terminal_alone(self):
        master, slave = os.openpty()
        try:
            before = termios.tcgetattr(slave)
            r = subprocess.run([KESTO, "--help"], stdin=slave, stdout=slave, stderr=slave,
                               env={"TERM": "xterm"}, timeout=10)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(termios.tcgetattr(slave), before)
            os.close(slave)
            slave = None
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertTrue(shown.startswith(b"Usage: kesto"))
        self.assertNotIn(b"\x1b", shown)  # no cursor report asked, no mode set

    def test_output_that_cannot_be_written(self):
        with open("/dev/full", "w") as full:
            r = subprocess.run([KESTO, "--help"], stdout=full, stderr=subprocess.PIPE, text=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn("kesto: standard output:", r.stderr)


@unittest.skipUnless(AS_ROOT, "another user's session needs root")
class Installed(Case):
    """cmake --install into a prefix owned by root, run by root and by an
    ordinary user."""

    def install(self):
        prefix = self.scratch()
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
        return prefix

    def test_install_rules(self):
        prefix = self.install()
        files = {p: m for p, (m, *_rest) in tree(prefix).items() if not stat.S_ISDIR(m)}
        self.assertEqual(sorted(files), ["bin/kesto", "libexec/kesto/hostcmd", "share/doc/kesto/LICENSE",
                                         "share/doc/kesto/guide.md", "share/doc/kesto/linux.md",
                                         "share/man/man1/kesto.1"])
        for program in ("bin/kesto", "libexec/kesto/hostcmd"):
            self.assertEqual(stat.S_IMODE(files[program]), 0o755)

    def test_two_users_each_with_their_own_files(self):
        prefix = self.install()
        program = os.path.join(prefix, "bin/kesto")
        installed = tree(prefix)
        root_home, user_home = self.home(0), self.home(NOBODY)
        runs = [(0, root_home, "echo root-password-x1"), (NOBODY, user_home, "echo user-line-y2"),
                (0, root_home, "echo root-again-z3")]
        for uid, home, line in runs:
            with self.subTest(uid=uid, line=line):
                s = self.session(program, uid, home)
                self.assertEqual(s.run(line)[0], [line[5:]])
                self.assertEqual(s.run("pwd")[0], [home])
                shown, _ = s.run("history")
                for other_uid, _, other in runs:
                    if other_uid != uid:
                        self.assertFalse([row for row in shown if other in row], "the other user's line shows")
                if line.endswith("z3"):
                    self.assertIn("  1 echo root-password-x1", shown)
                out, _ = s.run("debug")
                self.assertTrue(out[1].startswith("Path to exe:  C:\\TMP\\") and out[1].endswith("\\BIN\\"), out)
                self.assertEqual(out[3:], [f"History file: {home}/.local/state/kesto/Kesto.hst",
                                           f"Alias file:   {home}/.config/kesto/Kesto.als",
                                           f"Color file:   {home}/.config/kesto/Kesto.col"])
                s.press("C-d")
                self.assertEqual(s.exit_code(), 0)
        self.assertUserFiles(user_home, NOBODY, ["echo user-line-y2", "pwd", "history", "debug", "logout"])
        saved = self.assertUserFiles(root_home, 0, ["echo root-password-x1", "pwd", "history", "debug", "logout",
                                                    "echo root-again-z3", "pwd", "history", "debug", "logout"])
        self.assertNotIn("echo user-line-y2", saved)
        self.assertEqual(tree(prefix), installed, "something was written beside the program")

    def test_a_protected_alias_file_is_named_where_it_is(self):
        prefix = self.install()
        home = self.home(NOBODY)
        config = os.path.join(home, ".config/kesto")
        os.makedirs(config)
        als = os.path.join(config, "Kesto.als")
        with open(als, "w") as f:
            f.write("hi=echo hello\r\n")
        for path in (os.path.join(home, ".config"), config, als):
            os.chown(path, NOBODY, NOBODY)
        os.chmod(als, 0o444)
        s = self.session(os.path.join(prefix, "bin/kesto"), NOBODY, home)
        self.assertEqual(s.run("hi")[0], ["hello"])
        s.press("C-d")
        said = f"Kesto: SaveAliases: {als} is read-only, left as it is"
        s.wait_for(lambda rows: said in "".join(rows))  # over two rows
        self.assertEqual(s.exit_code(), 0)
        with open(als) as f:
            self.assertEqual(f.read(), "hi=echo hello\n")

    def test_help_names_the_users_files(self):
        prefix = self.install()
        program = os.path.join(prefix, "bin/kesto")
        home = self.home(NOBODY)
        cases = [
            ({}, f"{home}/.local/state/kesto", f"{home}/.config/kesto"),
            ({"XDG_CONFIG_HOME": "/srv/cfg/", "XDG_STATE_HOME": "/srv/st"}, "/srv/st/kesto", "/srv/cfg/kesto"),
            ({"XDG_CONFIG_HOME": "cfg", "XDG_STATE_HOME": ""}, f"{home}/.local/state/kesto", f"{home}/.config/kesto"),
        ]
        for env, state, config in cases:
            with self.subTest(env=env):
                r = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                    program, "--help"], env=dict(env, HOME=home), capture_output=True,
                                   text=True, timeout=10)
                self.assertEqual(r.returncode, 0)
                self.assertIn(f"  history  {state}/Kesto.hst, saved at logout\n", r.stdout)
                self.assertIn(f"  aliases  {config}/Kesto.als\n", r.stdout)
                self.assertIn(f"/libexec/kesto/hostcmd\n", r.stdout)

    def test_where_the_files_go_for_a_copied_kesto(self):
        # A folder of its own keeps them beside the program, and finds
        # hostcmd there; a shared folder does not, whoever may write it.
        cases = [
            ("own folder, hostcmd beside", 0o755, True, True),
            ("shared folder", 0o1777, True, False),
            ("a group's folder", 0o775, True, False),
            ("no hostcmd", 0o755, False, True),
        ]
        for name, mode, with_hostcmd, beside in cases:
            with self.subTest(name):
                folder = self.scratch(mode)
                shutil.copy(KESTO, folder)
                if with_hostcmd:
                    shutil.copy(HOSTCMD, folder)
                home = self.home(0)
                s = self.session(os.path.join(folder, "kesto"), 0, home)
                expected = [["hi"]] * 2 if with_hostcmd else [[MISSING], []]
                self.assertEqual([s.run("echo hi")[0] for _ in range(2)], expected)
                s.press("C-d")
                self.assertEqual(s.exit_code(), 0)
                self.assertEqual(os.path.exists(os.path.join(folder, "Kesto.hst")), beside)
                self.assertEqual(os.path.exists(os.path.join(home, ".local/state/kesto/Kesto.hst")), not beside)
                if beside:
                    self.assertPrivate(os.path.join(folder, "Kesto.hst"), 0, 0o600)


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"), "dpkg-deb or dpkg-dev missing")
class Package(Case):
    """cpack -G DEB: the package's fields and files, and a run of it."""

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="kst-deb-")
        r = subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.out],
                           capture_output=True, text=True, cwd=cls.out)
        if r.returncode != 0:
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        debs = [n for n in os.listdir(cls.out) if n.endswith(".deb")]
        cls.deb = os.path.join(cls.out, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], check=True, capture_output=True,
                              text=True).stdout.strip()

    def test_fields(self):
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"kesto_0.06_{arch}.deb")
        for name, value in (("Package", "kesto"), ("Version", "0.06"), ("Architecture", arch),
                            ("Maintainer", "The Kesto authors"), ("Section", "shells"), ("Priority", "optional")):
            self.assertEqual(self.field(name), value, name)
        self.assertRegex(self.field("Depends"), r"(^|, )libc6 \(>= [0-9.]+\)")
        description = self.field("Description").split("\n")
        self.assertTrue(description[0] and len(description) > 2)
        self.assertTrue(all(line.startswith(" ") and len(line) <= 80 for line in description[1:]), description)
        self.assertIn(" Released under the MIT licence.", description)

    def test_files(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True,
                                 text=True).stdout.splitlines()
        files = {}
        for row in listing:
            mode, owner, _size, _day, _time, path = row.split(None, 5)
            self.assertEqual(owner, "root/root", row)
            if not mode.startswith("d"):
                files[path] = mode
        self.assertEqual(files, {
            "./usr/bin/kesto": "-rwxr-xr-x",
            "./usr/libexec/kesto/hostcmd": "-rwxr-xr-x",
            "./usr/share/man/man1/kesto.1.gz": "-rw-r--r--",
            "./usr/share/doc/kesto/LICENSE": "-rw-r--r--",
            "./usr/share/doc/kesto/copyright": "-rw-r--r--",
            "./usr/share/doc/kesto/guide.md": "-rw-r--r--",
            "./usr/share/doc/kesto/linux.md": "-rw-r--r--",
        })
        copyright = subprocess.run(f"dpkg-deb --fsys-tarfile '{self.deb}' | tar -xOf - ./usr/share/doc/kesto/copyright",
                                   shell=True, check=True, capture_output=True, text=True).stdout
        self.assertIn("Copyright: 2026 The Kesto authors\nLicense: Expat\n MIT License\n .\n", copyright)

    @unittest.skipUnless(AS_ROOT, "another user's session needs root")
    def test_runs_from_a_scratch_root_as_another_user(self):
        root = self.scratch()
        subprocess.run(["dpkg", "-x", self.deb, root], check=True, capture_output=True)
        unpacked = tree(root)
        home = self.home(NOBODY)
        s = self.session(os.path.join(root, "usr/bin/kesto"), NOBODY, home)
        self.assertEqual(s.run("echo from the package")[0], ["from the package"])
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)
        self.assertUserFiles(home, NOBODY, ["echo from the package", "logout"])
        self.assertEqual(tree(root), unpacked)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    BUILD, CMAKE, CPACK = (os.path.abspath(p) for p in sys.argv[1:4])
    KESTO = os.path.join(BUILD, "platform/posix/kesto")
    HOSTCMD = os.path.join(BUILD, "platform/posix/hostcmd")
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
