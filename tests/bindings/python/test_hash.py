"""ov_c_Hash and ov_c_IncrementalHash driven entirely through orvane,
checked against hashlib."""

import hashlib
import struct
import unittest

import orvane
import orvane_testing as t

ALGORITHMS = {0: None, 1: "sha1", 2: "ripemd160", 3: "md5", 5: "sha224", 6: "sha256", 7: "sha384", 8: "sha512"}

TEXTS = ["abc", "a", "h\u00e9llo w\u00f6rld", "\U0001F600 surrogate pair", "x" * 1000, "\u4e2d\u6587"]

EMPTY_INPUT = "Hash::HashString: input parameter is an empty string. "
UNSUPPORTED_ALGORITHM = "Hash: unsupported algorithm speciifed."
UNSUPPORTED_ARRAY = ("Hash::HashBLOB unsupported array type. Only arrays of primitive types are supported "
                     "(int, byte, float, etc.)")


def reference(algorithm, data):
    name = ALGORITHMS[algorithm]
    return "" if name is None else hashlib.new(name, bytes(data)).hexdigest().upper()


def setUpModule():
    t.register_library()


class HashTest(unittest.TestCase):
    def setUp(self):
        self.h = orvane.Dispatch("Orvane.ov_c_Hash")

    def assertComError(self, call, hresult, description, source="Orvane.ov_c_Hash.1"):
        with self.assertRaises(orvane.ComError) as caught:
            call()
        e = caught.exception
        self.assertEqual(e.hresult, hresult, str(e))
        self.assertEqual(e.description, description)
        self.assertEqual(e.source, source)
        return e

    def test_strings_hash_their_utf16le_bytes(self):
        for algorithm in ALGORITHMS:
            for text in TEXTS:
                with self.subTest(algorithm=algorithm, text=text[:20]):
                    self.assertEqual(self.h.HashString(algorithm, text),
                                     reference(algorithm, text.encode("utf-16-le")))
        # Six bytes, not three.
        self.assertEqual(self.h.HashString(1, "abc"), hashlib.sha1(b"a\0b\0c\0").hexdigest().upper())

    def test_byte_arrays_of_every_python_kind(self):
        data = bytes(range(256)) * 3
        for value in (data, bytearray(data), memoryview(data), orvane.ByteArray(data, 5),
                      orvane.ByteArray(data, -7), orvane.array(list(data), orvane.VT_UI1, 1)):
            with self.subTest(kind=type(value).__name__):
                for algorithm in ALGORITHMS:
                    self.assertEqual(self.h.HashBLOB(algorithm, value), reference(algorithm, data))
        self.assertEqual(self.h.HashBLOB(1, b""), hashlib.sha1(b"").hexdigest().upper())
        self.assertEqual(self.h.HashBLOB(0, b"abc"), "")

    def test_typed_arrays_hash_their_element_bytes(self):
        cases = [
            (orvane.VT_I2, [0x0102], b"\x02\x01"),
            (orvane.VT_I2, [-1, 2], struct.pack("<hh", -1, 2)),
            (orvane.VT_I4, [1, -2, 0x7FFFFFFF], struct.pack("<iii", 1, -2, 0x7FFFFFFF)),
            (orvane.VT_UI4, [0xFFFFFFFF], struct.pack("<I", 0xFFFFFFFF)),
            (orvane.VT_I8, [-(2 ** 40)], struct.pack("<q", -(2 ** 40))),
            (orvane.VT_R8, [1.5, -0.25], struct.pack("<dd", 1.5, -0.25)),
            (orvane.VT_R4, [2.5], struct.pack("<f", 2.5)),
            (orvane.VT_BOOL, [True, False], b"\xff\xff\x00\x00"),
            (orvane.VT_UI1, [1, 2, 255], b"\x01\x02\xff"),
        ]
        for vartype, values, expected in cases:
            for lbound in (0, 1, -3, 1000):
                with self.subTest(vartype=vartype, lbound=lbound):
                    self.assertEqual(self.h.HashBLOB(1, orvane.array(values, vartype, lbound)),
                                     reference(1, expected))

    def test_arrays_passed_by_reference(self):
        data = b"by reference"
        ref = orvane.byref(data)
        self.assertEqual(self.h.HashBLOB(3, ref), reference(3, data))
        # The callee does not change it: it reads back as the same bytes.
        self.assertIsInstance(ref.value, orvane.ByteArray)
        self.assertEqual(bytes(ref.value), data)
        self.assertEqual(ref.value.lbound, 0)
        typed = orvane.byref(orvane.array([0x0102, 0x0304], orvane.VT_I2, 4))
        self.assertEqual(self.h.HashBLOB(1, typed), reference(1, b"\x02\x01\x04\x03"))
        self.assertEqual(list(typed.value), [0x0102, 0x0304])
        self.assertEqual((typed.value.vartype, typed.value.lbound), (orvane.VT_I2, 4))

    def test_null_and_empty_strings_both_fail_with_the_empty_input_text(self):
        for message in (None, "", orvane.NullString):
            with self.subTest(message=repr(message)):
                e = self.assertComError(lambda: self.h.HashString(1, message), t.E_INVALIDARG, EMPTY_INPUT)
                self.assertIn("0x80070057", str(e))
        # The message is checked before the algorithm.
        self.assertComError(lambda: self.h.HashString(99, ""), t.E_INVALIDARG, EMPTY_INPUT)

    def test_unusable_input_reports_its_string_table_text(self):
        # The first number past the table, and one far outside it.
        for algorithm in (9, -1, 0x7FFFFFFF):
            self.assertComError(lambda: self.h.HashString(algorithm, "abc"), t.E_INVALIDARG, UNSUPPORTED_ALGORITHM)
            self.assertComError(lambda: self.h.HashBLOB(algorithm, b"abc"), t.E_INVALIDARG, UNSUPPORTED_ALGORITHM)
        # An array of strings and a plain string are not arrays of primitive types.
        self.assertComError(lambda: self.h.HashBLOB(1, ["a", "b"]), t.E_INVALIDARG, UNSUPPORTED_ARRAY)
        self.assertComError(lambda: self.h.HashBLOB(1, "abc"), t.E_INVALIDARG, UNSUPPORTED_ARRAY)
        # The array is checked before the algorithm.
        self.assertComError(lambda: self.h.HashBLOB(9, "abc"), t.E_INVALIDARG, UNSUPPORTED_ARRAY)

    def test_calls_the_dispatcher_refuses(self):
        with self.assertRaises(orvane.ComError) as caught:
            self.h.HashString(1)
        self.assertEqual(caught.exception.hresult, t.DISP_E_BADPARAMCOUNT)
        with self.assertRaises(orvane.ComError) as caught:
            self.h.HashString("one", "abc")
        self.assertEqual(caught.exception.hresult, t.DISP_E_TYPEMISMATCH)
        self.assertEqual(caught.exception.argerr, 0)
        with self.assertRaises(orvane.UnknownNameError) as caught:
            self.h.HashWhatever(1, "abc")
        self.assertEqual(caught.exception.hresult, t.DISP_E_UNKNOWNNAME)
        self.assertIsInstance(caught.exception, AttributeError)
        self.assertFalse(hasattr(self.h, "NoSuchMember"))
        with self.assertRaises(TypeError):
            self.h.HashString(1, text="abc")  # no parameter of that name

    def test_names_resolve_without_regard_to_case(self):
        self.assertEqual(self.h.hashstring(1, "abc"), self.h.HashString(1, "abc"))
        self.assertEqual(sorted(dir(self.h)), ["HashBLOB", "HashString"])


