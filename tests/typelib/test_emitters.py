"""What each emitter writes, checked by what uses it: the C++ files by the
compiler (and the GUIDs by Python's uuid), the type library text by its
documented record format, the Python files by the interpreter."""

import ast
import tempfile
import unittest
import uuid

from ovidl import docs, emit_disp, emit_header, emit_pyclient, emit_reference, emit_tlb

from idl_snippets import BASIC, assert_idl_error, library, parse, run_program, write_outputs


class EmitterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.idl = parse(BASIC)
        cls.model = cls.idl.model

    def test_cpp_files_compile_and_hold_the_ids(self):
        with tempfile.TemporaryDirectory() as folder:
            write_outputs(self.idl, folder)
            out = run_program(folder, """
                #include <cstdio>
                #include "OrvaneLib_disp.h"
                static void Print(const GUID& g) {
                  std::printf("%08x%04x%04x", (unsigned)g.Data1, g.Data2, g.Data3);
                  for (unsigned char b : g.Data4) std::printf("%02x", b);
                  std::printf("\\n");
                }
                int main() {
                  Print(LIBID_TestLib); Print(IID_IBase); Print(IID_IDerived); Print(DIID__IDerivedEvents);
                  Print(CLSID_Thing); Print(CLSID_Other);
                  std::printf("%d %d %d\\n", (int)sizeof(COLOUR), (int)COLOUR_GREEN, (int)COLOUR_BLUE);
                  for (UINT i = 0; i < OvDispInterfaceCount; ++i) {
                    const ovrt::DispInterfaceInfo* itf = OvDispInterfaces[i];
                    std::printf("%s:", itf == &OvDispInfo_IDerived ? "IDerived" : "other");
                    for (UINT m = 0; m < itf->cMembers; ++m)
                      std::printf(" %d/%d", (int)itf->members[m].dispid, (int)itf->members[m].cParams);
                    std::printf("\\n");
                  }
                }
            """, ["OrvaneLib_i.cpp", "OrvaneLib_disp.cpp"])
        lines = out.splitlines()
        ids = [self.model.library.guid] + [self.model.lookup(n).guid for n in
                                           ("IBase", "IDerived", "_IDerivedEvents", "Thing", "Other")]
        self.assertEqual(lines[:6], [uuid.UUID(g).hex for g in ids])
        self.assertEqual(lines[6], "4 2 16")
        # The dual interfaces' tables list inherited members first; an events
        # interface has a table for sinks' names.
        self.assertEqual(lines[7:], ["other: 1/1 1/1", "IDerived: 1/1 1/1 2/4 3/1", "other: 1/1"])

    def test_header_declares_members_in_vtable_order(self):
        text = emit_header.header(self.model, "test.idl")
        derived = text[text.index("struct IDerived : public IBase {"):]
        derived = derived[:derived.index("};")]
        self.assertEqual([line.split("STDMETHODCALLTYPE ")[1] for line in derived.splitlines() if "virtual" in line], [
            "Paint(COLOUR colour, SAFEARRAY* data, COLOUR* previous, IBase** result) = 0;",
            "Swap(VARIANT* value) = 0;"])
        self.assertIn("typedef enum COLOUR : LONG {", text)
        self.assertIn("struct _IDerivedEvents : public IDispatch {};", text)

    def test_disp_header_without_embedded_type_library(self):
        self.assertIn("OvTypeLibResource", emit_disp.header(self.model, "test.idl"))
        windows = emit_disp.header(self.model, "test.idl", embedded_tlb=False, extra=["// extra", ""])
        self.assertNotIn("OvTypeLibResource", windows)
        self.assertTrue(windows.endswith("// extra\n\n#endif  // ORVANELIB_DISP_GENERATED_H\n"))

    def test_type_library_records(self):
        lines = emit_tlb.emit(self.model).splitlines()
        self.assertEqual(lines[0], "OVTLB 1")
        self.assertEqual(lines[-1], "end")
        records = [line.split(" ", 8) if line.startswith("interface") else line.split()
                   for line in (x.strip() for x in lines[1:-1])]
        # Each record announces how many records of the next level follow it.
        nested = {"enum": ("value", 3), "interface": ("member", 7), "member": ("param", 7), "coclass": ("impl", 4)}
        for i, record in enumerate(records):
            if record[0] in nested:
                child, field = nested[record[0]]
                following = [r[0] for r in records[i + 1:]]
                following = following[:next((k for k, f in enumerate(following)
                                              if f == record[0] or f not in ("value", "member", "param", "impl")),
                                             len(following))]
                self.assertEqual(following.count(child), int(record[field]), record)
        by_name = {(r[0], r[1]): r for r in records}
        self.assertEqual(by_name[("library", "TestLib")][:7],
                         ["library", "TestLib", "{%s}" % self.model.library.guid, "1", "0", "0", "3"])
        self.assertEqual(by_name[("interface", "IDerived")][:8],
                         ["interface", "IDerived", "{AAAAAAAA-0000-0000-0000-000000000003}", "dual", "IBase",
                          str(0x40 | 0x100 | 0x1000), "9", "2"])
        self.assertEqual(by_name[("interface", "IDerived")][8], '"Derived \\"quoted\\""')
        self.assertEqual(by_name[("member", "Paint")][:8], ["member", "Paint", "2", "method", "9", "25", "9", "4"])
        self.assertEqual(by_name[("param", "data")], ["param", "data", str(0x2000 | 17), "in", "-", "0", "-"])
        self.assertEqual(by_name[("param", "previous")], ["param", "previous", "3", "out", "COLOUR", "1", "-"])
        self.assertEqual(by_name[("param", "result")], ["param", "result", "9", "out,retval", "IBase", "2",
                                                        "{AAAAAAAA-0000-0000-0000-000000000002}"])
        self.assertEqual(by_name[("impl", "_IDerivedEvents")], ["impl", "_IDerivedEvents", "default,source"])
        self.assertEqual(by_name[("coclass", "Thing")][:5],
                         ["coclass", "Thing", "{AAAAAAAA-0000-0000-0000-000000000005}", "2", "2"])

    def test_python_enumerations_and_stubs(self):
        namespace = {}
        exec(compile(emit_pyclient.emit_enums(self.model), "orvane_enums.py", "exec"), namespace)
        colour = namespace["Colour"]
        self.assertEqual([(m.name, m.value) for m in colour], [("RED", 1), ("GREEN", 2), ("BLUE", 16)])
        member_docs = docs.read(self.idl.text, self.model, None)
        tree = ast.parse(emit_pyclient.emit_stubs(self.model, member_docs))
        classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
        paint = [n for n in classes["IDerived"].body if isinstance(n, ast.FunctionDef) and n.name == "Paint"][0]
        self.assertEqual([a.arg for a in paint.args.args], ["self", "colour", "data"])
        self.assertIn("what to paint with", ast.get_docstring(paint))

    def test_reference_carries_the_doc_comments(self):
        member_docs = docs.read(self.idl.text, self.model, None)
        (key, paint), = [(k, d) for k, d in member_docs.items() if k[0] == "IDerived"]
        self.assertEqual((paint.params, paint.returns), ({"colour": "what to paint with"}, "the thing painted, or its base"))
        text = emit_reference.emit_reference(self.model, member_docs, None, "test.idl")
        self.assertIn("what to paint with", text)
        self.assertIn("`Orvane.Thing`, `Orvane.Thing.1`", text)

    def test_doc_comment_errors(self):
        cases = [
            ("/// nosuch: text", "has no parameter nosuch"),
            ("/// errors: C20X", "bad catalogue code"),
            ("/// free text", "'name: text' expected"),
            ("/// errors: C2050202", "not in the message catalogue"),
        ]
        itf = ("[object, uuid(CCCCCCCC-0000-0000-0000-000000000001), dual]\ninterface I : IDispatch\n{\n"
               "%s\n[id(1)] HRESULT A([in] long x);\n};\n")
        for comment, words in cases:
            with self.subTest(comment=comment):
                idl = parse(library(itf % comment))
                assert_idl_error(self, lambda: docs.read(idl.text, idl.model, {0xC2050201: "x"}), 7, words)


if __name__ == "__main__":
    unittest.main()
