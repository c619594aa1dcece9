"""The layering check against two small trees: one that keeps every rule and
one where each fault stands once, at a known line, beside includes that are
allowed (which must not be reported)."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-layers.py")


def run(tree):
    return subprocess.run([sys.executable, CHECK, os.path.join(HERE, "fixtures", tree)],
                          capture_output=True, text=True, timeout=60)


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        result = run("clean")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.count("\n"), 1, result.stdout)
        self.assertIn("35 includes, all pointing down", result.stdout)

    def test_each_fault_is_named_with_both_layers(self):
        # file:line -> what its line must say (both layers and the rule)
        expected = {
            "runtime/include/ovplatform.h:1": ("runtime/include includes", "from runtime/os, a layer above"),
            "runtime/os/os_posix.cpp:2": ("runtime/os includes", "from frame, a layer above"),
            "runtime/src/dispatch.cpp:2": ("runtime/src includes", "from generated, a layer above"),
            "runtime/extra/probe.cpp:1": ("not in any layer",),
            "frame/class_table.cpp:2": ("frame includes", "from hash (classes), a layer above"),
            "frame/class_table.cpp:3": ('"class_rows.inc" from module', "a layer above"),
            "frame/values.cpp:2": ("frame includes", "the runtime's own implementation"),
            "frame/catalogue.cpp:1": ("from tests (client)", "never includes a client"),
            "frame/typo.cpp:1": ('"frame/valeus.h"', "not in the tree"),
            "hash/digest.h:2": ("hash (classes) includes", "from module, a layer above"),
            "stream/stream_io.cpp:3": ('includes "module/class_table.h" from module', "a layer above"),
            "tools/main.cpp:2": ("tools (client) includes", "from frame", "may include only"),
            "client/src/dispatch.cpp:2": ("client (client helpers) includes", "from frame", "may include only"),
            "keys/key.h:1": ("keys (classes) includes", "from cipher (classes)", "(cipher, keys)"),
            "cipher/engine.cpp:2": ("cipher (classes) includes", "from keys (classes)", "(cipher, keys)"),
            "random/prng.h:1": ("from stream (classes)", "(library, random, stream)"),
            "stream/stream.h:1": ("from library (classes)", "(library, random, stream)"),
            "library/library.h:1": ("from random (classes)", "(library, random, stream)"),
        }
        result = run("faulty")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        reported = {}
        for line in result.stdout.splitlines():
            path, lineno, message = line.split(":", 2)
            reported[f"{path}:{lineno}"] = message
        self.assertEqual(set(reported), set(expected), result.stdout)
        for where, parts in expected.items():
            for part in parts:
                self.assertIn(part, reported[where], where)
        self.assertIn("18 include(s) against the layering", result.stderr)


if __name__ == "__main__":
    unittest.main()
