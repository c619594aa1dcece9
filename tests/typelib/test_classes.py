"""The class list: read from the coclasses and the lines above them, and
the same rows and registry scripts for both builds."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from ovidl import classes

from idl_snippets import BASIC, assert_idl_error, LIBID, ROOT, library, parse, run_program, write_outputs

# Prints every row of a class_rows.inc, each script into <script id>.rgs
# of the folder given as the argument.
PRINT_ROWS = r"""
#include <cstdio>
#include <string>
int main(int, char** argv) {
#define OV_CLASS(coclass, script_id, threading_model, script) { \
    std::printf("%s %d %s\n", #coclass, script_id, threading_model); \
    std::FILE* f = std::fopen((std::string(argv[1]) + "/" #script_id ".rgs").c_str(), "wb"); \
    std::fputs(script, f); \
    std::fclose(f); }
#include "class_rows.inc"
}
"""


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ClassListTest(unittest.TestCase):
    def test_rows_in_coclass_order(self):
        rows = parse(BASIC).classes
        self.assertEqual([(r.name, r.script_id, r.threading_model, r.progid, r.independent_progid, r.description)
                          for r in rows],
                         [("Thing", 301, "Both", "Orvane.Thing.1", "Orvane.Thing", "Thing Class"),
                          ("Other", 300, "Apartment", "Orvane.Other.1", "Orvane.Other", "Other Class")])

    def test_registry_script(self):
        other = parse(BASIC).classes[1]
        script = classes.registry_script(other, LIBID.lower())
        clsid = "{AAAAAAAA-0000-0000-0000-000000000006}"
        self.assertEqual(script.splitlines(), [
            "HKCR", "{",
            "\tOrvane.Other.1 = s 'Other Class'", "\t{", "\t\tCLSID = s '%s'" % clsid, "\t}",
            "\tOrvane.Other = s 'Other Class'", "\t{", "\t\tCLSID = s '%s'" % clsid,
            "\t\tCurVer = s 'Orvane.Other.1'", "\t}",
            "\tNoRemove CLSID", "\t{",
            "\t\tForceRemove %s = s 'Other Class'" % clsid, "\t\t{",
            "\t\t\tProgID = s 'Orvane.Other.1'",
            "\t\t\tVersionIndependentProgID = s 'Orvane.Other'",
            "\t\t\tForceRemove Programmable",
            "\t\t\tInprocServer32 = s '%MODULE%'", "\t\t\t{", "\t\t\t\tval ThreadingModel = s 'Apartment'", "\t\t\t}",
            "\t\t\tTypeLib = s '{%s}'" % LIBID.upper(),
            "\t\t}", "\t}", "}"])
        self.assertTrue(script.endswith("}\n"))

    def test_class_list_errors(self):
        co = "[uuid(DDDDDDDD-0000-0000-0000-00000000000%d)]\ncoclass C%d { interface IDispatch; };\n"
        cases = [
            # (lines above the first class, lines above the second, line of the error, words);
            # the first class's lines start at line 4
            ("/// script: 1", "/// script: 2\n/// threading: Both", 6, "no '/// threading:' line"),
            ("/// threading: Both", "/// script: 2\n/// threading: Both", 6, "no '/// script:' line"),
            ("/// script: 1\n/// threading: Both", "/// script: 1\n/// threading: Both", 8, "script id 1 is C1's"),
            ("/// script: 0\n/// threading: Both", "", 4, "not a number of 1 to 65535"),
            ("/// script: 70000\n/// threading: Both", "", 4, "not a number of 1 to 65535"),
            ("/// script: 1\n/// threading: Single", "", 5, "threading model 'Single'"),
            ("/// script: 1\n/// script: 2\n/// threading: Both", "", 5, "script given twice"),
            ("/// script: 1\n/// threading: Both\n/// progid: X", "", 6, "'script: id' or 'threading: model'"),
        ]
        for first, second, line, words in cases:
            with self.subTest(first=first, second=second):
                body = first + "\n" + co % (1, 1) + (second + "\n" + co % (2, 2) if second else "")
                assert_idl_error(self, lambda: parse(library(body)), line, words)

    def test_rows_compile_to_the_scripts(self):
        idl = parse(BASIC)
        with tempfile.TemporaryDirectory() as folder:
            write_outputs(idl, folder)
            out = run_program(folder, PRINT_ROWS, args=[folder])
            self.assertEqual(out, "Thing 301 Both\nOther 300 Apartment\n")
            for row in idl.classes:
                self.assertEqual(read(os.path.join(folder, "%d.rgs" % row.script_id)).decode("utf-8"),
                                 classes.registry_script(row, idl.model.library.guid))

    def test_both_builds_get_the_same_classes_from_the_idl(self):
        """The Linux build's rows and the Windows build's .rgs resources
        and resource script come from one class list: what the Linux module
        compiles in is byte for byte what the Windows DLL carries."""
        idl_path = os.path.join(ROOT, "typelib", "OrvaneLib.idl")
        env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "typelib"), PYTHONDONTWRITEBYTECODE="1")
        with tempfile.TemporaryDirectory() as linux, tempfile.TemporaryDirectory() as windows:
            subprocess.run([sys.executable, os.path.join(ROOT, "typelib", "gen_typelib.py"), idl_path, linux],
                           check=True, env=env)
            subprocess.run([sys.executable, os.path.join(ROOT, "windows", "gen_windows.py"), "sources", idl_path,
                            windows, "1.2.3"], check=True, env=env)
            for name in ("OrvaneLib.h", "OrvaneLib_i.cpp", "class_rows.inc"):
                self.assertEqual(read(os.path.join(linux, name)), read(os.path.join(windows, name)), name)
            out = run_program(linux, PRINT_ROWS, args=[linux])
            with open(os.path.join(windows, "OrvaneLib.rc"), encoding="utf-8") as f:
                resources = re.findall(r'^(\d+) REGISTRY "(\w+)\.rgs"$', f.read(), re.M)
            rows = [line.split() for line in out.splitlines()]
            self.assertEqual([(r[1], r[0]) for r in rows], resources)
            self.assertEqual(len(rows), 11)
            for script_id, coclass in resources:
                self.assertEqual(read(os.path.join(linux, script_id + ".rgs")),
                                 read(os.path.join(windows, coclass + ".rgs")), coclass)
            self.assertEqual(sorted(n for n in os.listdir(windows) if n.endswith(".rgs")),
                             sorted(c + ".rgs" for _, c in resources))


if __name__ == "__main__":
    unittest.main()
