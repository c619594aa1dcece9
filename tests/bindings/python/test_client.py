"""The orvane client itself: creation by name, value conversions, properties,
[out] parameters, errors, reference counting and module unloading.

Conversions are checked by sending values through OrvaneTest.Object's Echo
(a VARIANT copied back), so both directions meet the runtime's own types.
"""

import datetime
import gc
import sys
import threading
import unittest
import weakref

import orvane
import orvane_testing as t

TEST_PROGID = "OrvaneTest.Object"


def setUpModule():
    t.register_test_object()


# The library's eleven classes with their default interfaces.
CLASSES = {
    "ov_c_Library": "Iov_c_Library",
    "ov_c_Hash": "Iov_c_Hash",
    "ov_c_Cipher": "Iov_c_Cipher",
    "ov_c_IncrementalCipher": "Iov_c_IncrementalCipher",
    "ov_c_IncrementalHash": "Iov_c_IncrementalHash",
    "ov_c_PRNGenerator": "Iov_c_PRNGenerator",
    "ov_c_DHKey": "Iov_c_DHKey",
    "ov_c_Stream": "Iov_c_Stream",
    "ov_c_DSAKey": "Iov_c_DSAKey",
    "ov_c_RSAKey": "Iov_c_RSAKey",
    "ov_c_Certificate": "Iov_c_Certificate",
}


class CreationTest(unittest.TestCase):
    def test_every_class_by_both_progids_and_by_clsid(self):
        clsids = t.coclass_clsids()
        self.assertEqual(sorted(clsids), sorted(CLASSES))
        for coclass, interface in CLASSES.items():
            with self.subTest(coclass=coclass):
                independent = "Orvane." + coclass
                versioned = independent + ".1"
                self.assertEqual(orvane.CLSIDFromProgID(independent), clsids[coclass])
                self.assertEqual(orvane.CLSIDFromProgID(versioned), clsids[coclass])
                self.assertEqual(orvane.ProgIDFromCLSID(clsids[coclass]), versioned)
                for name in (independent, versioned, clsids[coclass], clsids[coclass].lower()):
                    obj = orvane.Dispatch(name)
                    self.assertIn(interface, repr(obj))

    def test_unknown_names_and_bad_clsid_text(self):
        for name in ("Orvane.NoSuchClass", "Orvane.ov_c_Hash.7", "nonsense"):
            with self.subTest(name=name):
                with self.assertRaises(orvane.ComError) as caught:
                    orvane.Dispatch(name)
                self.assertIn(caught.exception.hresult, (t.REGDB_E_CLASSNOTREG, t.CO_E_CLASSSTRING))
        with self.assertRaises(orvane.ComError) as caught:
            orvane.Dispatch("{not-a-clsid}")
        self.assertEqual(caught.exception.hresult, t.CO_E_CLASSSTRING)
        with self.assertRaises(orvane.ComError) as caught:
            orvane.Dispatch("{00000000-1111-2222-3333-444444444444}")
        self.assertEqual(caught.exception.hresult, t.REGDB_E_CLASSNOTREG)
        self.assertIn("0x80040154", str(caught.exception))
        with self.assertRaises(TypeError):
            orvane.Dispatch(42)

    def test_identity(self):
        a = orvane.Dispatch(TEST_PROGID)
        b = orvane.Dispatch(TEST_PROGID)
        self.assertEqual(a, orvane.Dispatch(a))
        self.assertEqual(a, a.Echo(a))
        self.assertNotEqual(a, b)
        self.assertEqual(len({a, orvane.Dispatch(a), b}), 2)


