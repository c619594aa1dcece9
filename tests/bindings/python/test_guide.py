"""docs/guide.md stays true: its Python examples run, in order, in one
session in an empty folder; its cipher table gives the library's block and
IV lengths; its error table quotes the message catalogue. (The VBScript
and JScript examples run under Wine in the Windows stage.)"""

import contextlib
import io
import os
import re
import tempfile
import unittest

import orvane
import orvane_testing as t

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
GUIDE = os.path.join(ROOT, "docs", "guide.md")


def setUpModule():
    t.register_library()


def code_blocks(language):
    """[(line number, code)] of the guide's fenced blocks in language."""
    blocks = []
    with open(GUIDE, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```" + language:
            start = i + 1
            j = start
            while lines[j].strip() != "```":
                j += 1
            blocks.append((start + 1, "\n".join(lines[start:j]) + "\n"))
            i = j
        i += 1
    return blocks


def table(heading):
    """Rows (lists of cells) of the first table after heading."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index(heading):]
    rows = []
    for line in section.split("\n")[1:]:
        if line.startswith("|"):
            rows.append([c.strip() for c in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:]  # past the header and the rule


class GuideTest(unittest.TestCase):
    def test_python_examples_run_in_order(self):
        blocks = code_blocks("python")
        self.assertGreater(len(blocks), 10)
        namespace = {"__name__": "guide"}
        cwd = os.getcwd()
        with tempfile.TemporaryDirectory() as work:
            os.chdir(work)
            try:
                for line, code in blocks:
                    with self.subTest(line=line), contextlib.redirect_stdout(io.StringIO()):
                        exec(compile(code, "%s:%d" % (GUIDE, line), "exec"), namespace)
            finally:
                os.chdir(cwd)

    def test_every_example_language_has_examples(self):
        for language in ("vbscript", "jscript", "sh"):
            self.assertTrue(code_blocks(language), language)

    def test_cipher_table_gives_the_library_lengths(self):
        cipher = orvane.Dispatch("Orvane.ov_c_Cipher")
        rows = table("## The cipher catalogue")
        self.assertEqual(len(rows), len(orvane.CipherAlgorithm))
        for name, value, _, key, iv, block, legacy in rows:
            with self.subTest(row=name):
                algorithm = orvane.CipherAlgorithm[name]
                self.assertEqual(algorithm, int(value))
                out = cipher.EncryptBLOB(algorithm, "pass phrase", "", b"12345")
                self.assertEqual(len(out), 5 if block == "1" else int(block))
                # A raw IV of the table's length is taken, one hexadecimal digit less is not.
                inc = orvane.Dispatch("Orvane.ov_c_IncrementalCipher")
                if int(iv) > 0:
                    with self.assertRaises(orvane.ComError) as caught:
                        inc.StartEncryptRaw(algorithm, "00" * max(int(key), 1), "0" * (2 * int(iv) - 1))
                    self.assertEqual(caught.exception.hresult, 0xC205010E)
                inc.StartEncryptRaw(algorithm, "00" * max(int(key), 1), "00" * int(iv))
                inc.FinishEncrypt()
                self.assertIn(legacy, ("", "legacy"))

    def test_error_table_quotes_the_catalogue(self):
        with open(os.path.join(ROOT, "frame", "message_catalogue.cpp"), encoding="utf-8") as f:
            catalogue = {int(c, 16): m for c, m in re.findall(r'CatalogueCode\(0x([0-9A-F]{8})\), "([^"]*)"', f.read())}
        rows = table("## Error catalogue")
        self.assertGreater(len(rows), 20)
        for code, message, cause, remedy in rows:
            with self.subTest(code=code):
                self.assertEqual(message.strip(), catalogue[int(code, 16)].replace("%0", "").strip())
                self.assertTrue(cause and remedy)


if __name__ == "__main__":
    unittest.main()
