"""Shared setup of the orvane tool's end-to-end tests.

ctest sets ORVANE_TOOL (the built tool), ORVANE_MODULE (the library, which
the Python client registers in ORVANE_REGISTRY) and ORVANE_TOOL_REGISTRY
(an empty registry the tool runs with, so that it loads the module beside
it). Run outside ctest, setup fails: there is no skipping.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import orvane

CIPHERS = {"rijndael-cbc-256": 80, "des3-cbc": 56, "rc4": 257, "serpent-cfb-128": 104, "twofish-cbc": 64,
           "blowfish-ofb": 18, "cast5-cbc": 35, "idea-cfb": 2, "des-ecb": 49}
HASHES = {"none": 0, "sha1": 1, "ripemd160": 2, "md5": 3, "md2": 4, "sha224": 5, "sha256": 6, "sha384": 7,
          "sha512": 8}


def env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run the tests through ctest" % name)
    return value


TOOL = env("ORVANE_TOOL")
_registered = False


def client(progid):
    """An object of the library through the Python client (registered once)."""
    global _registered
    if not _registered:
        orvane.register(env("ORVANE_MODULE"))
        _registered = True
    return orvane.Dispatch("Orvane." + progid)


def tool_env(extra=None, registered=False):
    e = dict(os.environ)
    # A sanitizer build: the tool links the sanitizers itself and checks
    # for leaks; the interpreter's preloads are not for it.
    if "ORVANE_TOOL_ASAN_OPTIONS" in e:
        e["ASAN_OPTIONS"] = e["ORVANE_TOOL_ASAN_OPTIONS"]
        e.pop("LD_PRELOAD", None)
        e.pop("PYTHONMALLOC", None)
    e["ORVANE_REGISTRY"] = os.environ["ORVANE_REGISTRY"] if registered else env("ORVANE_TOOL_REGISTRY")
    e.update(extra or {})
    return e


def run(*args, input=None, extra_env=None, registered=False, pass_fds=(), cwd=None):
    """Runs the tool without a controlling terminal; returns (status, stdout bytes, stderr text)."""
    p = subprocess.run([TOOL, *args], input=input, stdin=None if input is not None else subprocess.DEVNULL,
                       capture_output=True, env=tool_env(extra_env, registered), pass_fds=pass_fds,
                       start_new_session=True, timeout=240, cwd=cwd)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


class ToolTest(unittest.TestCase):
    """A test with a private folder and the tool's call checks."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def ok(self, *args, **kw):
        status, out, err = run(*args, **kw)
        self.assertEqual(status, 0, "orvane %s failed: %s" % (" ".join(args), err))
        return out

    def fails(self, status, *args, code=None, message=None, **kw):
        """The call ends with status and one line on standard error naming code."""
        got, out, err = run(*args, **kw)
        self.assertEqual(got, status, "orvane %s: status %d, stderr %r" % (" ".join(args), got, err))
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 1 if status == 1 else len(lines), err)
        self.assertTrue(lines and lines[0].startswith("orvane"), err)
        if code is not None:
            self.assertIn("0x%08X" % code, err)
        if message is not None:
            self.assertRegex(err, message)
        return err


def hex_lower(text):
    return text.strip().lower()


def first_field(out):
    return out.decode().split()[0].lower()


def pem_pass_key(passphrase):
    """The library's 32-byte PEM key of a pass phrase: EVP_BytesToKey, SHA-1, no salt."""
    import hashlib
    p = passphrase.encode("utf-16-le")
    d1 = hashlib.sha1(p).digest()
    d2 = hashlib.sha1(d1 + p).digest()
    return d1 + d2[:12]


def openssl(*args, input=None):
    p = subprocess.run(["openssl", *args], input=input, capture_output=True, timeout=120)
    if p.returncode != 0:
        raise AssertionError("openssl %s: %s" % (" ".join(args), p.stderr.decode()))
    return p.stdout


__all__ = ["CIPHERS", "HASHES", "TOOL", "client", "run", "ToolTest", "pem_pass_key", "openssl", "re"]
