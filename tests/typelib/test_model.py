"""The parser and the model on small IDL sources: what the emitters rely on
(slots, dispatch ids, resolved types, what the type library holds) and the
rules a source must keep, each refused with its line."""

import unittest

from ovidl.nodes import TYPEFLAG_FCANCREATE, TYPEFLAG_FDISPATCHABLE, TYPEFLAG_FDUAL, TYPEFLAG_FOLEAUTOMATION

from idl_snippets import BASIC, assert_idl_error, library, parse


class ModelTest(unittest.TestCase):
    def test_basic_source(self):
        m = parse(BASIC).model
        base, derived = m.interfaces["IBase"], m.interfaces["IDerived"]
        # IDispatch's seven slots come first, then each interface's own.
        self.assertEqual([(x.cpp_name(), x.slot) for x in base.members], [("get_Name", 7), ("put_Name", 8)])
        self.assertEqual(derived.nslots, 9)
        self.assertEqual([x.slot for x in derived.members], [9, 10])
        self.assertEqual([x.name for x in m.all_members(derived)], ["Name", "Name", "Paint", "Swap"])
        self.assertEqual(m.enums["COLOUR"].values, [("COLOUR_RED", 1, "Red", 7), ("COLOUR_GREEN", 2, "", 8),
                                                    ("COLOUR_BLUE", 16, "", 9)])
        paint = derived.members[0]
        self.assertIs(paint.params[0].type.target, m.enums["COLOUR"])
        self.assertEqual([p.name for p in paint.params if p.is_out], ["previous", "result"])
        self.assertTrue(paint.params[-1].is_retval)
        self.assertEqual(m.typeflags(derived), TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE)
        self.assertEqual(m.typeflags(m.coclasses["Thing"]), TYPEFLAG_FCANCREATE)
        self.assertEqual(m.coclasses["Other"].guid, "AAAAAAAA-0000-0000-0000-000000000006")
        self.assertEqual((m.library.name, m.library.major, m.library.minor), ("TestLib", 1, 0))

    def test_type_library_holds_what_the_library_reaches(self):
        # Only what the library block names, and what that reaches.
        m = parse(library("""\
            interface IOutside;
            /// script: 1
            /// threading: Apartment
            [uuid(BBBBBBBB-0000-0000-0000-000000000009)]
            coclass C { [default] interface IOutside; };
        """, before="""\
            [object, uuid(BBBBBBBB-0000-0000-0000-000000000001), dual]
            interface IUnused : IDispatch { [id(1)] HRESULT A(); };
            [object, uuid(BBBBBBBB-0000-0000-0000-000000000002), dual]
            interface IOutside : IDispatch { [id(1)] HRESULT B(); };
        """)).model
        self.assertEqual([i.name for i in m.tlb_items], ["IOutside", "C"])

    def test_rules(self):
        itf = "[object, uuid(CCCCCCCC-0000-0000-0000-000000000001), dual]\ninterface I : IDispatch\n{\n%s\n};\n"
        cases = [
            # (declarations, line of the error, words of the message)
            (itf % "[id(1)] HRESULT A();\n[id(1)] HRESULT B();", 5, "dispid 1 already used by A"),
            (itf % "[id(1), propget] HRESULT A([in] long x);", 4, "propget needs an [out, retval]"),
            (itf % "[id(1)] HRESULT A([out] BSTR x);", 4, "an [out] BSTR needs 1 pointer level(s)"),
            (itf % "[id(1)] HRESULT A([out, retval] BSTR* x, [in] long y);", 4, "retval must be the last"),
            (itf % "[id(1)] HRESULT A([in] Unknown x);", 4, "unknown type Unknown"),
            (itf % "HRESULT A();", 4, "id(n) missing"),
            (itf % "[id(1)] long A();", 4, "return HRESULT"),
            (itf.replace("IDispatch", "ILater") % "" +
             "[object, uuid(CCCCCCCC-0000-0000-0000-000000000002), dual]\ninterface ILater : IDispatch {};",
             2, "must be defined first"),
            ("[uuid(CCCCCCCC-0000-0000-0000-00000000000)]\ncoclass C { interface IDispatch; };", 1, "uuid"),
            ("coclass C\n{\n[default] interface IMissing;\n};", 1, "uuid missing"),
            ("typedef enum E { A = 1, A = 2 } E;", 1, "A appears twice"),
        ]
        for body, line, words in cases:
            with self.subTest(body=body):
                # library() puts the declarations from line 4 on.
                assert_idl_error(self, lambda: parse(library(body)), line + 3, words)

    def test_a_library_block_is_required(self):
        assert_idl_error(self, lambda: parse('import "oaidl.idl";\n'), 1, "no library block")


if __name__ == "__main__":
    unittest.main()
