#!/usr/bin/env python3
"""kesto itself, in a tmux pane of 80x25: what the screen shows when a user
types, and the terminal as it was after every way out.

usage: terminal_test.py KESTO HOSTCMD [unittest arguments, e.g. a class name]
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmux_session import Session, colour_of  # noqa: E402

KESTO = HOSTCMD = None

CRLF = "\r\n"
ALIASES = "# test aliases" + CRLF + "ll=ls -l" + CRLF + "hi=echo hello from an alias" + CRLF
COLOURS = "txt=14" + CRLF + "/=9" + CRLF + "com=10" + CRLF

BASE_FILES = {
    "c/readme.txt": "the readme\n",
    "c/games/Adventure Of A Lifetime.txt": "a long name\n",
    "c/games/chess.com": "x\n",
    "c/kesto/Kesto.als": ALIASES,
    "c/kesto/Kesto.col": COLOURS,
    "d/backup/": "",
}


class KestoCase(unittest.TestCase):
    files = BASE_FILES
    cwd = "c"
    drives = "C={c}|DEMO;D={d}|BACKUP"

    def start(self, **kw):
        s = Session(KESTO, HOSTCMD, files=kw.get("files", self.files), cwd=kw.get("cwd", self.cwd),
                    drives=kw.get("drives", self.drives), file_limit=kw.get("file_limit"),
                    wrap=kw.get("wrap", ""), size=kw.get("size", (80, 25)),
                    job_control=kw.get("job_control", False), unlisted=kw.get("unlisted", ()),
                    env=kw.get("env"))
        self.addCleanup(s.close)
        return s

    def assertTerminalAsBefore(self, s):
        before, after = s.terminal_modes()
        self.assertEqual(before, after, "the terminal modes changed")


class Prompt(KestoCase):
    def test_banner_and_prompt(self):
        s = self.start()
        rows = s.wait_for("/demo/# ")
        self.assertEqual(rows[1], "Kesto V 0.06")
        self.assertEqual(rows[3:5], ["", ""])
        self.assertEqual(rows[5], "/demo/#")
        self.assertEqual(s.cursor(), (8, 5))
        self.assertIn("96", colour_of(s.coloured_rows(), "/demo/#").split(";"))

    def test_prompt_shows_label_and_directory(self):
        cases = [
            ("C={c}|DEMO", "c/games", "/demo/games/# "),
            ("C={c}", "c/games", "c:/games/# "),
            ("C={c}|BACKUPDISK1", "c", "/backupdisk1/# "),
            ("C={c}|Äpfel", "c/Überall", "/äpfel/überall/# "),
        ]
        for drives, cwd, prompt in cases:
            with self.subTest(drives=drives, cwd=cwd):
                files = dict(self.files)
                files[cwd + "/x.txt"] = ""
                s = self.start(drives=drives, cwd=cwd, files=files)
                s.wait_for(prompt)


class Editing(KestoCase):
    def test_cursor_keys_backspace_escape(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.type("echo abc")
        s.press("Left", "Left")
        s.type("X")
        s.wait_for("/demo/# echo axbc")  # drawn in display form
        self.assertEqual(s.cursor(), (15, 5))
        s.press("BSpace")
        s.wait_for(lambda rows: rows[5] == "/demo/# echo abc")
        s.press("Home", "End", "DC", "F1")  # nothing, the line is drawn again
        s.press("Right", "Right", "Right")
        s.type("!")
        s.wait_for(lambda rows: rows[5] == "/demo/# echo abc!")
        s.press("Escape")
        s.wait_for(lambda rows: rows[5] == "/demo/#")
        self.assertEqual(s.cursor(), (8, 5))
        out, prompt = s.run("ECHO Abc")  # reaches the host as typed
        self.assertEqual(out, ["sh: 1: ECHO: not found"])

    def test_ctrl_and_alt_with_cursor_keys_are_other_keys(self):
        # On a PC these are keys of their own, which the line editor passes
        # over; Shift leaves a cursor key as it is.
        s = self.start()
        s.wait_for("/demo/# ")
        s.run("echo one")
        s.type("echo abc")
        for key in ("C-Left", "C-Right", "M-Left", "M-Right", "C-Home", "C-End", "C-Up", "C-Down",
                    "M-Up", "M-Down"):
            s.press(key)
        s.type("X")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo abcx")
        s.press("S-Left", "S-Left")
        s.type("Y")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo abycx")
        s.press("Escape", "S-Up")  # Shift-Up recalls as Up does
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo one")

    def test_display_form_and_umlauts(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.type("ECHO C:/DOS\\Ä")
        s.wait_for("/demo/# echo c:/dos/Ä")
        s.press("Escape")
        out, _ = s.run("echo äöü ÄÖÜ ß ½")
        self.assertEqual(out, ["äöü ÄÖÜ ß ½"])

    def test_tab_completes_a_short_name(self):
        s = self.start(cwd="c/games")
        s.wait_for("/demo/games/# ")
        s.type("cat adv")
        s.press("Tab")
        s.wait_for("/demo/games/# cat advent~1.txt")
        s.press("Enter")
        s.wait_for("a long name")

    def test_tab_tells_directories_through_links(self):
        # What a link leads to decides, and it may change between Tabs
        # with nothing changed in the folder the Tab looks in.
        files = dict(self.files)
        files["c/places/"] = ""
        files["d/real dir/"] = ""
        s = self.start(files=files, cwd="c/places")
        os.symlink(s.path("d/real dir"), s.path("c/places/dirlink"))
        os.symlink(s.path("c/readme.txt"), s.path("c/places/filelink"))
        s.wait_for("/demo/places/# ")
        def completes(typed, completed):
            # A key typed after the Tab shows where the line stands.
            s.type(typed)
            s.press("Tab")
            s.type("x")
            s.wait_for(lambda rows: "/demo/places/# " + completed + "x" in rows)
            s.press("Escape")

        for typed, completed in [("cd dirl", "cd dirlink/"), ("cat filel", "cat filelink"), ("cd filel", "cd filel")]:
            completes(typed, completed)
        # The link's target made a file: the folder of the links is as it was.
        os.rmdir(s.path("d/real dir"))
        with open(s.path("d/real dir"), "w") as f:
            f.write("now a file\n")
        completes("cat dirl", "cat dirlink")
        completes("cd dirl", "cd dirl")


class History(KestoCase):
    def test_up_down_history_and_recall(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.run("echo one")
        s.run("echo two")
        s.press("Up")
        s.wait_for(lambda rows: rows[-1] == "" and rows[s.cursor()[1]] == "/demo/# echo two")
        s.press("Up")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo one")
        s.press("Down")  # the cursor turned round: the oldest again
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo one")
        s.press("Enter")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")
        out, _ = s.run("!2")
        self.assertEqual(out, ["two"])
        out, _ = s.run("history")
        self.assertEqual(out, ["  1 echo one", "  2 echo two", "  3 echo one", "  4 history"])
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)
        with open(s.path("c/kesto/Kesto.hst"), newline="") as f:
            saved = f.read()
        # A new file, so the Linux way: LF ends.
        self.assertEqual(saved.split("\n")[2:], ["echo one", "echo two", "echo one", "history", "logout", ""])
        self.assertTerminalAsBefore(s)


class Alias(KestoCase):
    def test_alias_list_and_expansion(self):
        s = self.start()
        s.wait_for("/demo/# ")
        out, _ = s.run("alias")
        self.assertEqual(out, ["ll=ls -l", "hi=echo hello from an alias"])
        out, _ = s.run("hi")
        self.assertEqual(out, ["hello from an alias"])


class LinuxText(KestoCase):
    """Settings files as Linux tools write them."""

    def test_utf8_files_with_lf_ends(self):
        # Written by an editor: UTF-8, LF ends. The aliases apply as typed,
        # the history steps line by line, and both come back in that form.
        files = dict(self.files)
        files["c/kesto/Kesto.als"] = "# mine\nbü=echo grün\nll=ls -l\n"
        files["c/kesto/Kesto.hst"] = "echo Straße\necho one\n"
        s = self.start(files=files)
        s.wait_for("/demo/# ")
        out, _ = s.run("bü")
        self.assertEqual(out, ["grün"])
        s.press("Up", "Up")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo one")
        s.press("Up")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo straße")
        s.press("Escape")
        s.line("echo Äpfel")
        s.line("logout")
        self.assertEqual(s.exit_code(), 0)
        with open(s.path("c/kesto/Kesto.als"), "rb") as f:
            self.assertEqual(f.read().decode(), "# alias file\n# generated by Kesto V 0.06\nbü=echo grün\nll=ls -l\n")
        with open(s.path("c/kesto/Kesto.hst"), "rb") as f:
            self.assertEqual(f.read().decode().split("\n")[2:],
                             ["echo Straße", "echo one", "bü", "echo Äpfel", "logout", ""])
        # What was typed comes back exactly at the next start.
        s2 = Session(KESTO, HOSTCMD, files={}, cwd=".", drives=f"C={s.c}|DEMO;D={s.d}|BACKUP",
                     program=s.c + "/kesto/kesto")
        self.addCleanup(s2.close)
        s2.wait_for("/demo/# ")
        s2.press("Up", "Up")
        s2.wait_for(lambda rows: rows[s2.cursor()[1]] == "/demo/# echo Äpfel")
        s2.press("Escape")
        out, _ = s2.run("bü")
        self.assertEqual(out, ["grün"])

    def test_other_forms_are_kept(self):
        # A file of code page 437 bytes (from DOS), one with a byte-order
        # mark and CR LF ends, one with a character the code page lacks:
        # each is read as it is meant and written back in its own form.
        header = b"# alias file%s# generated by Kesto V 0.06%s"
        cases = [
            ("code page 437", b"# DOS\r\nb\x81=echo gr\x81n\r\n", header % (b"\r\n", b"\r\n") + b"b\x81=echo gr\x81n\r\n"),
            ("mark and CR LF", "\ufeffbü=echo grün\r\n".encode(),
             "\ufeff".encode() + header % (b"\r\n", b"\r\n") + "bü=echo grün\r\n".encode()),
            ("outside the code page", "bü=echo grün €\n".encode(), header % (b"\n", b"\n") + "bü=echo grün €\n".encode()),
        ]
        for what, als, saved in cases:
            with self.subTest(what=what):
                files = dict(self.files)
                files["c/kesto/Kesto.als"] = als
                s = self.start(files=files)
                s.wait_for("/demo/# ")
                out, _ = s.run("bü")
                self.assertEqual(out[0][:4], "grün")
                s.line("logout")
                self.assertEqual(s.exit_code(), 0)
                with open(s.path("c/kesto/Kesto.als"), "rb") as f:
                    self.assertEqual(f.read(), saved)


class ProgramRun(KestoCase):
    def test_comspec_too_long_to_hold_runs_nothing(self):
        # 256 characters; cut to 255 they would name hostcmd itself.
        comspec = "C:\\KESTO\\..\\KESTO\\" + ".\\" * 115 + "HOSTCMD"
        self.assertEqual(len(comspec), 255)
        for value, output in ((comspec, ["hi"]), (comspec + "X", [])):
            with self.subTest(length=len(value)):
                s = self.start(env={"COMSPEC": value})
                s.wait_for("/demo/# ")
                self.assertEqual(s.run("echo hi"), (output, "/demo/#"))

    def test_cd_and_drive_changes_reach_the_shell(self):
        s = self.start()
        s.wait_for("/demo/# ")
        steps = [
            ("cd games", [], "/demo/games/#"),
            ("cd", ["C:\\GAMES"], "/demo/games/#"),
            ("cat advent~1.txt", ["a long name"], "/demo/games/#"),
            ("pwd", [s.c + "/games"], "/demo/games/#"),
            ("d:", [], "/backup/#"),
            ("cd backup", [], "/backup/backup/#"),
            ("c:", [], "/demo/games/#"),
            ("cd d:\\", [], "/demo/games/#"),
            ("d:", [], "/backup/#"),
            ("c:", [], "/demo/games/#"),
            ("cd ..", [], "/demo/#"),
            ("cd nothere", ["hostcmd: cd: no such directory: nothere"], "/demo/#"),
        ]
        for line, output, prompt in steps:
            with self.subTest(line=line):
                self.assertEqual(s.run(line), (output, prompt))
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)

    def test_a_program_gets_no_way_to_the_shells_state(self):
        # A hostcmd started by a program that holds a file at the number
        # the shell's pipe had must not write the state into that file,
        # and its cd stays the program's own.
        s = self.start()
        s.wait_for("/demo/# ")
        s.run("echo keep >log.txt")
        out, prompt = s.run("sh -c 'exec 6>>log.txt 7>>log.txt; exec \"$0\" /C cd games' \\kesto\\hostcmd")
        self.assertEqual((out, prompt), ([], "/demo/#"))
        with open(s.path("c/log.txt")) as f:
            self.assertEqual(f.read(), "keep\n")
        self.assertEqual(s.run("env | grep -c KESTO_STATE_FD"), (["0"], "/demo/#"))
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)

    def test_program_gets_the_signals_as_they_were(self):
        # The shell ignores SIGPIPE and SIGXFSZ for itself; a program must
        # not inherit that, or "yes | head" would never end.
        files = dict(self.files)
        files["c/ignored.sh"] = "grep SigIgn /proc/self/status\n"
        s = self.start(files=files)
        s.wait_for("/demo/# ")
        with open(s.path("ignored.before")) as f:
            before = f.read().split()
        out, _ = s.run("sh ignored.sh")  # the Tab in its line stands as blanks on the screen
        self.assertEqual([row.split() for row in out], [before])

    def test_program_gets_a_normal_terminal(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.line("read x; echo got $x")
        time.sleep(0.3)
        s.type("typed text")
        s.wait_for("typed text")  # echoed by the terminal in its normal mode
        s.press("Enter")
        s.wait_for("got typed text")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")

    def test_keys_typed_while_a_program_runs(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.line("sleep 1")
        time.sleep(0.3)
        s.line("echo typed ahead")  # the terminal's line mode has it meanwhile
        out, _ = s.run("echo next")
        self.assertIn("typed ahead", s.rows())
        self.assertEqual(out, ["next"])

    def test_ctrl_c_stops_the_program_not_the_shell(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.line("sleep 30")
        time.sleep(0.5)
        s.press("C-c")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#", timeout=5)
        out, _ = s.run("echo still here")
        self.assertEqual(out, ["still here"])


class RunError(KestoCase):
    def test_start_directory_gone_at_logout(self):
        files = dict(self.files)
        files["c/tmp/gone/"] = ""
        s = self.start(cwd="c/tmp/gone", files=files)
        s.wait_for("/demo/tmp/gone/# ")
        self.assertEqual(s.run("cd .."), ([], "/demo/tmp/#"))
        self.assertEqual(s.run("rmdir gone"), ([], "/demo/tmp/#"))
        s.press("C-d")
        rows = s.wait_for("Runtime error 003 at 0001:0007.")
        self.assertIn("CU later", rows)
        self.assertEqual(s.exit_code(), 3)
        self.assertTerminalAsBefore(s)

    def test_settings_file_that_cannot_be_written(self):
        cases = [
            # A directory stands where the alias file should go.
            ("Kesto.als", os.mkdir, "Runtime error 005 at 0004:0004.", 5),
        ]
        for name, make, text, code in cases:
            with self.subTest(name=name):
                files = {k: v for k, v in self.files.items() if k != "c/kesto/Kesto.als"}
                s = self.start(files=files)
                s.wait_for("/demo/# ")
                make(s.path("c/kesto/" + name))
                s.press("C-d")
                s.wait_for(text)
                self.assertEqual(s.exit_code(), code)
                self.assertFalse(os.path.exists(s.path("c/kesto/Kesto.hst")))
                self.assertTerminalAsBefore(s)

    def test_file_size_limit_reached_while_saving(self):
        # A disk that fills up halfway through the history: the aliases fit
        # under the limit, the history does not.
        history = "".join(f"echo entry {i:02} of a history too long for the limit" + CRLF for i in range(40))
        files = dict(self.files)
        files["c/kesto/Kesto.hst"] = history
        s = self.start(files=files, file_limit=1000)
        s.wait_for("/demo/# ")
        s.run("echo one more")
        s.press("C-d")
        s.wait_for("Runtime error 101 at 0003:0005.")
        self.assertEqual(s.exit_code(), 101)
        with open(s.path("c/kesto/Kesto.hst"), newline="") as f:
            self.assertEqual(f.read(), history, "the old history was not kept")
        self.assertEqual(sorted(os.listdir(s.path("c/kesto"))), ["Kesto.als", "Kesto.col", "Kesto.hst", "hostcmd", "kesto"])
        self.assertTerminalAsBefore(s)



class WhereTheShellStands(KestoCase):
    """The shell never moves to a directory the user did not go to, and
    never ends because of where it stands."""

    def start_in(self, folder, **kw):
        """A session started in folder, made with the base files."""
        files = dict(self.files)
        files.update(kw.pop("files", {}))
        files.setdefault(folder + "/", "")
        return self.start(files=files, cwd=folder, **kw)

    def assertLoggedOut(self, s):
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)
        self.assertTrue(os.path.exists(s.path("c/kesto/Kesto.hst")))

    def test_current_directory_removed_by_a_program(self):
        files = dict(self.files)
        files["c/tmp/sub/"] = ""
        s = self.start(files=files, size=(120, 25))
        s.wait_for("/demo/# ")
        s.run("cd tmp\\sub")
        # DOS never lets a current directory go; here the shell still
        # stands in it, and no command runs anywhere else.
        self.assertEqual(s.run("rmdir ../sub"), ([], "/demo/tmp/sub/#"))
        out, prompt = s.run("touch made-here")
        self.assertEqual(prompt, "/demo/tmp/sub/#")
        self.assertEqual(out, ["hostcmd: cannot enter the current directory C:\\TMP\\SUB: No such file or directory"])
        self.assertEqual(os.listdir(s.path("c/tmp")), [])
        self.assertEqual(s.run("cd .."), ([], "/demo/tmp/#"))
        self.assertLoggedOut(s)

    def test_current_directory_removed_while_the_shell_waits(self):
        files = dict(self.files)
        files["c/tmp/sub/x.txt"] = ""
        files["c/tmp/keep.txt"] = ""
        s = self.start(files=files, size=(120, 25))
        s.wait_for("/demo/# ")
        s.run("cd tmp\\sub")
        shutil.rmtree(s.path("c/tmp/sub"))  # by another process, at the prompt
        self.assertEqual(s.run("ls")[1], "/demo/tmp/sub/#")
        out, prompt = s.run("rm -f *")
        self.assertEqual(prompt, "/demo/tmp/sub/#")
        self.assertEqual(out, ["hostcmd: cannot enter the current directory C:\\TMP\\SUB: No such file or directory"])
        self.assertEqual(os.listdir(s.path("c/tmp")), ["keep.txt"])
        self.assertTrue(os.path.exists(s.path("c/readme.txt")))
        self.assertEqual(s.run("cd \\"), ([], "/demo/#"))
        self.assertLoggedOut(s)

    def test_directory_longer_than_a_dos_path(self):
        # 131 characters of DOS form, more than the 127 of a DOS path: the
        # shell starts there, runs commands there and goes back there at
        # logout (cut to 127, the path would name no directory).
        deep = "c/" + "aaaaaaaa/" * 13 + "bbbbbbbbbbbbbbbb/cc"
        s = self.start_in(deep, size=(250, 25))
        prompt = "/demo/" + "aaaaaaaa/" * 13 + "bbbbbb~1/cc/#"
        s.wait_for(prompt + " ")
        self.assertEqual(s.run("pwd"), ([s.path(deep)], prompt))
        self.assertEqual(s.run("touch here"), ([], prompt))
        self.assertTrue(os.path.exists(s.path(deep + "/here")))
        self.assertLoggedOut(s)

    def test_directory_below_a_folder_that_cannot_be_listed(self):
        # Mode 711: the names inside cannot be read, so no short name can
        # be found for the directory the shell starts in.
        s = self.start_in("c/locked/Long Directory Name", files={"c/locked/Long Directory Name/x.txt": "inside\n"},
                          unlisted=["c/locked"], size=(120, 25))
        s.wait_for("/demo/locked/long dir/# ")
        s.line("cat x.txt")
        s.wait_for(lambda rows: "inside" in rows)
        s.line("touch made-here")
        s.wait_for(lambda rows: sum(r.startswith("/demo/locked/long dir/#") for r in rows) == 3)
        self.assertTrue(os.path.exists(s.path("c/locked/Long Directory Name/made-here")))
        s.line("cd \\")
        s.wait_for(lambda rows: "/demo/#" in rows)
        # Logout goes back to where the shell started.
        self.assertLoggedOut(s)

    def test_odd_names_below_a_folder_that_cannot_be_listed(self):
        # Without short names the prompt shows the names themselves, cut
        # to 8.3: a byte that would act on the terminal, or split the
        # path, shows as "_".
        cases = [("a\nb", "a_b"), ("\x1b[2J", "_[2j"), ("x\\y", "x_y"), ("tab\there", "tab_here")]
        for host, shown in cases:
            with self.subTest(host=host):
                folder = "c/locked/" + host
                s = self.start_in(folder, unlisted=["c/locked"], size=(120, 25))
                prompt = "/demo/locked/" + shown + "/#"
                rows = s.wait_for(prompt + " ")
                self.assertEqual(rows[1:6], ["Kesto V 0.06", "A command shell for the DOS text console", "", "", prompt])
                s.line("touch made-here")
                rows = s.wait_for(lambda rows: rows[7] == prompt)
                self.assertEqual(rows[5:8], [prompt + " touch made-here", "", prompt])
                self.assertTrue(os.path.exists(s.path(folder + "/made-here")))
                self.assertLoggedOut(s)
                s.close()

    def test_directory_longer_than_the_prompt_holds(self):
        # 288 characters of DOS form: the prompt gives way at its front.
        deep = "c/" + "aaaaaaaa/" * 31 + "last"
        s = self.start_in(deep, size=(250, 25))
        rows = s.wait_for("/last/# ")
        prompt = [r for r in rows if r.endswith("/last/#")][0]
        self.assertTrue(prompt.startswith("/demo/.../aaaaaaaa/"), prompt)
        self.assertLessEqual(len(prompt) + 1, 255)
        # The prompt and a typed line run on over two rows here.
        s.line("pwd")
        s.wait_for(lambda rows: s.path(deep) in "".join(rows))
        s.line("cd \\")
        s.wait_for(lambda rows: "/demo/#" in rows)
        # Logout goes back to the start directory, shortened as it was.
        self.assertLoggedOut(s)


class SettingsFiles(KestoCase):
    """Settings files that the user protects, links or shares."""

    def kesto_dir(self, s):
        return s.path("c/kesto")

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def leftovers(self, s, where=None):
        return sorted(n for n in os.listdir(where or self.kesto_dir(s)) if "kesto-save" in n)

    def test_private_history_stays_private(self):
        files = dict(self.files)
        files["c/kesto/Kesto.hst"] = "echo secret" + CRLF
        s = self.start(files=files)
        os.chmod(s.path("c/kesto/Kesto.hst"), 0o600)
        os.chmod(s.path("c/kesto/Kesto.als"), 0o640)
        s.wait_for("/demo/# ")
        s.run("echo two")
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)
        self.assertEqual(os.stat(s.path("c/kesto/Kesto.hst")).st_mode & 0o7777, 0o600)
        self.assertEqual(os.stat(s.path("c/kesto/Kesto.als")).st_mode & 0o7777, 0o640)
        self.assertIn(b"echo two", self.read(s.path("c/kesto/Kesto.hst")))
        self.assertEqual(self.leftovers(s), [])

    def test_linked_files_stay_links(self):
        # Dotfiles kept elsewhere: the aliases by an absolute link, the
        # history by a relative one to a file that does not exist yet.
        files = {k: v for k, v in self.files.items() if k != "c/kesto/Kesto.als"}
        files["d/dotfiles/aliases"] = ALIASES
        files["d/dotfiles/"] = ""
        # Made before kesto starts: a file that appears later is one the
        # shell never read, and is left as it is.
        s = self.start(files=files, wrap="ln -s \"$(cd ../d && pwd)/dotfiles/aliases\" kesto/Kesto.als; "
                                          "ln -s ../../d/dotfiles/history kesto/Kesto.hst; ")
        s.wait_for("/demo/# ")
        self.assertEqual(os.readlink(s.path("c/kesto/Kesto.als")), s.path("d/dotfiles/aliases"))
        s.run("hi")
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)
        for name, target in (("Kesto.als", "aliases"), ("Kesto.hst", "history")):
            self.assertTrue(os.path.islink(s.path("c/kesto/" + name)), name + " is no longer a link")
            self.assertIn(b"generated by Kesto", self.read(s.path("d/dotfiles/" + target)))
        # The new history the Linux way; the aliases keep the CR LF ends
        # they were read with.
        self.assertIn(b"hi\nlogout\n", self.read(s.path("d/dotfiles/history")))
        self.assertIn(b"\r\nll=ls -l\r\n", self.read(s.path("d/dotfiles/aliases")))
        self.assertEqual(self.leftovers(s) + self.leftovers(s, s.path("d/dotfiles")), [])

    def test_read_only_alias_file_is_left_as_it_is(self):
        s = self.start()
        als = s.path("c/kesto/Kesto.als")
        os.chmod(als, 0o444)
        before = self.read(als)
        s.wait_for("/demo/# ")
        s.run("echo x")
        s.press("C-d")
        s.wait_for("Kesto: SaveAliases: C:\\KESTO\\Kesto.als is read-only, left as it is")
        self.assertEqual(s.exit_code(), 0)
        self.assertEqual(self.read(als), before)
        self.assertEqual(os.stat(als).st_mode & 0o7777, 0o444)
        self.assertIn(b"echo x", self.read(s.path("c/kesto/Kesto.hst")))

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_file_is_not_written_over(self):
        files = dict(self.files)
        files["c/kesto/Kesto.hst"] = "echo mine" + CRLF
        s = self.start(files=files)
        hst = s.path("c/kesto/Kesto.hst")
        os.chmod(hst, 0o000)
        s.wait_for("/demo/# ")
        s.run("history")
        s.press("C-d")
        s.wait_for("Kesto: SaveHistory: C:\\KESTO\\Kesto.hst could not be read, left as it is")
        self.assertEqual(s.exit_code(), 0)
        os.chmod(hst, 0o600)
        self.assertEqual(self.read(hst), b"echo mine\r\n")

    def test_history_name_taken_by_a_directory(self):
        # Root can read every file, but no one reads a directory: the
        # session's lines cannot be kept, and the user is told so.
        files = {k: v for k, v in self.files.items() if k != "c/kesto/Kesto.hst"}
        files["c/kesto/Kesto.hst/mine.txt"] = "keep"
        s = self.start(files=files)
        hst = s.path("c/kesto/Kesto.hst")
        s.wait_for("/demo/# ")
        s.run("echo x")
        s.press("C-d")
        s.wait_for("Kesto: SaveHistory: C:\\KESTO\\Kesto.hst could not be read, left as it is")
        self.assertEqual(s.exit_code(), 0)
        self.assertEqual(os.listdir(hst), ["mine.txt"])
        self.assertEqual(self.leftovers(s), [])

    def test_planted_link_and_stale_temporaries(self):
        # A link planted under every name a save of this process could
        # take is passed over; the temporary of a session that died is
        # removed, one of a live process is not.
        s = self.start()
        s.wait_for("/demo/# ")
        pid = s.kesto_pid()
        victim = s.path("d/victim.txt")
        with open(victim, "w") as f:
            f.write("keep me")
        for n in range(3):
            os.symlink(victim, s.path(f"c/kesto/.Kesto.als.kesto-save-{pid}-{n}"))
        dead = subprocess.Popen(["true"])
        dead.wait()
        stale = s.path(f"c/kesto/.Kesto.als.kesto-save-{dead.pid}-0")
        live = s.path(f"c/kesto/.Kesto.als.kesto-save-{os.getpid()}-0")
        for path in (stale, live):
            with open(path, "w") as f:
                f.write("half")
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertIn(b"generated by Kesto", self.read(s.path("c/kesto/Kesto.als")))
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live))

    def test_two_sessions_log_out_at_once(self):
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                a = self.start()
                a.wait_for("/demo/# ")
                b = Session(KESTO, HOSTCMD, files={}, cwd=".", drives=f"C={a.c}|DEMO;D={a.d}|BACKUP",
                            program=a.c + "/kesto/kesto")
                self.addCleanup(b.close)
                b.wait_for("/demo/# ")
                a.run("echo from a")
                b.run("echo from b")
                a.line("logout")
                b.line("logout")
                self.assertEqual(a.exit_code(), 0)
                self.assertEqual(b.exit_code(), 0)
                hst = self.read(a.path("c/kesto/Kesto.hst"))
                # One session's table whole, or (the second to save saw the
                # first one's file) both, the first one's lines first.
                one = [b"echo from %s\nlogout\n" % w for w in (b"a", b"b")]
                self.assertIn(hst, [b"# history file\n# generated by Kesto V 0.06\n" + t
                                    for t in one + [one[0] + one[1], one[1] + one[0]]])
                self.assertIn(b"ll=ls -l", self.read(a.path("c/kesto/Kesto.als")))
                self.assertEqual(self.leftovers(a), [])

    def test_files_changed_while_the_shell_runs(self):
        # The alias file edited from inside the shell (appended to,
        # rewritten by an editor as a new file of the same size, made
        # anew, removed) is left as it now is, with one line; the history
        # file that another session saved meanwhile keeps that session's
        # lines before this one's.
        edits = [
            ("appended", "echo gs=git status >>kesto/kesto.als", ALIASES + "gs=git status\n"),
            ("replaced", None, ALIASES.replace("ll=ls -l", "ll=ls -a")),
            ("removed", "rm kesto/Kesto.als", None),
        ]
        for name, line, after in edits:
            with self.subTest(edit=name):
                s = self.start()
                als = s.path("c/kesto/Kesto.als")
                s.wait_for("/demo/# ")
                other = Session(KESTO, HOSTCMD, files={}, cwd=".", drives=f"C={s.c}|DEMO;D={s.d}|BACKUP",
                                program=s.c + "/kesto/kesto")
                self.addCleanup(other.close)
                other.wait_for("/demo/# ")
                if line:
                    s.run(line)
                else:
                    with open(als + ".new", "w") as f:
                        f.write(after)
                    os.rename(als + ".new", als)
                other.run("echo from the other")
                for session in (other, s):
                    if session is s:
                        s.run("echo mine")
                    session.line("logout")
                    session.wait_for("Kesto: SaveAliases: C:\\KESTO\\Kesto.als changed since it was read, left as it is")
                    self.assertEqual(session.exit_code(), 0)
                if after is None:
                    self.assertFalse(os.path.exists(als))
                else:
                    self.assertEqual(self.read(als), after.encode())
                lines = self.read(s.path("c/kesto/Kesto.hst")).split(b"\n")
                self.assertEqual(lines[2:], [b"echo from the other", b"logout"] + ([line.replace("/", "\\").encode()] if line else []) +
                                 [b"echo mine", b"logout", b""])
                self.assertEqual(self.leftovers(s), [])


class Break(KestoCase):
    def test_sigint_is_ctrl_break(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.run("echo before")
        s.type("echo half")
        s.wait_for("/demo/# echo half")
        os.kill(s.kesto_pid(), signal.SIGINT)
        rows = s.wait_for("^C")
        self.assertEqual(s.exit_code(), 255)
        self.assertIn("/demo/# echo half^C", rows)
        self.assertFalse(os.path.exists(s.path("c/kesto/Kesto.hst")), "the history was saved")
        self.assertTerminalAsBefore(s)

    def test_typed_ctrl_c_is_exit_and_the_shell_goes_on(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.type("anything")
        s.press("C-c")
        s.wait_for("/demo/# exit")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")
        out, _ = s.run("echo alive")
        self.assertEqual(out, ["alive"])


# Every signal whose default action ends a process, by kind: the ones a
# user or a program sends to end it, timers and limits, faults, and the
# real-time ones.
ENDING_SIGNALS = {
    "sent": [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPWR,
             signal.SIGSTKFLT, signal.SIGIO],
    "timers and limits": [signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU],
    "faults": [signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGSYS,
               signal.SIGTRAP],
    "real-time": [signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX],
}


def own_kesto(home):
    """A copy of kesto in the folder that is drive C:, so that its settings
    files are there, beside it."""
    shutil.copy(KESTO, home)
    return os.path.join(home, "kesto")


def start_on_terminal(slave, program, env, cwd):
    """program started in a session of its own, with the pseudo-terminal
    `slave` as its controlling terminal and its standard files."""
    import fcntl
    import termios

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    return subprocess.Popen([program], stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                            preexec_fn=own_terminal)


def answer_until_prompt(master):
    """Reads what kesto writes up to its first prompt, answering its cursor
    reports as a terminal would."""
    out = b""
    while b"/demo/#" not in out:
        chunk = os.read(master, 4096)
        out += chunk
        if b"\x1b[6n" in chunk:
            os.write(master, b"\x1b[5;1R")


class Signals(KestoCase):
    def test_terminal_put_back_on_every_signal(self):
        for kind, signals in ENDING_SIGNALS.items():
            for sig in signals:
                with self.subTest(kind=kind, signal=int(sig)):
                    s = self.start()
                    s.wait_for("/demo/# ")
                    s.type("echo half")
                    s.wait_for("/demo/# echo half")
                    os.kill(s.kesto_pid(), sig)
                    # The caller sees the signal itself.
                    self.assertEqual(s.exit_code(), 128 + sig)
                    self.assertTerminalAsBefore(s)

    def test_ended_by_the_signal_itself(self):
        # The caller's wait sees the signal, not an exit code that looks
        # like it; and the terminal's modes are as they were.
        import fcntl
        import termios
        for sig in (signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM, signal.SIGRTMIN + 3, signal.SIGSEGV):
            with self.subTest(signal=int(sig)):
                # A drive of its own: SIGTERM saves the session there.
                home = self.enterContext(tempfile.TemporaryDirectory())
                env = dict(os.environ, KESTO_DRIVES=f"C={home}|DEMO", LANG="C.UTF-8")
                master, slave = os.openpty()
                before = termios.tcgetattr(slave)

                proc = start_on_terminal(slave, own_kesto(home), env, home)
                try:
                    answer_until_prompt(master)
                    self.assertNotEqual(termios.tcgetattr(slave), before, "not in raw mode")
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(timeout=10), -sig)
                    self.assertEqual(termios.tcgetattr(slave), before)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    os.close(slave)
                    os.close(master)

    def test_hangup_and_termination_save_the_session(self):
        # As logout saves it: the lines entered are kept, the half-typed one
        # is not; the alias file is written back; the caller sees the
        # signal; the terminal is as it was. During a program run the
        # session ends once the program has.
        cases = [(signal.SIGHUP, None), (signal.SIGTERM, None), (signal.SIGTERM, "sleep 1"),
                 (signal.SIGHUP, "sleep 1")]
        for sig, running in cases:
            with self.subTest(signal=int(sig), running=running):
                s = self.start()
                s.wait_for("/demo/# ")
                s.run("echo one")
                if running:
                    s.line(running)
                    # Until kesto has started the program.
                    pid, deadline = s.kesto_pid(), time.time() + 5
                    while time.time() < deadline:
                        with open(f"/proc/{pid}/task/{pid}/children") as f:
                            if f.read().split():
                                break
                        time.sleep(0.02)
                else:
                    s.type("echo half")
                    s.wait_for("/demo/# echo half")
                os.kill(s.kesto_pid(), sig)
                self.assertEqual(s.exit_code(), 128 + sig)
                self.assertTerminalAsBefore(s)
                lines = ["# history file", "# generated by Kesto V 0.06", "echo one"] + ([running] if running else [])
                with open(s.path("c/kesto/Kesto.hst"), "rb") as f:
                    self.assertEqual(f.read(), ("".join(l + "\n" for l in lines)).encode())
                with open(s.path("c/kesto/Kesto.als"), "rb") as f:
                    self.assertEqual(f.read(), b"# alias file\r\n# generated by Kesto V 0.06\r\nll=ls -l\r\n"
                                     b"hi=echo hello from an alias\r\n")

    def test_closed_window_saves_the_session(self):
        # tmux closes the terminal: a hangup, and then no terminal to
        # write to or read from.
        # With the hangup ignored (nohup) the terminal's input ends instead.
        for how, wrap in (("kill-pane", ""), ("kill-server", ""), ("kill-pane", "trap '' HUP; ")):
            with self.subTest(how=how, wrap=wrap):
                s = self.start(wrap=wrap)
                s.wait_for("/demo/# ")
                s.run("echo kept")
                s.type("echo lost")
                s.wait_for("/demo/# echo lost")
                pid = s.kesto_pid()
                s.tmux(how, *(["-t", "k"] if how == "kill-pane" else []))
                deadline = time.time() + 5
                while os.path.exists(f"/proc/{pid}") and time.time() < deadline:
                    time.sleep(0.05)
                self.assertFalse(os.path.exists(f"/proc/{pid}"), "kesto still runs")
                with open(s.path("c/kesto/Kesto.hst"), "rb") as f:
                    self.assertEqual(f.read().split(b"\n")[2:], [b"echo kept", b""])

    def test_termination_before_the_first_prompt_saves_nothing(self):
        # While kesto waits for the terminal's first cursor report the
        # settings are not loaded yet: writing the empty tables would lose
        # them.
        home = self.enterContext(tempfile.TemporaryDirectory())
        with open(os.path.join(home, "Kesto.als"), "wb") as f:
            f.write(ALIASES.encode())
        env = dict(os.environ, KESTO_DRIVES=f"C={home}|DEMO", LANG="C.UTF-8")
        master, slave = os.openpty()

        proc = start_on_terminal(slave, own_kesto(home), env, home)
        try:
            out = b""
            while b"\x1b[6n" not in out:
                out += os.read(master, 4096)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=10), -signal.SIGTERM)
            self.assertEqual(sorted(os.listdir(home)), ["Kesto.als", "kesto"])
            with open(os.path.join(home, "Kesto.als"), "rb") as f:
                self.assertEqual(f.read(), ALIASES.encode())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(slave)
            os.close(master)

    def test_termination_with_a_terminal_that_takes_nothing(self):
        # The terminal's reader has stopped (a stalled link): kesto, held
        # up writing, still saves the session and ends at once.
        import fcntl
        import termios
        home = self.enterContext(tempfile.TemporaryDirectory())
        with open(os.path.join(home, "Kesto.hst"), "w") as f:
            f.writelines("echo %03d %s\n" % (i, "y" * 240) for i in range(255))
        env = dict(os.environ, KESTO_DRIVES=f"C={home}|DEMO", LANG="C.UTF-8")
        master, slave = os.openpty()

        proc = start_on_terminal(slave, own_kesto(home), env, home)
        try:
            answer_until_prompt(master)
            os.write(master, b"history\r" * 20)  # far more than the terminal holds
            # Until what waits to be read stops growing: kesto is held up.
            import array
            pending, last, since = array.array("i", [0]), -1, time.time()
            while time.time() - since < 0.5:
                fcntl.ioctl(master, termios.FIONREAD, pending)
                if pending[0] != last:
                    last, since = pending[0], time.time()
                time.sleep(0.05)
            with open(f"/proc/{proc.pid}/wchan") as f:
                self.assertNotEqual(f.read(), "do_sys_poll", "kesto is not held up writing")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=3), -signal.SIGTERM)
            with open(os.path.join(home, "Kesto.hst"), "rb") as f:
                saved = f.read().split(b"\n")
            self.assertEqual(saved[0], b"# history file")
            self.assertEqual(saved[-2], b"history")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(slave)
            os.close(master)

    def test_signal_ignored_by_the_caller_stays_ignored(self):
        s = self.start(env={}, wrap="trap '' USR1; ")
        s.wait_for("/demo/# ")
        os.kill(s.kesto_pid(), signal.SIGUSR1)
        out, _ = s.run("echo still here")
        self.assertEqual(out, ["still here"])


# A program that leaves the terminal in modes that break a shell's screen:
# the cursor hidden, a scroll region, no autowrap, origin and insert mode,
# application keys and keypad, mouse reports, the line-drawing character
# set. (tmux does not say whether it is on the alternate screen, so that
# one is not left here.)
UNTIDY = ("printf '\\033[?25l\\033[5;10r\\033[?7l\\033[?6h\\033[4h\\033[?1h\\033=\\033[?1000h"
          "\\033(0'\n")
# The same without origin mode: the cursor stays where the output ended.
UNTIDY_MAIN = "printf '\\033[?25l\\033[5;10r\\033[?7l\\033[4h\\033[?1h\\033=\\033[?1000h\\033(0'\n"
PANE_MODES = "#{cursor_flag} #{scroll_region_upper},#{scroll_region_lower} #{wrap_flag} #{origin_flag} " \
             "#{insert_flag} #{keypad_cursor_flag} #{keypad_flag} #{mouse_any_flag} #{alternate_on}"


class Modes(KestoCase):
    def test_modes_a_program_left_are_reset(self):
        files = dict(self.files)
        files["c/untidy.sh"] = UNTIDY
        s = self.start(files=files)
        s.wait_for("/demo/# ")
        normal = s.tmux("display-message", "-p", "-t", "k", PANE_MODES).strip()
        self.assertEqual(normal, "1 0,24 1 0 0 0 0 0 0")
        s.run("echo before")
        s.line("sh untidy.sh")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")
        self.assertEqual(s.tmux("display-message", "-p", "-t", "k", PANE_MODES).strip(), normal)
        # The shell's line in plain letters, wrapping at the edge.
        s.line("echo after and a line long enough to wrap " + "x" * 60)
        s.wait_for("after and a line long enough to wrap " + "x" * 43 + "\n" + "x" * 17 + "\n\n/demo/#")

    def test_modes_left_on_the_main_screen(self):
        files = dict(self.files)
        files["c/untidy.sh"] = UNTIDY_MAIN
        s = self.start(files=files)
        s.wait_for("/demo/# ")
        normal = s.tmux("display-message", "-p", "-t", "k", PANE_MODES).strip()
        for i in range(12):
            s.run(f"echo line {i}")
        s.line("sh untidy.sh")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")
        self.assertEqual(s.tmux("display-message", "-p", "-t", "k", PANE_MODES).strip(), normal)
        # Lines scroll through the whole screen again, not rows 5 to 10.
        for i in range(12, 20):
            s.run(f"echo line {i}")
        rows = s.rows()
        self.assertEqual(rows[-4:], ["line 19", "", "/demo/#", ""])
        self.assertEqual([r for r in rows if r.startswith("line")],
                         [f"line {i}" for i in range(20) if f"line {i}" in rows])


RESIZE_LINE = "echo 0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"


class Resize(KestoCase):
    def resize(self, s, cols, rows=25):
        """The pane resized, and kesto told: tmux shows its own reflowed
        text at once but tells the program a little later, and keys typed
        before that are taken in the old size, by any program."""
        s.tmux("resize-window", "-t", "k", "-x", str(cols), "-y", str(rows))
        deadline = time.time() + 5
        while True:
            with open(s.tty()) as tty:
                size = subprocess.run(["stty", "size"], stdin=tty, capture_output=True, text=True).stdout.split()
            if size == [str(rows), str(cols)] or time.time() > deadline:
                break
            time.sleep(0.02)
        time.sleep(0.2)

    def assertLineShown(self, s, text, cursor_at, cols, prompt="/demo/# ", kept_above=False):
        """The prompt and `text` once, wrapped at `cols`, nothing of it
        elsewhere, and the cursor `cursor_at` characters into the line.
        `kept_above`: the row just above it may hold the line's beginning,
        which the terminal brought back from its scrollback."""
        whole = prompt + text
        pieces = [whole[i:i + cols] for i in range(0, len(whole), cols)]

        def shown(rows):
            starts = [i for i, r in enumerate(rows) if r == pieces[0].rstrip()]
            if len(starts) != 1:
                return False
            at = starts[0]
            if [r for r in rows[at:at + len(pieces)]] != [p.rstrip() for p in pieces]:
                return False
            before = rows[:at]
            if kept_above and at and rows[at - 1].startswith(whole[:len(prompt) + 20]) and len(rows[at - 1]) < len(whole):
                before = rows[:at - 1]
            others = before + rows[at + len(pieces):]
            if any("0123" in r or "fghij" in r for r in others):
                return False
            place = len(prompt) + cursor_at
            return s.cursor() == (place % cols, at + place // cols)

        s.wait_for(shown)

    def test_resizes_while_editing(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.run("echo before")
        s.type(RESIZE_LINE)
        s.press(*["Left"] * 5)
        shown = RESIZE_LINE.lower()
        self.assertLineShown(s, shown, len(shown) - 5, 80)
        self.resize(s, 40)
        self.assertLineShown(s, shown, len(shown) - 5, 40)
        s.type("Z")
        shown = shown[:-5] + "z" + shown[-5:]
        self.assertLineShown(s, shown, len(shown) - 5, 40)
        self.resize(s, 100)
        self.assertLineShown(s, shown, len(shown) - 5, 100)
        self.resize(s, 1, 1)
        time.sleep(0.3)
        self.resize(s, 80)
        self.assertLineShown(s, shown, len(shown) - 5, 80)
        # Narrower than the prompt, a key there, and back. tmux keeps the
        # first rows of its own reflow of the line, which do not fit above
        # the cursor, in its scrollback (where no program reaches), and
        # brings them back when it is widened.
        self.resize(s, 6, 25)
        time.sleep(0.3)
        s.press("End")
        time.sleep(0.3)
        self.resize(s, 80)
        s.type("Y")
        shown = shown[:-5] + "y" + shown[-5:]
        self.assertLineShown(s, shown, len(shown) - 5, 80, kept_above=True)
        s.press("Enter")
        s.wait_for("0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEZYFGHIJ")

    def test_wider_than_the_screen(self):
        """A terminal wider than the 255 columns of the shell's screen shows
        it in its first 255 columns: a long line wraps there, whole."""
        s = self.start(size=(300, 25))
        s.wait_for("/demo/# ")
        line = "rem " + "".join(f"{i:03d}-" for i in range(62))
        s.type(line)
        self.assertLineShown(s, line, len(line), 255)
        # Typed and taken back inside the line, on either side of the edge.
        s.press(*["Left"] * 20)
        s.type("Z")
        shown = line[:-20] + "z" + line[-20:]
        self.assertLineShown(s, shown, len(shown) - 20, 255)
        s.press(*["Left"] * 40)
        s.press("BSpace")
        shown = shown[:-61] + shown[-60:]
        self.assertLineShown(s, shown, len(shown) - 60, 255)
        self.resize(s, 200)
        self.assertLineShown(s, shown, len(shown) - 60, 200)
        self.resize(s, 300)
        self.assertLineShown(s, shown, len(shown) - 60, 255)
        s.press("Escape")
        s.run("echo after")
        s.type(line)
        self.assertLineShown(s, line, len(line), 255)

    def assertLineThroughResizes(self, s, line, prompt, sizes):
        """`line` typed at a terminal 100 wide, then shown whole with its
        prompt after each resize to (columns, rows)."""
        s.type(line)
        self.assertLineShown(s, line, len(line), 100, prompt)
        for cols, rows in sizes:
            self.resize(s, cols, rows)
            self.assertLineShown(s, line, len(line), cols, prompt)

    def test_taller_than_the_screen(self):
        """A terminal taller than the 255 rows of the shell's screen shows it
        in a window of its rows: output moves the window down to the
        terminal's last row and then scrolls, with no row lost or drawn
        twice, and a line typed anywhere shows where the cursor is."""
        files = dict(self.files)
        files.update({f"c/many/f{i:03d}.txt": "x\n" for i in range(200)})
        s = self.start(size=(100, 300), files=files)
        rows = s.wait_for("/demo/# ")
        self.assertEqual(rows[1], "Kesto V 0.06")
        prompt = "/demo/# "
        line = "echo " + "0123456789abcdefghij-" * 5  # two rows with the prompt
        self.assertLineThroughResizes(s, line, prompt, [(100, 40), (100, 300)])
        s.press("Escape")
        s.run("cd many")
        prompt = "/demo/many/# "
        start = s.cursor()[1]
        # The shell's own output, past row 255 and down to the last row.
        for k in range(1, 9):
            s.line("ls")
            rows = s.wait_for(lambda rows: rows.count("/demo/many/# ls") == k and rows[s.cursor()[1]] == "/demo/many/#")
            block = rows[start:s.cursor()[1]]
            if k == 1:
                listing = block
                self.assertIn("      f198.txt        f199.txt", listing)
            self.assertEqual(block, listing)
            start += len(listing)
        self.assertGreater(start, 255)
        self.assertEqual(s.cursor(), (13, start))
        # A wrapped line below row 255 while the window has not reached the
        # terminal's end, drawn again in another width.
        self.assertLineThroughResizes(s, line, prompt, [(60, 300), (100, 300)])
        s.press("Escape")
        s.line("ls")
        rows = s.wait_for(lambda rows: rows[299] == "/demo/many/#" and s.cursor() == (13, 299))
        self.assertEqual(rows[299 - len(listing):299], listing)
        # A program's output, then a line at the bottom, through a resize
        # to fewer rows than the screen's and back.
        s.line("seq 1 400")
        rows = s.wait_for(lambda rows: rows[297:300] == ["400", "", "/demo/many/#"])
        self.assertEqual(rows[:298], [str(i) for i in range(103, 401)])
        self.assertLineThroughResizes(s, line, prompt, [(100, 40), (100, 300)])
        s.press("Enter")
        rows = s.wait_for(lambda rows: rows[299] == "/demo/many/#" and s.cursor() == (13, 299))
        self.assertEqual("".join(rows[296:298]), line[5:])

    def test_resize_with_the_line_at_the_bottom(self):
        s = self.start()
        s.wait_for("/demo/# ")
        for i in range(14):
            s.run(f"echo line {i}")
        s.type(RESIZE_LINE)
        shown = RESIZE_LINE.lower()
        self.resize(s, 30, 10)
        self.assertLineShown(s, shown, len(shown), 30)
        s.press("BSpace")
        shown = shown[:-1]
        self.assertLineShown(s, shown, len(shown), 30)
        self.resize(s, 80, 25)
        self.assertLineShown(s, shown, len(shown), 80)
        s.press("Enter")
        rows = s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")
        self.assertIn("0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI", rows)


class Stop(KestoCase):
    def stop_and_continue(self, s, between=()):
        """kesto's job stopped from outside (in raw mode Ctrl-Z is a key),
        then `fg` typed to the shell it was started from."""
        os.killpg(os.getpgid(s.kesto_pid()), signal.SIGTSTP)
        s.wait_for("Stopped")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "$")
        for line in between:
            s.line(line)
        s.line("fg")

    def test_stop_and_continue_keep_the_screen(self):
        s = self.start(job_control=True)
        s.wait_for("/demo/# ")
        s.run("echo before the stop")
        s.type("echo half")
        s.wait_for("/demo/# echo half")
        self.stop_and_continue(s, ["echo from the shell meanwhile"])
        # Everything above stays; the line comes back below what the shell
        # wrote meanwhile, with its prompt, and editing goes on.
        rows = s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo half")
        at = s.cursor()[1]
        self.assertEqual(rows[1:3], ["Kesto V 0.06", "A command shell for the DOS text console"])
        self.assertIn("before the stop", rows)
        self.assertIn("from the shell meanwhile", rows[:at])
        s.type(" more")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo half more")
        s.press("Enter")
        s.wait_for(lambda rows: "half more" in rows and rows[s.cursor()[1]] == "/demo/#")
        s.press("C-d")
        s.wait_for("[exit 0]")
        self.assertTerminalAsBefore(s)


    def test_stop_and_continue_below_row_255(self):
        """The same on a terminal taller than the shell's screen, the line
        below its row 255 but not on the terminal's last row."""
        s = self.start(job_control=True, size=(80, 300))
        s.wait_for("/demo/# ")
        s.line("seq 1 270")
        s.wait_for("270\n\n/demo/#")
        s.type("echo half")
        rows = s.wait_for("/demo/# echo half")
        before = s.cursor()[1]
        self.assertGreater(before, 255)
        self.stop_and_continue(s, ["echo from the shell meanwhile"])
        rows = s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo half")
        at = s.cursor()[1]
        self.assertGreater(at, before)
        self.assertLess(at, 299)
        self.assertEqual(rows[before - 271:before], [str(i) for i in range(1, 271)] + [""])
        self.assertIn("from the shell meanwhile", rows[before:at])
        s.type(" more")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo half more")
        s.press("Enter")
        rows = s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")
        self.assertEqual(rows[s.cursor()[1] - 2], "half more")
        s.press("C-d")
        s.wait_for("[exit 0]")
        self.assertTerminalAsBefore(s)

