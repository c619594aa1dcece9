"""What the typelib generator writes for readers: docs/reference.md must be
what the generator writes from the IDL today, and the package's type stubs
must describe the type library's interfaces member for member."""

import ast
import difflib
import os
import re
import subprocess
import sys
import tempfile
import unittest

import orvane
import orvane_testing as t

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def setUpModule():
    t.register_library()


class ReferenceTest(unittest.TestCase):
    def test_checked_in_reference_is_what_the_generator_writes(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ROOT, "typelib", "gen_typelib.py"),
                            os.path.join(ROOT, "typelib", "OrvaneLib.idl"), out,
                            os.path.join(ROOT, "frame", "message_catalogue.cpp")], check=True)
            with open(os.path.join(out, "reference.md"), encoding="utf-8") as f:
                generated = f.read()
        with open(os.path.join(ROOT, "docs", "reference.md"), encoding="utf-8") as f:
            checked_in = f.read()
        if generated != checked_in:
            diff = "".join(difflib.unified_diff(checked_in.splitlines(True), generated.splitlines(True),
                                                "docs/reference.md", "generated", n=1))
            self.fail("docs/reference.md is out of date; copy <build>/generated/reference.md over it.\n" +
                      diff[:4000])

    def test_reference_lists_every_member_with_its_dispatch_id(self):
        with open(os.path.join(ROOT, "docs", "reference.md"), encoding="utf-8") as f:
            text = f.read()
        current = None
        for fields in t.type_library_records():
            if fields[0] == "interface":
                current = fields[1]
                self.assertIn("### %s\n" % current, text)
            elif fields[0] == "member":
                self.assertIn("#### %s.%s (" % (current, fields[1]), text)
                self.assertIn("dispatch id %s)" % fields[2], text)
            elif fields[0] == "coclass":
                self.assertIn("`Orvane.%s`, `Orvane.%s.1`" % (fields[1], fields[1]), text)


def stub_classes():
    """{class name: (base names, {member: (kind, [parameters])})} of the stubs."""
    path = os.path.join(os.path.dirname(orvane.__file__), "_typelib.pyi")
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    classes = {}
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        members = {}
        for fn in node.body:
            if not isinstance(fn, ast.FunctionDef):
                continue
            decorators = [ast.unparse(d) for d in fn.decorator_list]
            params = [a.arg for a in fn.args.args[1:]]
            if "property" in decorators:
                doc = ast.get_docstring(fn) or ""
                members[fn.name] = ("" if doc.endswith("(write-only)") else "get", [])
            elif any(d.endswith(".setter") for d in decorators):
                kind = members.get(fn.name, ("", []))[0]
                members[fn.name] = (kind + "put", [])
            elif fn.name != "__new__" and not fn.name.startswith("__"):
                members[fn.name] = ("method", params)
        classes[node.name] = ([ast.unparse(b) for b in node.bases], members)
    return classes


class StubTest(unittest.TestCase):
    def test_stubs_describe_every_interface_of_the_type_library(self):
        stubs = stub_classes()
        expected = {}
        member = None
        for fields in t.type_library_records():
            if fields[0] == "interface":
                name, kind, base = fields[1], fields[3], fields[4]
                members = {}
                if kind != "dispatch":
                    expected[name] = (["Dispatch" if base == "IDispatch" else base], members)
            elif fields[0] == "member" and kind != "dispatch":
                member, invkind, nparams = fields[1], fields[3], int(fields[7])
                # A method, or a property get with arguments, is called; a
                # plain property is read ("get") and assigned ("put").
                if invkind == "method" or (invkind == "propget" and nparams > 1):
                    members[member] = ("method", [])
                else:
                    old = members.get(member, ("", []))[0]
                    new = "get" if invkind == "propget" else "put"
                    members[member] = ("".join(k for k in ("get", "put") if k in (old, new) or k in old), [])
            elif fields[0] == "param" and kind != "dispatch" and members[member][0] == "method":
                if fields[3] in ("in", "in,out"):
                    members[member][1].append(fields[1])
        self.assertEqual(set(stubs) - {"Dispatch"}, set(expected))
        for name, (bases, members) in expected.items():
            with self.subTest(interface=name):
                self.assertEqual(stubs[name][0], bases)
                self.assertEqual(stubs[name][1], members)

    def test_dispatch_overloads_give_each_progid_its_default_interface(self):
        path = os.path.join(os.path.dirname(orvane.__file__), "_typelib.pyi")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        stubs = stub_classes()
        for fields in t.type_library_records():
            if fields[0] != "coclass":
                continue
            with self.subTest(coclass=fields[1]):
                obj = orvane.Dispatch("Orvane." + fields[1])
                # The default interface the stub names has every member the object answers.
                line = next(l for l in text.splitlines() if '"Orvane.%s"' % fields[1] in l)
                itf = line.rsplit("-> ", 1)[1].rstrip(": .")
                names = set()
                while itf in stubs:
                    names |= set(stubs[itf][1])
                    itf = stubs[itf][0][0] if stubs[itf][0] else None
                self.assertEqual(set(dir(obj)), names)

    def test_a_type_checker_knows_every_member_from_the_stubs(self):
        # Lines marked "# error" must be reported, every other line must pass.
        sample = [
            "import datetime, pathlib",
            "import orvane",
            'h = orvane.Dispatch("Orvane.ov_c_Hash")',
            'digest: str = h.HashString(orvane.HashAlgorithm.SHA1, message="abc")',
            'wrong: int = h.HashString(1, "abc")  # error',
            "h.HashString(1)  # error",
            'h.HashString(algorithm=1, text="abc")  # error',
            'key = orvane.Dispatch("Orvane.ov_c_RSAKey")',
            "kind: orvane.AsymmetricKeyType = key.keyType",
            'key.ExportPublicKey(orvane.ExportFormat.PEM, orvane.CipherAlgorithm.NONE, "")',
            'cert = orvane.Dispatch("Orvane.ov_c_Certificate.1")',
            "critical, name, value = cert.ExtGetAt(0)",
            "cert.notBefore = datetime.datetime(2030, 1, 1)",
            'cert.notAfter = "tomorrow"  # error',
            'size: int = orvane.Dispatch("Orvane.ov_c_Library").GetFileHash(1, pathlib.Path("f"))  # error',
            'print(orvane.Dispatch("Orvane.ov_c_Library").GetFileHash(1, pathlib.Path("f")))',
        ]
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "sample.py")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(sample) + "\n")
            env = dict(os.environ, MYPYPATH=os.path.dirname(os.path.dirname(orvane.__file__)))
            run = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull,
                                  "--python-executable", sys.executable, path],
                                 capture_output=True, text=True, env=env, cwd=work)
        reported = {int(m) for m in re.findall(r"sample\.py:(\d+): error", run.stdout)}
        expected = {i + 1 for i, line in enumerate(sample) if line.endswith("# error")}
        self.assertEqual(reported, expected, run.stdout + run.stderr)

    def test_package_ships_its_stubs(self):
        here = os.path.dirname(orvane.__file__)
        for name in ("__init__.pyi", "_typelib.pyi", "py.typed", "_enums.py"):
            self.assertTrue(os.path.exists(os.path.join(here, name)), name)
        ast.parse(open(os.path.join(here, "__init__.pyi"), encoding="utf-8").read())


if __name__ == "__main__":
    unittest.main()
