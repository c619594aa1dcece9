"""The preprocessor pass: the IDL as MIDL reads it, each token on its line."""

import unittest

from ovidl import preprocess

from idl_snippets import assert_idl_error


def texts_by_line(source):
    out = {}
    for t in preprocess.tokens(source):
        out.setdefault(t.line, []).append(t.text)
    return out


class PreprocessTest(unittest.TestCase):
    def test_read_as_midl_reads_it(self):
        source = "\n".join([
            "#ifdef __WIDL__",
            "widl_only",
            "#else",
            "midl_only",
            "#endif",
            "#if defined(__midl) && __midl >= 500",
            "midl_version",
            "#endif",
            "#if 0",
            "never",
            "#endif",
            "#define HELP(text) [helpstring(text)]",
            'HELP("a (b), c")',
            "linux unix",            # no platform macros
            "#pragma pack(4)",
        ])
        self.assertEqual(texts_by_line(source), {
            4: ["midl_only"],
            7: ["midl_version"],
            13: ["[", "helpstring", "(", '"a (b), c"', ")", "]"],
            14: ["linux", "unix"],
        })

    def test_tokens_keep_their_source_lines(self):
        # Comments spanning lines, long runs of blank lines (cpp replaces
        # them by a line marker) and continued lines.
        source = ("/* one\n two\n three */ a\n"
                  "// b\n"
                  + "\n" * 12 +
                  "c /* x */ d\n"
                  "#define LONG_ONE 1 + \\\n  2\n"
                  "LONG_ONE e\n")
        self.assertEqual(texts_by_line(source), {3: ["a"], 17: ["c", "d"], 20: ["1", "+", "2", "e"]})

    def test_tokens_and_their_values(self):
        toks = preprocess.tokens('uuid(8769840c-F5DC-4B77-B571-209189E7E2F5) 0x10 42 -1 "a\\tb\\x41\\101"')
        self.assertEqual([(t.kind, t.value) for t in toks], [
            ("ident", "uuid"), ("punct", "("), ("guid", "8769840C-F5DC-4B77-B571-209189E7E2F5"), ("punct", ")"),
            ("number", 16), ("number", 42), ("punct", "-"), ("number", 1), ("string", "a\tbAA")])

    def test_errors_name_their_line(self):
        cases = [
            ("a\nb\n#error stop here\n", 3, "stop here"),
            ("a\n#if 1\nb\n", 2, "#if"),            # unterminated
            ("a\n#endif\n", 2, "#endif"),
            ("a\n\n  b @ c\n", 3, "unexpected character"),
            ('x\n"unterminated\n', 2, "unexpected character"),
        ]
        for source, line, words in cases:
            with self.subTest(source=source):
                assert_idl_error(self, lambda: preprocess.tokens(source), line, words)


if __name__ == "__main__":
    unittest.main()