class ConversionTest(unittest.TestCase):
    def setUp(self):
        self.o = orvane.Dispatch(TEST_PROGID)

    def tearDown(self):
        del self.o

    def roundtrip(self, value):
        return self.o.Echo(value)

    def test_scalars(self):
        cases = [
            (0, int), (-(2 ** 31), int), (2 ** 31 - 1, int), (2 ** 31, int), (-(2 ** 63), int),
            (2 ** 64 - 1, int), (1.25, float), (-0.0, float), (True, bool), (False, bool),
        ]
        for value, kind in cases:
            with self.subTest(value=value):
                back = self.roundtrip(value)
                self.assertEqual(back, value)
                self.assertIs(type(back), kind)
        with self.assertRaises(OverflowError):
            self.roundtrip(2 ** 64)

    def test_a_wide_character_survives_wherever_it_stands(self):
        # Results are narrowed several code units at a time: a character
        # above ASCII in any lane or in the tail keeps the whole text wide.
        for length in (1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47):
            for wide in ("\u00e9", "\u20ac", "\ud800"):
                for at in range(length):
                    text = "a" * at + wide + "b" * (length - at - 1)
                    with self.subTest(length=length, at=at, wide=wide):
                        self.assertEqual(self.roundtrip(text), text)
            ascii_text = "".join(chr(32 + k % 95) for k in range(length))
            self.assertEqual(self.roundtrip(ascii_text), ascii_text)

    def test_strings_null_and_empty(self):
        for text in ("", "plain", "\u00e9\u4e2d", "\U0001F600x", "\ud800 lone surrogate", "nul\0inside"):
            with self.subTest(text=text):
                back = self.roundtrip(text)
                self.assertEqual(back, text)
                self.assertIsNot(back, orvane.NullString)
        # None and NullString pass a null BSTR, which comes back as NullString.
        for value in (None, orvane.NullString):
            back = self.roundtrip(value)
            self.assertIs(back, orvane.NullString)
            self.assertEqual(back, "")
        # byref(None) is an empty variant.
        self.assertIsNone(self.roundtrip(orvane.byref(None)))

    def test_dates(self):
        cases = [
            datetime.datetime(2024, 2, 29, 13, 45, 30, 250000),  # VT_DATE keeps milliseconds
            datetime.datetime(1899, 12, 30),  # day 0
            datetime.datetime(1899, 12, 29, 6, 0),  # before day 0: the fraction still counts forward
            datetime.datetime(100, 1, 1),
            datetime.datetime(9999, 12, 31, 23, 59, 59),
            datetime.datetime(100, 1, 1, 12, 0),  # between the first DATE day and the one before it
        ]
        for value in cases:
            with self.subTest(value=value):
                self.assertEqual(self.roundtrip(value), value)
        # Rounded to the millisecond, a time just before midnight is the next
        # day's midnight, also before day 0 (where the fraction counts forward).
        for value in (datetime.datetime(2000, 1, 1, 23, 59, 59, 999900),
                      datetime.datetime(1899, 12, 29, 23, 59, 59, 999900),
                      datetime.datetime(1899, 12, 30, 23, 59, 59, 999900),
                      datetime.datetime(1000, 6, 30, 23, 59, 59, 999600)):
            with self.subTest(value=value):
                self.assertEqual(self.roundtrip(value), value.replace(microsecond=0) + datetime.timedelta(seconds=1))
        self.assertEqual(self.roundtrip(datetime.date(2000, 1, 2)), datetime.datetime(2000, 1, 2))
        with self.assertRaises(OverflowError):
            self.roundtrip(datetime.datetime(99, 12, 31))

    def test_byte_arrays_keep_their_lower_bound(self):
        for value, lbound in ((b"abc", 0), (bytearray(b"\x00\xff"), 0), (memoryview(b"mv"), 0),
                              (orvane.ByteArray(b"xyz", 5), 5), (orvane.ByteArray(b"q", -3), -3), (b"", 0)):
            with self.subTest(value=bytes(value), lbound=lbound):
                back = self.roundtrip(value)
                self.assertIsInstance(back, orvane.ByteArray)
                self.assertIsInstance(back, bytes)
                self.assertEqual(bytes(back), bytes(value))
                self.assertIs(type(bytes(back)), bytes)
                self.assertEqual(back.lbound, lbound)
                self.assertEqual(back.ubound, lbound + len(value) - 1)

    def test_other_arrays(self):
        strings = self.roundtrip(["a", "bc", ""])
        self.assertEqual((list(strings), strings.vartype, strings.lbound), (["a", "bc", ""], orvane.VT_BSTR, 0))
        mixed = self.roundtrip([1, "two", 3.0, None, [4, 5], b"\x06"])
        self.assertEqual(mixed.vartype, orvane.VT_VARIANT)
        self.assertEqual(list(mixed), [1, "two", 3.0, "", [4, 5], b"\x06"])
        self.assertIs(mixed[3], orvane.NullString)
        self.assertIsInstance(mixed[5], orvane.ByteArray)
        self.assertEqual(list(self.roundtrip(())), [])
        for vartype, values in ((orvane.VT_I2, [1, -2]), (orvane.VT_I4, [7]), (orvane.VT_R8, [0.5, 2.0]),
                                (orvane.VT_UI2, [65535]), (orvane.VT_BOOL, [True, False]),
                                (orvane.VT_BSTR, ["x", None])):
            with self.subTest(vartype=vartype):
                back = self.roundtrip(orvane.array(values, vartype, -2))
                self.assertEqual((back.vartype, back.lbound), (vartype, -2))
                self.assertEqual(list(back), [v if v is not None else "" for v in values])
        lowest = -2**31
        for values in ([], ["only"]):
            with self.subTest(lowest=values):
                back = self.roundtrip(orvane.array(values, orvane.VT_BSTR, lowest))
                self.assertEqual((list(back), back.lbound), (values, lowest))
        with self.assertRaises(OverflowError):
            orvane.Dispatch(TEST_PROGID).Echo(orvane.array([40000], orvane.VT_I2))
        with self.assertRaises(ValueError):
            self.roundtrip(orvane.array([1], 0x0FFF))
        with self.assertRaises(TypeError):
            self.roundtrip(object())
        with self.assertRaises(TypeError):
            self.roundtrip([orvane.byref(1)])

    def test_objects(self):
        other = orvane.Dispatch("Orvane.ov_c_Hash")
        back = self.roundtrip(other)
        self.assertIsInstance(back, orvane.Dispatch)
        self.assertEqual(back, other)
        self.assertEqual(back.HashString(1, "abc"), other.HashString(1, "abc"))