class Paste(KestoCase):
    """Bracketed paste: tmux brackets a paste (paste-buffer -p) only for a
    program that asked for it."""

    def paste(self, s, text):
        s.tmux("set-buffer", "-b", "p", text)
        s.tmux("paste-buffer", "-p", "-b", "p", "-t", "k")

    def test_pasted_text_is_typed_and_runs_nothing(self):
        s = self.start(cwd="c")
        s.wait_for("/demo/# ")
        # Tabs are blanks, not completion; a line end runs nothing and ends
        # what the paste gives the line.
        cases = [
            ("grep -c rea\tdocs\t\tx", "grep -c rea docs  x"),
            ("echo one\necho two\n", "echo one"),
            ("echo a\r\nb", "echo a"),
            ("echo \x04\x03\x1b[Dx\x7fy", "echo xy"),
            ("echo äöü\n", "echo äöü"),
        ]
        for text, shown in cases:
            with self.subTest(text=text):
                self.paste(s, text)
                s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# " + shown)
                time.sleep(0.2)
                self.assertEqual(s.rows()[s.cursor()[1]], "/demo/# " + shown)
                self.assertEqual(s.cursor()[1], 5, "nothing ran")
                s.press("Escape")
        s.type("echo x")
        self.paste(s, " and y\n")
        s.wait_for(lambda rows: rows[5] == "/demo/# echo x and y")
        s.press("Enter")
        s.wait_for("x and y\n\n/demo/#")

    def assertPasteOff(self, s, rows_ok=None):
        """After the run: a paste reaches the shell the pane came back to
        unbracketed (its terminal echoes what it gets)."""
        s.wait_for("[exit ")
        self.paste(s, "after")
        rows = s.wait_for("after")
        self.assertNotIn("200~", "\n".join(rows))

    def test_paste_is_off_whenever_the_terminal_is_handed_back(self):
        s = self.start()
        s.wait_for("/demo/# ")
        # A program gets the paste as it is.
        s.line("cat")
        time.sleep(0.3)
        self.paste(s, "pasted into cat\n")
        rows = s.wait_for(lambda rows: rows.count("pasted into cat") == 2)
        self.assertNotIn("200~", "\n".join(rows))
        s.press("C-d")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/#")
        self.paste(s, "echo back\n")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo back")
        s.press("Escape")
        s.press("C-d")
        self.assertPasteOff(s)
        for way in ("signal", "break"):
            with self.subTest(way=way):
                s = self.start()
                s.wait_for("/demo/# ")
                os.kill(s.kesto_pid(), signal.SIGTERM if way == "signal" else signal.SIGINT)
                self.assertPasteOff(s)