class IncrementalHashTest(unittest.TestCase):
    SOURCE = "Orvane.ov_c_IncrementalHash.1"

    def setUp(self):
        self.h = orvane.Dispatch("Orvane.ov_c_IncrementalHash")
        self.one_shot = orvane.Dispatch("Orvane.ov_c_Hash")

    def test_pieces_give_the_one_shot_digest(self):
        for algorithm in ALGORITHMS:
            with self.subTest(algorithm=algorithm):
                self.assertIsNone(self.h.StartHash(algorithm))
                self.h.AddString("ab")
                self.h.AddString("")  # adds nothing
                self.h.AddString("c")
                self.assertEqual(self.h.FinishHash(), self.one_shot.HashString(algorithm, "abc"))

    def test_mixed_pieces_and_restart(self):
        self.h.StartHash(1)
        self.h.AddString("x")
        self.h.StartHash(3)  # discards the running SHA-1
        self.h.AddBLOB(b"\x00\x01")
        self.h.AddBLOB(orvane.array([0x0302], orvane.VT_I2, 9))
        self.h.AddBLOB(orvane.byref(bytearray(b"\x04")))
        self.h.AddString("\u00e9")
        self.assertEqual(self.h.FinishHash(), reference(3, b"\x00\x01\x02\x03\x04" + "\u00e9".encode("utf-16-le")))

    def test_failures_name_the_incremental_class(self):
        self.h.StartHash(1)
        with self.assertRaises(orvane.ComError) as caught:
            self.h.AddString(None)
        e = caught.exception
        self.assertEqual((e.hresult, e.description, e.source), (t.E_INVALIDARG, EMPTY_INPUT, self.SOURCE))
        with self.assertRaises(orvane.ComError) as caught:
            self.h.AddBLOB(["not", "bytes"])
        e = caught.exception
        self.assertEqual((e.hresult, e.description, e.source), (t.E_INVALIDARG, UNSUPPORTED_ARRAY, self.SOURCE))
        with self.assertRaises(orvane.ComError) as caught:
            self.h.StartHash(42)
        self.assertEqual(caught.exception.description, UNSUPPORTED_ALGORITHM)
        # The failures left the running hash alone.
        self.h.AddString("abc")
        self.assertEqual(self.h.FinishHash(), self.one_shot.HashString(1, "abc"))


if __name__ == "__main__":
    unittest.main()