class MembersTest(unittest.TestCase):
    def setUp(self):
        self.o = orvane.Dispatch(TEST_PROGID)

    def tearDown(self):
        del self.o

    def test_properties_read_write_and_null_strings(self):
        self.assertIs(self.o.Tag, orvane.NullString)  # never set: a null BSTR
        self.o.Tag = "hello"
        self.assertEqual(self.o.Tag, "hello")
        self.o.Tag = ""
        self.assertEqual(self.o.Tag, "")
        self.assertIsNot(self.o.Tag, orvane.NullString)
        self.o.Tag = None
        self.assertIs(self.o.Tag, orvane.NullString)
        self.assertIsInstance(self.o.SinkCount, int)  # a read-only property reads as its value
        with self.assertRaises(orvane.ComError):
            self.o.SinkCount = 3
        with self.assertRaises(orvane.UnknownNameError):
            self.o.NoSuchProperty = 1
        with self.assertRaises(AttributeError):
            del self.o.Tag

    def test_out_parameters_come_back_after_the_result(self):
        self.assertEqual(self.o.Split("abc"), (3, "a", "bc"))
        length, head, rest = self.o.Split("z")
        self.assertEqual((length, head), (1, "z"))
        self.assertIsNone(rest)  # left empty by the callee
        # By-reference arguments may be passed for them instead.
        head, rest = orvane.byref(), orvane.byref()
        self.assertEqual(self.o.Split("xy", head, rest), 2)
        self.assertEqual((head.value, rest.value), ("x", "y"))

    def test_errors_carry_the_callees_description_and_source(self):
        with self.assertRaises(orvane.ComError) as caught:
            self.o.Split("")
        e = caught.exception
        self.assertEqual((e.hresult, e.description, e.source), (t.E_INVALIDARG, "Split needs a text.",
                                                                 "OrvaneTest.Object"))
        self.assertEqual(str(e), "0x80070057: Split needs a text. [OrvaneTest.Object]")

    def test_methods_are_bound_callables(self):
        echo = self.o.Echo
        self.assertEqual(echo(5), 5)
        self.assertIn("Echo", repr(echo))
        self.assertEqual(sorted(dir(self.o)), sorted(["Fire", "FireSequence", "FireOnThread", "SinkCount",
                                                      "LiveObjects", "Echo", "Tag", "Split", "CallState",
                                                      "SetLastErrorTo"]))


class ReferenceCountTest(unittest.TestCase):
    def test_objects_are_released_with_their_python_objects(self):
        probe = orvane.Dispatch(TEST_PROGID)
        base = probe.LiveObjects
        objects = [orvane.Dispatch(TEST_PROGID) for _ in range(5)]
        self.assertEqual(probe.LiveObjects, base + 5)
        returned = [probe.Echo(o) for o in objects]  # VT_DISPATCH results
        self.assertEqual(probe.LiveObjects, base + 5)
        ref = weakref.ref(objects[0])
        del objects, returned
        self.assertIsNone(ref())
        self.assertEqual(probe.LiveObjects, base)

    def test_calls_leave_no_references_behind(self):
        o = orvane.Dispatch(TEST_PROGID)
        values = ["text", b"bytes", [1, "x"], orvane.array([1, 2], orvane.VT_I4)]
        before = [sys.getrefcount(v) for v in values]
        obj_before = sys.getrefcount(o)

        def exercise():
            for _ in range(100):
                for v in values:
                    o.Echo(v)
                    o.Echo(orvane.byref(v))
                o.Split("abc")
                o.Tag = "t"
                _ = o.Tag
                try:
                    o.Split("")
                except orvane.ComError:
                    pass

        exercise()
        gc.collect()
        self.assertEqual([sys.getrefcount(v) for v in values], before)
        self.assertEqual(sys.getrefcount(o), obj_before)


class ThreadTest(unittest.TestCase):
    def test_objects_work_from_several_python_threads(self):
        h = orvane.Dispatch("Orvane.ov_c_Hash")
        expected = h.HashString(1, "threads")
        results = []

        def work():
            mine = orvane.Dispatch("Orvane.ov_c_Hash")
            results.extend(mine.HashString(1, "threads") for _ in range(200))

        threads = [threading.Thread(target=work) for _ in range(4)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertEqual(results, [expected] * 800)


class UnloadTest(unittest.TestCase):
    def test_module_unloads_once_its_objects_are_gone(self):
        path = t.test_object_path()
        orvane.CoFreeUnusedLibraries()
        o = orvane.Dispatch(TEST_PROGID)
        self.assertTrue(t.mapped(path))
        orvane.CoFreeUnusedLibraries()
        self.assertTrue(t.mapped(path), "unloaded while an object lives")
        del o
        gc.collect()
        orvane.CoFreeUnusedLibraries()
        self.assertFalse(t.mapped(path), "still loaded after its last object went")
        # It loads again on demand.
        self.assertEqual(orvane.Dispatch(TEST_PROGID).Echo("again"), "again")


if __name__ == "__main__":
    unittest.main()
