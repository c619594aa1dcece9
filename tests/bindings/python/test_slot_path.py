"""Calls to the library's own objects whose arguments are plain ints, str and
bytes skip Invoke: the client builds the argument slots itself and hands
them to the object's slot path. Every such call must give what Invoke gives
(values, types, lower bounds, errors) and run in the same call scope."""

import contextlib
import hashlib
import unittest

import orvane
from orvane import _orvane
import orvane_testing as t

SHA1 = 1
RIJNDAEL_CBC_256 = 80
BLOWFISH_CBC = 3


def setUpModule():
    t.register_library()
    t.register_test_object()


class OwnInt(int):
    """An int whose int() is another number: the generic path passes int()."""

    def __int__(self):
        return 3


@contextlib.contextmanager
def slot_path(on):
    before, _ = _orvane._slot_path(on)
    try:
        yield
    finally:
        _orvane._slot_path(before)


def slot_calls():
    return _orvane._slot_path()[1]


def outcome(call):
    """What a call gives, in a form two paths can be compared by."""
    try:
        value = call()
    except orvane.ComError as e:
        return ("ComError", e.hresult, e.description, e.source)
    except (TypeError, OverflowError, ValueError) as e:
        return (type(e).__name__, str(e))
    if isinstance(value, orvane.ByteArray):
        return ("ByteArray", bytes(value), value.lbound)
    return (type(value).__name__, value)


class SlotPathTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = orvane.Dispatch("Orvane.ov_c_Hash")
        cls.c = orvane.Dispatch("Orvane.ov_c_Cipher")
        cls.lib = orvane.Dispatch("Orvane.ov_c_Library")
        cls.o = orvane.Dispatch("OrvaneTest.Object")
        cls.secret = cls.c.EncryptString(RIJNDAEL_CBC_256, "pass", "", "secret text")

    def calls(self):
        """(name, call, whether it may take the slot path)."""
        h, c, lib, o = self.h, self.c, self.lib, self.o
        data = bytes(range(256)) * 5
        return [
            ("HashBLOB", lambda: h.HashBLOB(SHA1, data), True),
            ("HashBLOB of nothing", lambda: h.HashBLOB(SHA1, b""), True),
            ("HashString", lambda: h.HashString(SHA1, "abc\u00e9\U0001F600"), True),
            ("HashString of nothing", lambda: h.HashString(SHA1, ""), True),
            ("unknown algorithm", lambda: h.HashString(99, "abc"), True),
            ("text for an array", lambda: h.HashBLOB(SHA1, "abc"), True),
            ("number for an array", lambda: h.HashBLOB(SHA1, 7), True),
            ("algorithm beyond long", lambda: h.HashString(2 ** 31, "abc"), False),
            ("algorithm as an IntEnum", lambda: h.HashString(orvane.HashAlgorithm.SHA1, "abc"), True),
            ("algorithm as bool", lambda: h.HashString(True, "abc"), False),
            ("algorithm as an int with its own int()", lambda: h.HashString(OwnInt(1), "abc"), False),
            ("algorithm as float", lambda: h.HashString(1.0, "abc"), False),
            ("bytearray", lambda: h.HashBLOB(SHA1, bytearray(data)), False),
            ("ByteArray with a lower bound", lambda: h.HashBLOB(SHA1, orvane.ByteArray(data, lbound=3)), False),
            ("list", lambda: h.HashBLOB(SHA1, [1, 2, 3]), False),
            ("None for text", lambda: h.HashString(SHA1, None), False),
            ("too few arguments", lambda: h.HashString(SHA1), False),
            ("by keyword", lambda: h.HashString(SHA1, message="abc"), False),
            ("EncryptString", lambda: c.DecryptString(RIJNDAEL_CBC_256, "pass", "",
                                                     c.EncryptString(RIJNDAEL_CBC_256, "pass", "", "x" * 40)),
             True),
            ("DecryptString", lambda: c.DecryptString(RIJNDAEL_CBC_256, "pass", "", bytes(self.secret)), True),
            ("DecryptString, wrong pass", lambda: c.DecryptString(RIJNDAEL_CBC_256, "wrong", "",
                                                                 bytes(self.secret)), True),
            ("EncryptBLOB, Blowfish", lambda: c.EncryptBLOB(BLOWFISH_CBC, "pass", "", data), True),
            ("HexToBLOB", lambda: lib.HexToBLOB("00FF10"), True),
            ("HexToBLOB, not hex", lambda: lib.HexToBLOB("0G"), True),
            ("BLOBToBase64", lambda: lib.BLOBToBase64(data), True),
            ("property", lambda: lib.ArrayStartIndex, True),
            ("Echo of text", lambda: o.Echo("text"), True),
            ("Echo of a number", lambda: o.Echo(-5), True),
            ("Echo of an IntEnum", lambda: o.Echo(orvane.HashAlgorithm.MD5), True),
            ("Echo of bytes", lambda: o.Echo(b"\x00\x01"), True),
            ("Echo of a float", lambda: o.Echo(2.5), False),
        ]

    def test_both_paths_give_the_same_and_the_slot_path_is_taken(self):
        for name, call, slotted in self.calls():
            with self.subTest(name):
                with slot_path(False):
                    before = slot_calls()
                    expected = outcome(call)
                    self.assertEqual(slot_calls(), before)
                with slot_path(True):
                    before = slot_calls()
                    got = outcome(call)
                    taken = slot_calls() - before
                self.assertEqual(got, expected)
                if slotted:
                    self.assertGreater(taken, 0)
                else:
                    self.assertEqual(taken, 0)

    def test_results_are_checked_independently_too(self):
        data = bytes(range(256)) * 4
        self.assertEqual(self.h.HashBLOB(SHA1, data), hashlib.sha1(data).hexdigest().upper())
        text = "abc\u00e9"
        self.assertEqual(self.h.HashString(SHA1, text), hashlib.sha1(text.encode("utf-16-le")).hexdigest().upper())
        self.assertEqual(bytes(self.lib.HexToBLOB("00FF10")), b"\x00\xff\x10")

    def test_a_call_runs_in_the_library_scope_on_either_path(self):
        # The last error starts cleared and the module's OpenSSL context is
        # the thread's default, as inside Invoke.
        for on in (True, False):
            with self.subTest(slot_path=on), slot_path(on):
                before = slot_calls()
                self.o.SetLastErrorTo(13)
                self.assertEqual(self.o.CallState, 3)
                self.assertEqual(slot_calls() - before, 2 if on else 0)

    def test_outs_puts_and_byref_arguments_go_through_invoke(self):
        # An [out] parameter, a put and a byref argument never take it.
        before = slot_calls()
        self.assertEqual(self.o.Split("abc"), (3, "a", "bc"))
        self.o.Tag = "tag"
        self.assertEqual(self.o.Echo(orvane.byref("x")), "x")
        self.assertEqual(slot_calls(), before)


if __name__ == "__main__":
    unittest.main()
