"""ov_c_Library through orvane: the array start index seen from a script."""

import unittest

import orvane
import orvane_testing as t


def setUpModule():
    t.register_library()


class ArrayStartIndexTest(unittest.TestCase):
    def setUp(self):
        self.lib = orvane.Dispatch("Orvane.ov_c_Library")
        self.addCleanup(setattr, self.lib, "ArrayStartIndex", 0)

    def test_created_byte_arrays_take_the_start_index_as_lower_bound(self):
        self.assertEqual(self.lib.ArrayStartIndex, 0)
        for start in (0, 1, -3, 1000):
            with self.subTest(start=start):
                self.lib.ArrayStartIndex = start
                self.assertEqual(self.lib.ArrayStartIndex, start)
                result = self.lib.HexToBLOB("0102A0FF")
                self.assertIsInstance(result, orvane.ByteArray)
                self.assertEqual(bytes(result), b"\x01\x02\xa0\xff")
                self.assertEqual((result.lbound, result.ubound), (start, start + 3))

    def test_input_arrays_are_read_whatever_their_lower_bound(self):
        self.lib.ArrayStartIndex = 1
        for lbound in (0, 5, -2):
            with self.subTest(lbound=lbound):
                self.assertEqual(self.lib.BLOBToHex(orvane.ByteArray(b"\x0a\x0b", lbound)), "0A0B")
        # A result handed straight back keeps working.
        self.assertEqual(self.lib.BLOBToHex(self.lib.HexToBLOB("C0FFEE")), "C0FFEE")


if __name__ == "__main__":
    unittest.main()
