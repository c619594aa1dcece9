"""ov_c_Stream through orvane: every call succeeds and Read leaves its
by-reference argument as it was."""

import datetime
import threading
import unittest

import orvane
import orvane_testing as t


def setUpModule():
    t.register_library()


class StreamTest(unittest.TestCase):
    def setUp(self):
        self.s = orvane.Dispatch("Orvane.ov_c_Stream")

    def test_open_missing_file_then_read_leaves_the_variant_unchanged(self):
        self.assertIsNone(self.s.OpenFile(1, "pass phrase", "saltsalt", "/no/such/dir/file.bin", 1))
        values = ["text", "", 42, -(2 ** 40), 2.5, True, b"\x00\x01", orvane.ByteArray(b"xy", 3),
                  datetime.datetime(2021, 6, 30, 12, 0, 1), None,
                  orvane.array([1, 2], orvane.VT_I2, -1), ["a", "b"]]
        for value in values:
            with self.subTest(value=value):
                ref = orvane.byref(value)
                self.assertIsNone(self.s.Read(ref))
                self.assertEqual(ref.value, value)
                if isinstance(value, orvane.ByteArray):
                    self.assertEqual(ref.value.lbound, value.lbound)
                if value is not None:
                    self.assertIs(type(ref.value) is bool, type(value) is bool)

    def test_every_method_accepts_anything(self):
        self.assertIsNone(self.s.Close())  # without Open
        self.assertIsNone(self.s.Open(999, None, None, 12345))
        self.assertIsNone(self.s.Write(["anything", 1, None]))
        self.assertIsNone(self.s.Write(self.s))
        self.assertIsNone(self.s.Flush())
        self.assertIsNone(self.s.Close())

    def test_calls_from_several_threads(self):
        errors = []

        def work():
            try:
                for _ in range(200):
                    ref = orvane.byref("x")
                    self.s.Read(ref)
                    if ref.value != "x":
                        errors.append(ref.value)
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
