"""Byte arguments lent to the library without a copy, byte results made in
one pass, and calls from several threads, checked against hashlib."""

import hashlib
import os
import threading
import unittest

import orvane
import orvane_testing as t

RIJNDAEL_ECB_128 = 87
RIJNDAEL_CBC_256 = 80


def setUpModule():
    t.register_library()


def forms(data):
    """Every bytes-like form a caller may pass, each with its own buffer."""
    return {
        "bytes": bytes(data),
        "bytearray": bytearray(data),
        "memoryview": memoryview(bytearray(data)),
        "slice of a memoryview": memoryview(b"<<" + data + b">>")[2:2 + len(data)],
        "ByteArray": orvane.ByteArray(data, lbound=7),
    }


class LentArgumentTest(unittest.TestCase):
    def setUp(self):
        self.h = orvane.Dispatch("Orvane.ov_c_Hash")

    def test_the_library_reads_the_callers_bytes_and_leaves_them_as_they_were(self):
        # Sizes either side of the one above which the GIL is released.
        for size in (0, 1, 65535, 65536, 1 << 20):
            data = os.urandom(size)
            for name, value in forms(data).items():
                with self.subTest(size=size, form=name):
                    self.assertEqual(self.h.HashBLOB(1, value), hashlib.sha1(data).hexdigest().upper())
                    self.assertEqual(bytes(value), data)
                    if isinstance(value, bytearray):
                        value.append(0)  # the buffer is no longer held
                        self.assertEqual(len(value), size + 1)

    def test_a_strided_memoryview_is_refused_as_before(self):
        view = memoryview(bytearray(range(64)))[::2]
        with self.assertRaises(BufferError):
            self.h.HashBLOB(1, view)


class ByteResultTest(unittest.TestCase):
    def setUp(self):
        self.c = orvane.Dispatch("Orvane.ov_c_Cipher")
        self.lib = orvane.Dispatch("Orvane.ov_c_Library")
        self.addCleanup(setattr, self.lib, "ArrayStartIndex", 0)

    def test_results_match_the_copied_path_and_keep_the_lower_bound(self):
        # orvane.array(..., VT_UI1) still goes through a copied array, so it
        # checks the lent path; sizes either side of the copy done without
        # the GIL and of the blocks the runtime keeps for reuse.
        for start in (0, 1):
            self.lib.ArrayStartIndex = start
            for size in (15, 300 * 1024, (1 << 20) + 5):
                data = os.urandom(size)
                for algorithm in (RIJNDAEL_ECB_128, RIJNDAEL_CBC_256):
                    with self.subTest(start=start, size=size, algorithm=algorithm):
                        copied = self.c.EncryptBLOB(algorithm, "pass phrase", "", orvane.array(data, orvane.VT_UI1))
                        lent = self.c.EncryptBLOB(algorithm, "pass phrase", "", data)
                        self.assertIsInstance(lent, orvane.ByteArray)
                        self.assertEqual(lent.lbound, start)
                        self.assertEqual(bytes(lent), bytes(copied))
                        # Made straight into the class: it must still hash,
                        # compare and slice as the bytes it holds.
                        self.assertEqual(hash(lent), hash(bytes(lent)))
                        self.assertEqual({bytes(lent): "found"}.get(lent), "found")
                        self.assertEqual(lent[-16:], bytes(copied)[-16:])
                        self.assertEqual(len(lent), (size // 16 + 1) * 16)
                        plain = self.c.DecryptBLOB(algorithm, "pass phrase", "", lent)
                        self.assertEqual(bytes(plain), data)
                        self.assertEqual(plain.lbound, start)


class ThreadsTest(unittest.TestCase):
    def test_short_and_bulk_calls_from_several_threads(self):
        big = os.urandom(3 << 20)
        expected_big = hashlib.sha1(big).hexdigest().upper()
        expected_short = hashlib.sha1("abc".encode("utf-16-le")).hexdigest().upper()
        failures = []

        def work(index):
            h = orvane.Dispatch("Orvane.ov_c_Hash")
            for _ in range(3):
                if h.HashBLOB(1, big) != expected_big:
                    failures.append((index, "bulk"))
                for _ in range(200):
                    if h.HashString(1, "abc") != expected_short:
                        failures.append((index, "short"))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