def send_bytes(s, hex_text):
    """The bytes given in hex, as the terminal sends them, in one piece."""
    hex_text = hex_text.replace(" ", "")
    s.tmux("send-keys", "-t", "k", "-H", *(hex_text[i:i + 2] for i in range(0, len(hex_text), 2)))


class OtherTerminals(KestoCase):
    """The keys of the Linux console, rxvt, screen and tmux, as bytes."""

    def test_function_keys_and_alt_are_keys_the_editor_passes_over(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.type("echo ab")
        s.wait_for(lambda rows: rows[5] == "/demo/# echo ab")
        forms = [
            "1b5b5b41", "1b5b5b42", "1b5b5b43", "1b5b5b44", "1b5b5b45",  # Linux console F1-F5
            "1b5b32357e", "1b5b33347e",  # its Shift-F3, Shift-F10
            "1b5b3131 5e", "1b5b3233 24", "1b5b3240",  # rxvt Ctrl-F1, Shift-F11, Ctrl-Shift-Insert
            "1b4f63", "1b4f64", "1b5b61",  # rxvt Ctrl-Right, Ctrl-Left, Shift-Up
            "1b4f50", "1b5b31357e", "1b5b313b3550",  # screen and tmux F1, F5, Ctrl-F1
            "1b62", "1b42", "1b31", "1b2e",  # Alt-b, Alt-B, Alt-1, Alt-.
            "1b1b5b44",  # Alt-Left as rxvt sends it
            "1b5b343239343936373239397e",  # a number past any int
        ]
        for form in forms:
            send_bytes(s, form)
        s.type("c")
        s.wait_for(lambda rows: rows[5] == "/demo/# echo abc")
        time.sleep(0.2)
        self.assertEqual(s.rows()[5], "/demo/# echo abc")
        self.assertEqual(s.cursor(), (16, 5))
        # Home and End of the Linux console and rxvt are the PC's, which
        # the editor passes over too; Escape alone still clears the line.
        for form in ("1b5b317e", "1b5b347e", "1b5b377e", "1b5b387e"):
            send_bytes(s, form)
        s.press("Escape")
        s.wait_for(lambda rows: rows[5] == "/demo/#")
        s.type("echo done")
        s.press("Enter")
        s.wait_for("done\n\n/demo/#")


class Narrowing(KestoCase):
    """A line of two and of three rows through narrower and wider windows:
    the terminal keeps its rows one line, so its reflow leaves no copy."""

    def test_lines_of_two_and_three_rows(self):
        check = Resize.assertLineShown
        for length in (100, 170):
            with self.subTest(length=length):
                s = self.start()
                s.wait_for("/demo/# ")
                text = "echo " + ("0123456789abcdefghij-" * 9)[:length]
                s.type(text)
                check(self, s, text, len(text), 80)
                for cols in (50, 80, 30, 80, 50, 100, 80):
                    Resize.resize(self, s, cols)
                    check(self, s, text, len(text), cols)
                s.press("Left", "Left")
                s.type("Z")
                shown = text[:-2] + "z" + text[-2:]
                check(self, s, shown, len(shown) - 2, 80)
                s.press("Enter")
                s.wait_for(shown[5:].upper()[:20].lower())


class Background(KestoCase):
    def test_output_of_a_background_job_while_the_prompt_waits(self):
        s = self.start()
        s.wait_for("/demo/# ")
        s.line("(sleep 1; echo one; echo two) &")
        # No staircase: each line at the left edge; the prompt drawn again
        # below what came, and the line goes on there.
        rows = s.wait_for(lambda rows: "two" in rows and rows[s.cursor()[1]] == "/demo/#", timeout=12)
        at = rows.index("two")
        self.assertEqual(rows[at - 1], "/demo/# one")
        self.assertEqual(s.cursor(), (8, at + 1))
        s.type("echo after")
        s.press("Enter")
        rows = s.wait_for(lambda rows: "after" in rows and rows[s.cursor()[1]] == "/demo/#")
        self.assertEqual(rows[at + 1:at + 3], ["/demo/# echo after", "after"])


class FakeTerminal:
    """kesto on a pseudo-terminal whose other side this test plays: it
    sees every byte kesto sends and answers its queries as told."""

    def __init__(self, case):
        import shutil
        import tempfile
        self.dir = tempfile.mkdtemp(prefix="kesto-fake-")
        case.addCleanup(shutil.rmtree, self.dir, True)
        os.makedirs(os.path.join(self.dir, "kesto"))
        for b in (KESTO, HOSTCMD):
            shutil.copy(b, os.path.join(self.dir, "kesto"))
        env = dict(os.environ, KESTO_DRIVES=f"C={self.dir}|DEMO", COMSPEC="C:\\KESTO\\HOSTCMD", LANG="C.UTF-8",
                   TERM="xterm-256color")
        self.master, slave = os.openpty()

        self.proc = start_on_terminal(slave, os.path.join(self.dir, "kesto", "kesto"), env, self.dir)
        os.close(slave)
        case.addCleanup(self.close)
        self.seen = b""

    def read_until(self, marker, timeout=5.0):
        """What kesto sent up to and with `marker` (from where the last
        read stopped)."""
        import select
        deadline = time.time() + timeout
        while marker not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"{marker!r} did not come; kesto sent {self.seen[-300:]!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.seen += os.read(self.master, 65536)
        at = self.seen.index(marker) + len(marker)
        got, self.seen = self.seen[:at], self.seen[at:]
        return got

    def send(self, data):
        os.write(self.master, data)

    def quiet(self, seconds=0.3):
        """Everything kesto sends within `seconds`."""
        import select
        end = time.time() + seconds
        while True:
            ready, _, _ = select.select([self.master], [], [], max(0, end - time.time()))
            if not ready:
                got, self.seen = self.seen, b""
                return got
            self.seen += os.read(self.master, 65536)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


class ModeReports(unittest.TestCase):
    """The alternate screen after a program: left only where the terminal
    says it is on it (tmux cannot say, so this plays a terminal that can)."""

    def start(self, answers_modes):
        t = FakeTerminal(self)
        t.read_until(b"\x1b[6n")
        t.send(b"\x1b[2;1R")
        t.read_until(b"/demo/#")
        t.quiet()
        self.answers = answers_modes
        return t

    def run_line(self, t, line, on_alternate, row):
        t.send(line.encode() + b"\r")
        got = t.read_until(b"\x1b[6n")
        asked = b"\x1b[?1049$p" in got
        if asked and self.answers:
            t.send(b"\x1b[?1049;%d$y" % (1 if on_alternate else 2))
        t.send(b"\x1b[%d;1R" % row)
        return asked, t.read_until(b"/demo/#") + t.quiet()

    def test_left_only_when_the_terminal_says_so(self):
        t = self.start(answers_modes=True)
        asked, after = self.run_line(t, "echo one", on_alternate=False, row=5)
        self.assertTrue(asked)
        self.assertNotIn(b"\x1b[?1049l", after)
        self.assertIn(b"\x1b[r\x1b[5H\x1b[m\x1b[J", after)  # the modes, then back to its place
        t.send(b"echo two\r")
        got = t.read_until(b"\x1b[6n")
        self.assertIn(b"\x1b[?1049$p", got)
        t.send(b"\x1b[?1049;1$y\x1b[12;1R")
        # On the alternate screen: told to leave it, and asked where the
        # cursor is on the main one.
        got = t.read_until(b"\x1b[6n")
        self.assertEqual(got, b"\x1b[?1049l\x1b[6n")
        t.send(b"\x1b[7;1R")
        after = t.read_until(b"/demo/#")
        self.assertIn(b"\x1b[7H", after)

    def test_a_terminal_that_cannot_say_is_not_asked_again(self):
        t = self.start(answers_modes=False)
        asked, after = self.run_line(t, "echo one", on_alternate=False, row=5)
        self.assertTrue(asked)
        self.assertNotIn(b"\x1b[?1049l", after)
        asked, after = self.run_line(t, "echo two", on_alternate=False, row=8)
        self.assertFalse(asked)
        self.assertNotIn(b"\x1b[?1049l", after)
        self.assertIn(b"\x1b[8H", after)


class Replies(unittest.TestCase):
    """Cursor reports on a terminal this test plays: taken only while one
    is awaited, not used when they cannot be right, and a late one does
    not turn them off."""

    def start(self):
        t = FakeTerminal(self)
        t.read_until(b"\x1b[6n")
        t.send(b"\x1b[2;1R")
        t.read_until(b"/demo/#")
        t.quiet()
        return t

    def run_line(self, t, line, answer):
        """The line run; the mode query after it is not answered, the cursor
        query with `answer` (None: not at all). What kesto sent then."""
        t.send(line + b"\r")
        t.read_until(b"\x1b[6n")
        if answer:
            t.send(answer)
        return t.read_until(b"/demo/#", timeout=5) + t.quiet()

    def test_a_report_only_while_one_is_awaited(self):
        t = self.start()
        # Shift-F3 and Ctrl-F3 of xterm have the form of a report: keys here,
        # which the editor passes over; nothing is erased.
        t.send(b"echo ab\x1b[1;2R\x1b[1;5R\x1b[12;40Rc")
        got = t.read_until(b"c")
        self.assertNotIn(b"\x1b[J", got)
        self.assertNotIn(b"\x1b[K", got)
        # Numbers past any int are held, not taken for a key.
        t.send(b"\x1b[4294967299~\x1b[1;4294967299R\x1b[99999999999999999999;2Rd")
        t.read_until(b"d")
        after = self.run_line(t, b"", b"\x1b[6;1R")
        self.assertIn(b"\x1b[6H", after)
        t.send(b"\x1b[A")  # the line comes back from the history as typed
        self.assertIn(b"echo abcd", t.read_until(b"abcd"))
        t.send(b"\x1b")
        time.sleep(0.1)
        # Typed while a program runs: keys, not the answer to the report
        # the shell asks for after the program.
        t.send(b"sleep 0.5\r")
        time.sleep(0.2)
        t.send(b"\x1b[1;2R\x1b[1;5R")
        got = t.read_until(b"\x1b[6n")
        t.send(b"\x1b[8;1R")
        after = t.read_until(b"/demo/#") + t.quiet()
        self.assertIn(b"\x1b[8H", after)
        self.assertNotIn(b"\x1b[1;2H", got + after)

    def test_late_and_impossible_answers(self):
        t = self.start()
        # No answer in time: the shell goes on with the cursor unknown; the
        # answer that comes later is passed over, and the next run asks
        # again and takes its answer.
        after = self.run_line(t, b"echo one", None)
        t.send(b"\x1b[4;1R")
        time.sleep(0.2)
        after = self.run_line(t, b"echo two", b"\x1b[9;1R")
        self.assertIn(b"\x1b[9H", after)
        # A report that cannot be on the terminal (row 40 of 25) is not used.
        after = self.run_line(t, b"echo three", b"\x1b[40;1R")
        self.assertNotIn(b"\x1b[40H", after)
        after = self.run_line(t, b"echo four", b"\x1b[11;1R")
        self.assertIn(b"\x1b[11H", after)


class SlowLinks(unittest.TestCase):
    def test_characters_and_sequences_in_pieces(self):
        t = FakeTerminal(self)
        t.read_until(b"\x1b[6n")
        t.send(b"\x1b[2;1R")
        t.read_until(b"/demo/#")
        t.send(b"echo ")
        t.read_until(b"echo ")
        # Each byte of a character 0.2 s after the one before: far longer
        # than an Escape sequence may take; the character still comes.
        for piece in (b"\xc3", b"\xa4", b"\xe2", b"\x94", b"\x80", b"\xc3", b"x"):
            t.send(piece)
            time.sleep(0.2)
        self.assertIn("ä─x".encode(), t.quiet())
        t.send(b"\r")
        t.read_until("ä─x\r\n".encode())


class NoColour(KestoCase):
    def test_no_color_gives_the_terminals_own_colours(self):
        for value, coloured in (("1", False), ("", True)):
            with self.subTest(NO_COLOR=value):
                s = self.start(env={"NO_COLOR": value})
                s.wait_for("/demo/# ")
                s.line("ls")
                s.wait_for("readme.txt")
                rows = s.coloured_rows()
                for text in ("/demo/#", "readme.txt", "games/"):
                    self.assertEqual(foreground_of(rows, text) != "", coloured, text)
                s.type("echo still")
                s.press("Left", "Left")
                s.type("X")
                s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/# echo stixll")


class Colours(KestoCase):
    def test_ls_colours_and_marks(self):
        files = dict(self.files)
        files["c/\u00e4pfel.txt"] = "x"
        s = self.start(files=files)
        s.wait_for("/demo/# ")
        s.line("ls")
        s.wait_for("readme.txt")
        rows = s.coloured_rows()
        self.assertIn("93", colour_of(rows, "readme.txt").split(";"))
        self.assertIn("93", colour_of(rows, "Äpfel.txt").split(";"))
        self.assertIn("94", colour_of(rows, "games/").split(";"))


def foreground_of(coloured_rows, text):
    """The foreground SGR code (as "93") in force where `text` first shows,
    "" for the default; the colour carries from row to row, as tmux writes
    only its changes."""
    fg = ""
    for row in coloured_rows:
        runs = sgr_runs_carried(row, fg)
        for code, piece in runs:
            if text in piece:
                return code
        if runs:
            fg = runs[-1][0]
    raise AssertionError(f"{text!r} is not on the pane")


def sgr_runs_carried(row, fg):
    """The row as (foreground code, text) pieces, starting from `fg`."""
    runs = []
    for piece in re.split(r"(\x1b\[[0-9;]*m)", row):
        if piece.startswith("\x1b["):
            for code in piece[2:-1].split(";") or ["0"]:
                if code in ("", "0", "39"):
                    fg = ""
                elif code.isdigit() and (30 <= int(code) <= 37 or 90 <= int(code) <= 97):
                    fg = code
            runs.append((fg, ""))
        elif piece:
            runs.append((fg, piece))
    return runs


# A real directory with long and mixed-case names, as a Linux disk has them.
LONG_NAMES = {
    "c/kesto/Kesto.col": "txt=14" + CRLF + "/=9" + CRLF + "exe=10" + CRLF,
    "c/docs/Annual Report 2023.txt": "the annual report\n",
    "c/docs/README.TXT": "upper case\n",
    "c/docs/ReadMe.txt": "mixed case\n",
    "c/docs/Setup Program.exe": "x\n",
    "c/docs/Sub Folder/inner notes.txt": "inside\n",
}


class Listing(KestoCase):
    files = LONG_NAMES
    cwd = "c/docs"

    def test_ls_shows_short_names_in_their_colours(self):
        s = self.start()
        s.wait_for("/demo/docs/# ")
        out, _ = s.run("ls -1")
        self.assertEqual(out, ["Kesto: ls: debug-msg - parsing 1", "./", "../", "annual~1.txt", "readme.txt",
                               "readme~1.txt", "setupp~1.exe*", "subfol~1/"])
        rows = s.coloured_rows()
        for text, fg in [("./", "94"), ("../", "94"), ("annual~1.txt", "93"), ("readme.txt", "93"),
                         ("readme~1.txt", "93"), ("setupp~1.exe*", "92"), ("subfol~1/", "94"),
                         ("Kesto: ls:", "")]:
            with self.subTest(name=text):
                self.assertEqual(foreground_of(rows, text), fg)
        # The long format: the name field of 14, the size in 10.
        out, _ = s.run("ls -l readme~1.txt")
        self.assertEqual(out[-1], "  readme~1.txt        11")
        # A short name reaches the host as the name it stands for.
        out, _ = s.run("cat annual~1.txt")
        self.assertEqual(out, ["the annual report"])


    def test_links_that_lead_nowhere(self):
        s = self.start()
        s.wait_for("/demo/docs/# ")
        os.mkdir(s.path("c/links"))
        os.symlink("nothing here at all", s.path("c/links/dangling.txt"))
        os.symlink("loopb.txt", s.path("c/links/loopa.txt"))
        os.symlink("loopa.txt", s.path("c/links/loopb.txt"))
        os.symlink("../docs/README.TXT", s.path("c/links/good.txt"))
        out, _ = s.run("ls -l ..\\links\\*.*")
        self.assertEqual(out[-4:], ["  dangling.txt         0", "      good.txt        11",
                                    "     loopa.txt         0", "     loopb.txt         0"])
        # Tab offers them as the files they are.
        s.type("cat ../links/loop")
        s.press("Tab")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/docs/# cat ../links/loop")
        s.press("Escape")


    def test_sizes_of_huge_files(self):
        # Unsigned 32-bit sizes, as FAT32 has them, with a blank before a
        # size of ten digits; a host file beyond 4 GiB - 1 shows that.
        s = self.start()
        s.wait_for("/demo/docs/# ")
        os.mkdir(s.path("c/huge"))
        for name, size in (("s2g.dat", 2147483647), ("s3g.dat", 3000000000), ("s5g.dat", 5000000000)):
            with open(s.path("c/huge/" + name), "wb") as f:
                f.truncate(size)
        out, _ = s.run("ls -l ..\\huge\\*.*")
        self.assertEqual(sorted(out[-3:]), ["       s2g.dat 2147483647", "       s3g.dat 3000000000",
                                            "       s5g.dat 4294967295"])


class Completion(KestoCase):
    files = LONG_NAMES
    cwd = "c/docs"

    def test_tab_gives_short_names_and_a_second_tab_lists_them(self):
        s = self.start()
        s.wait_for("/demo/docs/# ")
        # Two candidates: their common beginning.
        s.type("cat read")
        s.press("Tab")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/docs/# cat readme")
        # The second Tab lists them in 16-column cells in their colour
        # and draws the prompt and the line again below.
        s.press("Tab")
        rows = s.wait_for(lambda rows: "readme.txt      readme~1.txt" in rows)
        at = rows.index("readme.txt      readme~1.txt")
        self.assertEqual(rows[at - 1], "/demo/docs/# cat readme")
        self.assertEqual(rows[at + 1], "/demo/docs/# cat readme")
        self.assertEqual(s.cursor(), (len("/demo/docs/# cat readme"), at + 1))
        self.assertEqual(foreground_of(s.coloured_rows(), "readme~1.txt"), "93")
        s.type("~")
        s.press("Tab")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/docs/# cat readme~1.txt")
        s.press("Enter")
        s.wait_for("mixed case")
        # The first word: programs and directories only.
        s.type("se")
        s.press("Tab")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/docs/# setupp~1.exe")

    def test_cd_with_tab_into_a_directory(self):
        s = self.start()
        s.wait_for("/demo/docs/# ")
        # After cd only directories count: the one there, with its "/".
        s.type("cd s")
        s.press("Tab")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/docs/# cd subfol~1/")
        s.press("Enter")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/docs/subfol~1/#")
        out, _ = s.run("pwd")
        self.assertEqual(out, [s.c + "/docs/Sub Folder"])
        s.type("cat inn")
        s.press("Tab")
        s.wait_for(lambda rows: rows[s.cursor()[1]] == "/demo/docs/subfol~1/# cat innern~1.txt")
        s.press("Enter")
        s.wait_for("inside")


class Names(KestoCase):
    files = dict(BASE_FILES, **{
        "c/notes/Notes.txt": "upper\n",
        "c/notes/notes.txt": "lower\n",
        "c/notes/Sub/": "",
        "c/notes/sub": "a file\n",
        **{f"c/many/prefixname_{n}.txt": f"number {n}\n" for n in range(100, 111)},
        "c/kept/f.txt": "one\n",
        "c/other/": "",
    })

    def test_a_name_the_host_has_exactly_is_that_file(self):
        s = self.start(cwd="c/notes")
        s.wait_for("/demo/notes/# ")
        out, _ = s.run("cat notes.txt Notes.txt NOTES.TXT notes~1.txt")
        self.assertEqual(out, ["lower", "upper", "upper", "lower"])
        # Kesto's own ls finds the same entry: its short name and size.
        out, _ = s.run("ls -l notes.txt")
        self.assertEqual(out[-1], "   notes~1.txt         6")
        s.run("echo new >notes.txt")
        for name, text in [("Notes.txt", "upper\n"), ("notes.txt", "new\n")]:
            with open(s.path("c/notes/" + name)) as f:
                self.assertEqual(f.read(), text)
        s.run("rm notes.txt")
        self.assertTrue(os.path.exists(s.path("c/notes/Notes.txt")))
        self.assertFalse(os.path.exists(s.path("c/notes/notes.txt")))
        # The exact name is a file, not a directory; the DOS name is one.
        out, _ = s.run("cd sub")
        self.assertEqual(out, ["hostcmd: cd: no such directory: sub"])
        out, prompt = s.run("cd SUB")
        self.assertEqual(prompt, "/demo/notes/sub/#")
        out, _ = s.run("pwd")
        self.assertEqual(out, [s.c + "/notes/Sub"])

    def test_a_short_name_stays_with_its_file(self):
        s = self.start(cwd="c/many")
        s.wait_for("/demo/many/# ")
        out, _ = s.run("ls -1 prefix~1.txt")
        self.assertEqual(out[-1], "prefix~1.txt")
        # A name that sorts first, made by a program the shell runs and by
        # one it does not: the short name shown still names its file, in
        # kesto and in hostcmd.
        s.run("touch prefixname_0.txt")
        out, _ = s.run("cat prefix~1.txt")
        self.assertEqual(out, ["number 100"])
        with open(s.path("c/many/prefixname_00.txt"), "w") as f:
            f.write("new\n")
        out, _ = s.run("ls -l prefix~1.txt")
        self.assertEqual(out[-1], "  prefix~1.txt        11")
        out, _ = s.run("cat prefix~2.txt prefi~11.txt")
        self.assertEqual(out, ["number 101", "number 110"])
        # The new names take numbers no name had, in byte order.
        out, _ = s.run("cat prefi~13.txt")
        self.assertEqual(out, ["new"])
        out, _ = s.run("ls -l prefi~12.txt")
        self.assertEqual(out[-1], "  prefi~12.txt         0")
        # Removed, a file gives its short name up; the others keep theirs.
        s.run("rm prefixname_100.txt")
        out, _ = s.run("cat prefix~2.txt")
        self.assertEqual(out, ["number 101"])

    def test_a_listing_follows_a_file_linked_from_elsewhere(self):
        s = self.start(cwd="c/kept")
        s.wait_for("/demo/kept/# ")
        time.sleep(3.1)  # kept from now on: quiet for two seconds
        out, _ = s.run("ls -l")
        self.assertEqual(out[-1], "         f.txt         4")
        s.run("ln f.txt ..\\other\\g.txt")
        s.run("echo more >> ..\\other\\g.txt")
        out, _ = s.run("ls -l f.txt")
        self.assertEqual(out[-1], "         f.txt         9")
        # Written by another program through the other name.
        with open(s.path("c/other/g.txt"), "a") as f:
            f.write("and more\n")
        out, _ = s.run("ls -l *.txt")
        self.assertEqual(out[-1], "         f.txt        18")


class Drives(KestoCase):
    """Drives whose folders go away, long lines and the names that come
    back from hostcmd."""

    def test_drive_that_vanishes_leaves_the_others(self):
        s = self.start(files=dict(self.files, **{"d/backup/old.txt": "old\n"}), size=(120, 25))
        s.wait_for("/demo/# ")
        self.assertEqual(s.run("d:"), ([], "/backup/#"))
        self.assertEqual(s.run("c:"), ([], "/demo/#"))
        shutil.rmtree(s.path("d"))  # the stick is pulled
        steps = [
            ("echo on c", ["on c"], "/demo/#"),
            ("cat readme.txt", ["the readme"], "/demo/#"),
            ("cd games", [], "/demo/games/#"),
            ("cd d:\\backup", ["hostcmd: cd: no such directory: d:\\backup"], "/demo/games/#"),
            ("cat d:\\backup\\old.txt", [f"cat: {s.d}/backup/old.txt: No such file or directory"], "/demo/games/#"),
            ("ls d:\\", ["Kesto: ls: debug-msg - filemask set to d:\\"], "/demo/games/#"),
            ("cd d:\\", ["hostcmd: cd: no such directory: d:\\"], "/demo/games/#"),
            ("d:", [], "d:/#"),
            ("echo on d", [f"hostcmd: cannot enter the current directory D:\\: No such file or directory"], "d:/#"),
            ("c:", [], "/demo/games/#"),
            ("dir", ["Adventure\\ Of\\ A\\ Lifetime.txt  chess.com"], "/demo/games/#"),
        ]
        for line, output, prompt in steps:
            with self.subTest(line=line):
                self.assertEqual(s.run(line), (output, prompt))
        # A drive whose folder is now a file is as gone.
        with open(s.path("d"), "w") as f:
            f.write("a file\n")
        self.assertEqual(s.run("cd d:\\"), (["hostcmd: cd: no such directory: d:\\"], "/demo/games/#"))
        self.assertEqual(s.run("d:"), ([], "d:/#"))
        self.assertEqual(s.run("c:"), ([], "/demo/games/#"))
        # The stick comes back: the drive is there again.
        os.remove(s.path("d"))
        os.makedirs(s.path("d/backup"))
        with open(s.path("d/backup/new.txt"), "w") as f:
            f.write("back again\n")
        self.assertEqual(s.run("cat d:\\backup\\new.txt"), (["back again"], "/demo/games/#"))
        self.assertEqual(s.run("d:"), ([], "/backup/#"))
        self.assertEqual(s.run("cd backup"), ([], "/backup/backup/#"))
        self.assertEqual(s.run("ls"), (["            ./             ../         new.txt"], "/backup/backup/#"))
        self.assertEqual(s.run("c:"), ([], "/demo/games/#"))
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)
        self.assertTrue(os.path.exists(s.path("c/kesto/Kesto.hst")))

    def test_wildcard_that_expands_past_one_argument(self):
        # 6,000 names of 36 characters, quoted: some 250 KiB of line, more
        # than the 128 KiB the kernel takes as one argument.
        names = [f"holiday photo from the lake {i:04}.jpg" for i in range(6000)]
        files = dict(self.files, **{"c/photos/" + n: "" for n in names}, **{"c/bk/": ""})
        s = self.start(files=files)
        s.wait_for("/demo/# ")
        s.run("cd photos")
        self.assertEqual(s.run("cp *.jpg ..\\bk", timeout=30), ([], "/demo/photos/#"))
        self.assertEqual(sorted(os.listdir(s.path("c/bk"))), names)
        out, _ = s.run("for f in *.jpg; do echo \"$f\"; done | sort | uniq | wc -l", timeout=30)
        self.assertEqual(out, ["6000"])
        # The programs sh runs do not get the line's file.
        out, _ = s.run("p=/proc/self/fd; echo *.jpg >nul && ls $p", timeout=30)
        self.assertEqual(out, ["0  1  2  3"])
        self.assertFalse(os.path.exists(s.path("c/photos/nul")))
        s.press("C-d")
        self.assertEqual(s.exit_code(), 0)

    def test_names_hostcmd_prints_are_cleaned(self):
        # Below a folder that may be entered but not listed, a name's
        # control bytes are "_" in the DOS text, as in a short name; no
        # byte of a name acts on the terminal.
        folder = "c/locked/\x1b[2J"
        aliases = ALIASES + "cx=cd \x1b[H\x1b[2Jnothere" + CRLF
        s = self.start(files=dict(self.files, **{folder + "/x.txt": "", "c/kesto/Kesto.als": aliases}), cwd=folder,
                       unlisted=["c/locked"])
        rows = s.wait_for("# ")
        self.assertEqual(rows[1], "Kesto V 0.06")
        out, prompt = s.run("cd")
        self.assertEqual(out, ["C:\\LOCKED\\_[2J"])
        self.assertEqual(s.rows()[1], "Kesto V 0.06", "the screen was cleared")
        out, _ = s.run("cx")
        self.assertEqual(out, ["hostcmd: cd: no such directory: \u2190[H\u2190[2Jnothere"])
        self.assertEqual(s.rows()[1], "Kesto V 0.06", "the screen was cleared")

    def test_root_the_map_cannot_carry(self):
        for folder, why in (("c/my|stuff", '"|"'), ("c/a;b", '";"')):
            with self.subTest(folder=folder):
                s = self.start(files=dict(self.files, **{folder + "/": ""}), cwd=folder, drives="C=.|DEMO",
                               size=(200, 25))
                self.assertEqual(s.exit_code(), 2)
                self.assertIn(f"kesto: KESTO_DRIVES: drive C: the directory's path holds {why}, which cannot be "
                              f"handed on to programs: {s.path(folder)}", s.rows())
                self.assertTerminalAsBefore(s)


