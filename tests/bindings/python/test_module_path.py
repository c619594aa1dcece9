"""Registration through a relative path still names the module by its full
path: creation and Library.Signature work from any directory afterwards.
Each case runs in a fresh interpreter with a registry file of its own."""

import hashlib
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import orvane_testing as t

TEST_PROGID = "OrvaneTest.Object"


def run(script, cwd, registry):
    env = dict(os.environ, ORVANE_REGISTRY=registry)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("host script failed:\n" + done.stderr)
    return done.stdout.strip()


class ModulePathTest(unittest.TestCase):
    def setUp(self):
        self.library = t.library_path()
        self.test_object = t.test_object_path()
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.elsewhere = work.name
        self.registry = os.path.join(work.name, "registry.sqlite")

    def test_a_module_loaded_by_a_relative_name_registers_its_full_path(self):
        # The module's own entry point, loaded the way dlopen users do.
        signature = run("""
            import ctypes, os
            import orvane
            lib = ctypes.CDLL("./" + os.path.basename(%r))
            assert lib.DllRegisterServer() == 0
            os.chdir(%r)
            print(orvane.Dispatch("Orvane.ov_c_Library").Signature)
        """ % (self.library, self.elsewhere), cwd=os.path.dirname(self.library), registry=self.registry)
        with open(self.library, "rb") as f:
            self.assertEqual(signature, hashlib.sha1(f.read()).hexdigest().upper())
        # A fresh process in another directory creates from the registration.
        self.assertEqual(run("""
            import orvane
            print(orvane.Dispatch("Orvane.ov_c_Hash").HashString(1, "abc"))
        """, cwd=self.elsewhere, registry=self.registry), hashlib.sha1("abc".encode("utf-16-le")).hexdigest().upper())

    def test_the_client_registers_a_relative_path_as_a_full_one(self):
        # The test module registers whatever path it was loaded under, so
        # only the client's own resolution makes this work.
        echoed = run("""
            import os
            import orvane
            orvane.register(%r)
            orvane.register("./" + os.path.basename(%r))
            os.chdir(%r)
            print(orvane.Dispatch(%r).Echo("here"))
        """ % (self.library, self.test_object, self.elsewhere, TEST_PROGID), cwd=os.path.dirname(self.test_object),
            registry=self.registry)
        self.assertEqual(echoed, "here")


if __name__ == "__main__":
    unittest.main()
