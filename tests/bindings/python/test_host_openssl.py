"""The library is a guest in a host that uses OpenSSL itself: the host's own
TLS, key derivation and algorithm policy must read the same before the
library is loaded, while its objects live (also inside an event the library
fires) and after it is unloaded. Each case runs in a fresh interpreter,
since loading and unloading are process-wide."""

import json
import os
import subprocess
import sys
import textwrap
import unittest

import orvane_testing as t

# The host's view of its own OpenSSL. PBKDF2-HMAC-SHA256("password", "salt",
# 1 iteration, 32 bytes) is the published vector 120fb6cf...; MD4 and
# Blowfish sit in the legacy provider, which the host never loaded. The
# error queue is empty throughout.
PROBE = r'''
import ctypes, gc, json, os, sys
import orvane

libcrypto = ctypes.CDLL("libcrypto.so.3")
libcrypto.ERR_peek_error.restype = ctypes.c_ulong
libcrypto.EVP_CIPHER_fetch.restype = ctypes.c_void_p
libcrypto.EVP_CIPHER_fetch.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
libcrypto.EVP_CIPHER_free.argtypes = [ctypes.c_void_p]

def probe():
    # Imported here: importing them is already a use of OpenSSL.
    import hashlib, ssl
    # What the library left queued, before the probes below queue their own.
    seen = {"error queue": libcrypto.ERR_peek_error()}
    try:
        seen["tls"] = len(ssl.create_default_context().get_ciphers()) > 0
    except Exception as e:
        seen["tls"] = "%s: %s" % (type(e).__name__, e)
    try:
        seen["pbkdf2"] = hashlib.pbkdf2_hmac("sha256", b"password", b"salt", 1, 32).hex()
    except Exception as e:
        seen["pbkdf2"] = "%s: %s" % (type(e).__name__, e)
    try:
        hashlib.new("md4", b"abc")
        seen["md4"] = "allowed"
    except ValueError:
        seen["md4"] = "refused"
    cipher = libcrypto.EVP_CIPHER_fetch(None, b"BF-CBC", None)
    seen["Blowfish in the default context"] = bool(cipher)
    libcrypto.EVP_CIPHER_free(cipher)
    libcrypto.ERR_clear_error()
    return seen

module = os.environ["ORVANE_MODULE"]
stages = {}
'''

CASES = {
    # Registration loads and unloads the module, here before the host has
    # used OpenSSL at all.
    "register first": """
        orvane.register(module)
        stages["after register"] = probe()
    """,
    "register": """
        stages["before"] = probe()
        orvane.register(module)
        stages["after register"] = probe()
    """,
    # Objects alive, legacy algorithms in use, a failure reported; then the
    # last object goes and the module is unloaded.
    "objects": """
        stages["before"] = probe()
        hash_ = orvane.Dispatch("Orvane.ov_c_Hash")
        ripemd = hash_.HashString(2, "abc")
        cipher = orvane.Dispatch("Orvane.ov_c_Cipher")
        sealed = cipher.EncryptString(16, "pass", "saltsalt", "text")
        key = orvane.Dispatch("Orvane.ov_c_RSAKey")
        try:
            key.ImportPrivateKey(1, "", "-----BEGIN RSA PRIVATE KEY-----\\nAAAA\\n-----END RSA PRIVATE KEY-----\\n")
            stages["import"] = "accepted"
        except orvane.ComError:
            stages["import"] = "refused"
        stages["while loaded"] = probe()
        stages["library works"] = [ripemd, len(bytes(sealed)) > 0]
        del hash_, cipher, key, sealed
        gc.collect()
        orvane.CoFreeUnusedLibraries()
        stages["unloaded"] = not any(l.rstrip().endswith(os.path.realpath(module)) for l in open("/proc/self/maps"))
        stages["after unload"] = probe()
    """,
    # The host's code that runs inside a library call (an event sink).
    "event": """
        stages["before"] = probe()
        key = orvane.Dispatch("Orvane.ov_c_DSAKey")
        inside = []
        connection = orvane.connect(key, lambda step: inside.append(probe()) if not inside else None)
        key.GenerateParameters(512, None)
        connection.disconnect()
        stages["inside an event"] = inside[0] if inside else "no event"
        stages["after the event"] = probe()
    """,
}

EXPECTED = {
    "tls": True,
    "pbkdf2": "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b",
    "md4": "refused",
    "Blowfish in the default context": False,
    "error queue": 0,
}


def reference_ripemd160(data):
    done = subprocess.run(["openssl", "dgst", "-ripemd160", "-provider", "legacy", "-provider", "default", "-r"],
                          input=data, capture_output=True, check=True)
    return done.stdout.split()[0].decode().upper()


# LeakSanitizer's exit-time scan stops every thread from a tracer of its
# own; on a loaded machine that tracer has crashed (signal 11, in the
# sanitizer) after the host script had finished and printed its findings.
# That is the checker failing, not the host or the library: the script is
# run again, a few times at most. A leak it finds is still a failure.
CHECKER_FAULT = "LeakSanitizer has encountered a fatal error"


def run_case(body):
    script = PROBE + textwrap.dedent(body) + "\nprint(json.dumps(stages))\n"
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=240,
                              env=dict(os.environ))
        if done.returncode == 0 or CHECKER_FAULT not in done.stderr:
            break
    if done.returncode != 0:
        raise AssertionError("host script failed:\n" + done.stderr)
    return json.loads(done.stdout.strip().splitlines()[-1])


class HostOpenSslTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        t.register_library()

    def test_the_host_sees_the_same_openssl_throughout(self):
        for name, body in CASES.items():
            with self.subTest(case=name):
                stages = run_case(body)
                for stage, seen in stages.items():
                    if stage in ("import", "library works", "unloaded"):
                        continue
                    self.assertEqual(seen, EXPECTED, stage)
                if name == "objects":
                    # The library itself still has its legacy algorithms.
                    self.assertEqual(stages["library works"], [reference_ripemd160("abc".encode("utf-16-le")), True])
                    self.assertEqual(stages["import"], "refused")
                    self.assertTrue(stages["unloaded"], "the module stayed loaded")


if __name__ == "__main__":
    unittest.main()
