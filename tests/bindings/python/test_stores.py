"""orvane.register() and unregister() write the store orvane-regsvr
would: the machine-wide one for root, the user's otherwise. Each run is a
child interpreter without ORVANE_REGISTRY, its two stores under a temporary
root; the store files are read with sqlite3 directly."""

import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

from orvane_testing import library_path

CHILD = """
import sys, orvane
getattr(orvane, sys.argv[1])(sys.argv[2])
print(orvane.CLSIDFromProgID("Orvane.ov_c_Hash") if sys.argv[1] == "register" else "")
"""


def progids(store):
    """The library's ProgIDs a store file holds (none when it does not exist)."""
    if not os.path.exists(store):
        return []
    db = sqlite3.connect("file:%s?mode=ro" % store, uri=True)
    try:
        return [row[0] for row in db.execute("SELECT name FROM key WHERE parent = 1 AND name LIKE 'Orvane.%'")]
    finally:
        db.close()


class RegisterStoreTest(unittest.TestCase):
    def test_root_writes_the_machine_store_and_others_their_own(self):
        with tempfile.TemporaryDirectory() as root:
            env = {k: v for k, v in os.environ.items() if k != "ORVANE_REGISTRY"}
            env["XDG_DATA_HOME"] = os.path.join(root, "data")
            env["ORVANE_MACHINE_REGISTRY"] = os.path.join(root, "machine", "registry.sqlite")
            user_store = os.path.join(root, "data", "orvane", "registry.sqlite")
            written, untouched = env["ORVANE_MACHINE_REGISTRY"], user_store
            if os.geteuid() != 0:
                written, untouched = untouched, written

            def run(call):
                return subprocess.run([sys.executable, "-c", CHILD, call, library_path()], env=env, check=True,
                                      capture_output=True, text=True).stdout.strip()

            self.assertRegex(run("register"), r"^\{[0-9A-F-]{36}\}$")
            self.assertEqual(len(progids(written)), 22)
            self.assertEqual(progids(untouched), [])
            run("unregister")
            self.assertEqual(progids(written), [])


if __name__ == "__main__":
    unittest.main()
