"""The prompt and the progress display in a real terminal: the tool runs in
a tmux pane; send-keys types, capture-pane reads the screen, and pipe-pane
records every byte the tool wrote to the terminal."""

import hashlib
import os
import re
import shlex
import subprocess
import time
import unittest
import uuid

from cli_testing import TOOL, ToolTest, client, run, tool_env

BAR = re.compile(r"(encrypting|decrypting|hashing \S+|wiping \S+) \[([#.]{24})\]\s+(\d+)% (\S+ \S+) / (\S+ \S+)\s+"
                 r"\S+ \S+/s\s+ETA (\S+)")


class Pane:
    """One tmux session on a private server, running one shell command."""

    def __init__(self, test, command, cwd):
        self.socket = "orvane-test-" + uuid.uuid4().hex[:12]
        self.log = os.path.join(cwd, "pane.log")
        self.env = tool_env()
        script = "cd %s && read go && %s; echo EXIT=$?; sleep 600" % (shlex.quote(cwd), command)
        self.tmux("new-session", "-d", "-s", "main", "-x", "200", "-y", "50", script)
        socket_path = self.tmux("display-message", "-p", "#{socket_path}").strip()
        test.addCleanup(lambda: os.path.exists(socket_path) and os.remove(socket_path))
        test.addCleanup(self.tmux, "kill-server", check=False)
        self.tmux("pipe-pane", "-t", "main", "-o", "cat >> %s" % shlex.quote(self.log))
        self.send("go", enter=True)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], env=self.env, check=check,
                              capture_output=True, timeout=30).stdout.decode("utf-8", "replace")

    def send(self, text, enter=True):
        self.tmux("send-keys", "-t", "main", "-l", text)
        if enter:
            self.tmux("send-keys", "-t", "main", "Enter")

    def screen(self):
        return self.tmux("capture-pane", "-t", "main", "-p", "-J")

    def wait_for(self, pattern, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            text = self.screen()
            m = re.search(pattern, text, re.M)
            if m:
                return m
            time.sleep(0.05)
        raise AssertionError("%r never appeared on the screen:\n%s" % (pattern, self.screen()))

    def recorded(self):
        # pipe-pane writes asynchronously: the log is complete once the
        # shell's marker, written after the tool ended, is in it.
        deadline = time.time() + 10
        while time.time() < deadline:
            with open(self.log, "rb") as f:
                data = f.read().decode("utf-8", "replace")
            if "EXIT=" in data:
                return data
            time.sleep(0.05)
        raise AssertionError("the pane's log never got the exit marker")


class PromptTest(ToolTest):
    SECRET = "s3cret phrase"

    def test_encryption_asks_twice_without_echo(self):
        plain = self.write("plain", os.urandom(5000))
        pane = Pane(self, "%s encrypt plain out.ov" % shlex.quote(TOOL), self.dir)
        pane.wait_for(r"Enter encryption pass phrase: ?$")
        pane.send(self.SECRET)
        pane.wait_for(r"Verifying - Enter encryption pass phrase: ?$")
        pane.send(self.SECRET)
        pane.wait_for(r"EXIT=0")
        self.assertNotIn(self.SECRET, pane.screen())
        self.assertNotIn(self.SECRET, pane.recorded())
        client("ov_c_Library").DecryptFile(80, 1, self.SECRET, "", self.path("out.ov"), self.path("back"))
        self.assertEqual(self.read("back"), self.read("plain"))

    def test_a_mismatch_is_refused(self):
        self.write("plain", b"data")
        pane = Pane(self, "%s encrypt -c des3-cbc plain out.ov" % shlex.quote(TOOL), self.dir)
        pane.wait_for(r"Enter encryption pass phrase: ?$")
        pane.send("first")
        pane.wait_for(r"Verifying - Enter encryption pass phrase: ?$")
        pane.send("second")
        pane.wait_for(r"EXIT=1")
        self.assertIn("orvane: the pass phrases do not match", pane.screen())
        self.assertEqual(sorted(os.listdir(self.dir)), ["pane.log", "plain"])

    def test_decryption_asks_once(self):
        self.write("plain", b"hello")
        client("ov_c_Library").EncryptFile(80, 1, self.SECRET, "", self.path("plain"), self.path("in.ov"))
        pane = Pane(self, "%s decrypt in.ov out" % shlex.quote(TOOL), self.dir)
        pane.wait_for(r"Enter decryption pass phrase: ?$")
        pane.send(self.SECRET)
        pane.wait_for(r"EXIT=0")
        self.assertNotIn("Verifying", pane.screen())
        self.assertEqual(self.read("out"), b"hello")

    def test_key_file_pass_phrase_prompt(self):
        pane = Pane(self, "%s keygen rsa --bits 1024 --cipher des3-cbc -o k.pem" % shlex.quote(TOOL), self.dir)
        pane.wait_for(r"Enter pass phrase for the key: ?$")
        pane.send("kp")
        pane.wait_for(r"Verifying - Enter pass phrase for the key: ?$")
        pane.send("kp")
        pane.wait_for(r"EXIT=0")
        self.assertIn(b"ENCRYPTED", self.read("k.pem"))
        status, out, err = run("key", "show", "--passin", "pass:kp", self.path("k.pem"))
        self.assertEqual(status, 0, err)


class ProgressTest(ToolTest):
    SIZE = 48 << 20

    def frames(self, log):
        return [m for m in BAR.finditer(log)]

    def check_bar(self, log, label, size="48.0 MiB"):
        frames = [f for f in self.frames(log) if f.group(1).startswith(label)]
        self.assertTrue(frames, "no progress bar drawn:\n%r" % log[:2000])
        percents = [int(f.group(3)) for f in frames]
        self.assertEqual(percents, sorted(percents))
        last = frames[-1]
        self.assertEqual(last.group(2), "#" * 24)
        self.assertEqual((last.group(3), last.group(4), last.group(5)), ("100", size, size))
        # The line is cleared when the work is done.
        self.assertIn("\r\x1b[K", log[last.end():])

    def test_file_operations_draw_a_bar_on_the_terminal_only(self):
        data = os.urandom(self.SIZE)
        self.write("big", data)
        tool = shlex.quote(TOOL)
        pane = Pane(self, "%s encrypt --pass pass:x big big.ov && %s hash big && %s decrypt --pass pass:x big.ov "
                          "big.out" % (tool, tool, tool), self.dir)
        pane.wait_for(r"EXIT=0")
        log = pane.recorded()
        self.check_bar(log, "encrypting")
        self.check_bar(log, "hashing")
        self.check_bar(log, "decrypting")
        self.assertIn(hashlib.sha1(data).hexdigest().upper() + "  big", pane.screen())
        # The file is exactly what EncryptFile writes.
        client("ov_c_Library").EncryptFile(80, 1, "x", "", self.path("big"), self.path("ref.ov"))
        self.assertEqual(self.read("big.ov"), self.read("ref.ov"))
        self.assertEqual(self.read("big.out"), data)
        # --quiet, and standard error that is not a terminal: no display.
        os.remove(pane.log)  # the next pane records into the same file
        quiet = Pane(self, "%s -q encrypt --pass pass:x big q.ov && %s hash --quiet big" % (tool, tool), self.dir)
        quiet.wait_for(r"EXIT=0")
        self.assertEqual(self.frames(quiet.recorded()), [])
        status, _, err = run("encrypt", "--pass", "pass:x", self.path("big"), self.path("p.ov"))
        self.assertEqual((status, err), (0, ""))

    def test_wipe_bar(self):
        # Every write of a wipe goes to the disk: a smaller file.
        self.write("big", os.urandom(6 << 20))
        pane = Pane(self, "%s wipe big" % shlex.quote(TOOL), self.dir)
        pane.wait_for(r"EXIT=0", timeout=240)
        self.check_bar(pane.recorded(), "wiping", "6.0 MiB")
        self.assertFalse(os.path.exists(self.path("big")))

    def test_key_generation_indicator(self):
        pane = Pane(self, "%s keygen rsa --bits 2048 -o k.pem" % shlex.quote(TOOL), self.dir)
        pane.wait_for(r"EXIT=0")
        log = pane.recorded()
        self.assertRegex(log, r"generating RSA key [|/\\-] \d+ candidates, \d+ tests passed, \d+ rejected, "
                              r"\d+ accepted")
        self.assertIn(b"BEGIN RSA PRIVATE KEY", self.read("k.pem"))


if __name__ == "__main__":
    unittest.main()
