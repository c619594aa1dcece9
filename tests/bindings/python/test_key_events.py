"""Key and parameter generation progress arriving in Python through
orvane.connect."""

import unittest

import orvane
import orvane_testing as t

# (ProgID, generation call with small sizes, second call for after disconnecting)
CASES = [
    ("Orvane.ov_c_RSAKey", lambda k: k.GenerateKey(65537, 1024), lambda k: k.GenerateKey(65537, 512)),
    ("Orvane.ov_c_DSAKey", lambda k: k.GenerateParameters(512, None), lambda k: k.GenerateKey()),
    ("Orvane.ov_c_DHKey", lambda k: k.GenerateParameters(512, 2), lambda k: k.GenerateKey()),
]


def setUpModule():
    t.register_library()


class KeyEventsTest(unittest.TestCase):
    def test_two_sinks_see_the_same_progress_in_order(self):
        for progid, generate, again in CASES:
            with self.subTest(progid=progid):
                key = orvane.Dispatch(progid)
                by_method, by_callable = [], []

                class Sink:
                    def KeyGenerationProgress(self, step):
                        by_method.append(step)

                a = orvane.connect(key, Sink())
                b = orvane.connect(key, by_callable.append)
                self.assertIsNone(generate(key))
                a.disconnect()
                b.disconnect()
                self.assertTrue(by_method)
                self.assertEqual(by_method, by_callable)
                self.assertLessEqual(set(by_method), {0, 1, 2, 3})
                self.assertIn(3, by_method)  # a prime was accepted or found
                # Disconnected sinks hear nothing more.
                heard = list(by_method)
                again(key)
                self.assertEqual((by_method, by_callable), (heard, heard))


if __name__ == "__main__":
    unittest.main()