class NoTerminal(unittest.TestCase):
    def test_exits_at_once_without_a_terminal(self):
        for stdin in (subprocess.DEVNULL, subprocess.PIPE):
            started = time.time()
            r = subprocess.run([KESTO], stdin=stdin, capture_output=True, text=True, timeout=10)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("kesto: standard input is not a terminal", r.stderr)
            self.assertLess(time.time() - started, 5)

    def test_over_ssh_without_a_terminal(self):
        r = subprocess.run([KESTO], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn("ssh -t", r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1)

    def test_a_terminal_that_cannot_move_the_cursor(self):
        """TERM=dumb, or no answer to the cursor report: one line, exit code
        1, nothing written to the terminal but the query itself."""
        import select
        for term, sent in (("dumb", b""), ("xterm", b"\x1b[6n")):
            with self.subTest(TERM=term):
                master, slave = os.openpty()
                env = dict(os.environ, TERM=term, KESTO_DRIVES="C=/tmp")
                started = time.time()
                r = subprocess.run([KESTO], stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=env,
                                   text=True, timeout=10)
                os.close(slave)
                out = b""
                while select.select([master], [], [], 0.1)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    out += chunk
                os.close(master)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.splitlines()), 1)
                self.assertIn("cursor", r.stderr)
                self.assertEqual(out, sent)
                self.assertLess(time.time() - started, 3)

    def test_bad_drive_map(self):
        master, slave = os.openpty()
        env = dict(os.environ, KESTO_DRIVES="C=/nonexistent/kesto")
        r = subprocess.run([KESTO], stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=env,
                           text=True, timeout=10)
        os.close(slave)
        os.close(master)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "kesto: KESTO_DRIVES: drive C: no such directory: /nonexistent/kesto\n")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    KESTO, HOSTCMD = (os.path.abspath(p) for p in sys.argv[1:3])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
