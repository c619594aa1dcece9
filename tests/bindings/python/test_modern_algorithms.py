"""SHA-2 rows, standard RSA signatures, long-q DSA, SHA-2 certificates,
PKCS#8 / SubjectPublicKeyInfo imports and the AES-256 PKCS#12 profile,
driven through orvane and checked against python3-cryptography and the
openssl command."""

import datetime
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

import orvane
import orvane_testing as t

# Standard PKCS#1 v1.5 rows of ORVANE_RSA_SIGN_ALGORITHM: the digest NIDs.
RSA_ROWS = {64: "sha1", 675: "sha224", 672: "sha256", 673: "sha384", 674: "sha512"}
# ORVANE_HASH_ALGORITHM rows 5 to 8.
HASH_ROWS = {5: "sha224", 6: "sha256", 7: "sha384", 8: "sha512"}

RSA_DIGEST_TOO_LONG = 0xC2050347
DSA_DIGEST_TOO_LONG = 0xC2050337
RSA_LOAD_FAILED = 0xC205034A
DSA_LOAD_FAILED = 0xC205033A
PKCS12_EXPORT_FAILED = 0xC204041E
OPEN_OUTPUT_FAILED = 0xC2050206
UNSUPPORTED_HASH = 0xC2040411

PASSWORD = "p\u00e4ssw\u00f6rd \u20ac"  # not ASCII: UTF-8 is what openssl hands on
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "crypto_reference.py")
# Child processes run without the sanitizer runtime the interpreter may be
# started with.
CHILD_ENV = {k: v for k, v in os.environ.items()
             if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")}
_keys = {}
_key_dir = None


def reference(*args):
    """python3-cryptography, in a process of its own (crypto_reference.py)."""
    result = subprocess.run([sys.executable, REFERENCE] + list(args), capture_output=True, env=CHILD_ENV)
    if result.returncode != 0:
        raise AssertionError(result.stderr.decode(errors="replace"))
    return result.stdout.decode()


def openssl(*args, data=None):
    result = subprocess.run(["openssl"] + list(args), input=data, capture_output=True, env=CHILD_ENV)
    return result.returncode, result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")


def setUpModule():
    global _key_dir
    t.register_library()
    _key_dir = tempfile.TemporaryDirectory()
    # FIPS 186-3 sizes for "dsa": q has 256 bits; "dsa1024" has a 160-bit q.
    for name, kind, bits in (("rsa", "rsa", 2048), ("rsa2", "rsa", 2048), ("dsa", "dsa", 2048),
                             ("dsa1024", "dsa", 1024)):
        _keys[name] = os.path.join(_key_dir.name, name + ".pem")
        reference("genkey", kind, str(bits), _keys[name])


def tearDownModule():
    _key_dir.cleanup()


def form(key, name, password=None):
    return reference("form", _keys[key], name, *([password] if password is not None else []))


def is_rsa(key):
    return key.startswith("rsa")


def key_object(key):
    o = orvane.Dispatch("Orvane.ov_c_RSAKey" if is_rsa(key) else "Orvane.ov_c_DSAKey")
    o.ImportPrivateKey(0, "", form(key, "pkcs8-pem"))
    return o


def numbers_of(o, key):
    """What identifies the key in the library object, and in the reference."""
    if is_rsa(key):
        return o.ExportPublicKey(1, 0, ""), form(key, "pkcs1-public")
    return " ".join(getattr(o, n) for n in ("p", "q", "g", "publicKey")), form(key, "numbers")


def digest_of(name, data):
    return hashlib.new(name, data).hexdigest().upper()


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def path(self, name):
        return os.path.join(self._dir.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return self.path(name)

    def assertComError(self, call, hresult):
        with self.assertRaises(orvane.ComError) as caught:
            call()
        self.assertEqual(caught.exception.hresult, hresult, str(caught.exception))
        return caught.exception


class StandardRsaSignatures(Scratch):
    def test_signatures_verify_elsewhere_and_theirs_here(self):
        o = key_object("rsa")
        self.write("public.pem", form("rsa", "spki-pem"))
        for algo, name in RSA_ROWS.items():
            with self.subTest(algo=algo):
                digest = digest_of(name, b"message %d" % algo)
                signature = o.Sign(algo, digest)
                self.assertEqual(reference("verify", _keys["rsa"], name, digest, signature), "1")
                self.write("digest.bin", bytes.fromhex(digest))
                self.write("signature.bin", bytes.fromhex(signature))
                status, text = openssl("pkeyutl", "-verify", "-pubin", "-inkey", self.path("public.pem"),
                                       "-pkeyopt", "digest:" + name, "-in", self.path("digest.bin"),
                                       "-sigfile", self.path("signature.bin"))
                self.assertEqual(status, 0, text)
                # Theirs verifies here, with the digest's own length.
                theirs = reference("sign", _keys["rsa"], name, digest)
                self.assertEqual(theirs, signature)  # PKCS#1 v1.5 is deterministic
                self.assertEqual(o.Verify(algo, digest, theirs), 1)
                # Another row's identifier, or another digest, does not verify.
                other = 674 if algo != 674 else 673
                self.assertEqual(o.Verify(other, digest[:96], theirs), 0)
                self.assertEqual(o.Verify(algo, "00" * (len(digest) // 2), theirs), 0)

    def test_verify_takes_each_rows_own_digest_length(self):
        o = key_object("rsa")
        signature = o.Sign(42, "00" * 20)
        for algo, name in list(RSA_ROWS.items()) + [(42, None), (8, None), (7, None)]:
            limit = max(42, 2 * hashlib.new(name).digest_size) if name else 42
            with self.subTest(algo=algo):
                # At the limit the digest is examined (and does not match)...
                self.assertEqual(o.Verify(algo, "AB" * (limit // 2), signature), 0)
                # ...one byte more is refused before.
                self.assertComError(lambda: o.Verify(algo, "AB" * (limit // 2 + 1), signature), RSA_DIGEST_TOO_LONG)


class LongQDsa(Scratch):
    def test_signatures_of_sha2_digests_both_ways(self):
        o = key_object("dsa")
        for name in HASH_ROWS.values():
            with self.subTest(digest=name):
                digest = digest_of(name, b"dsa message")
                self.assertEqual(reference("verify", _keys["dsa"], name, digest, o.Sign(digest)), "1")
                theirs = reference("sign", _keys["dsa"], name, digest)
                self.assertEqual(o.Verify(digest, theirs), 1)
                self.assertEqual(o.Verify("00" * (len(digest) // 2), theirs), 0)
        signature = o.Sign("00" * 64)
        self.assertComError(lambda: o.Verify("00" * 65, signature), DSA_DIGEST_TOO_LONG)

    def test_short_q_keeps_the_old_limit(self):
        o = key_object("dsa1024")
        signature = o.Sign("00" * 21)
        self.assertEqual(o.Verify("00" * 21, signature), 1)
        self.assertComError(lambda: o.Verify("00" * 22, signature), DSA_DIGEST_TOO_LONG)


def new_certificate(subject, issuer, public_key, extensions=()):
    c = orvane.Dispatch("Orvane.ov_c_Certificate")
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    c.Version = 2
    c.serialNumber = str(abs(hash(subject)) % 10 ** 12 + 1)
    c.subjectFDN = ["CN", subject, "O", "Orvane tests"]
    c.issuerFDN = ["CN", issuer, "O", "Orvane tests"]
    c.notBefore = now - datetime.timedelta(days=1)
    c.notAfter = now + datetime.timedelta(days=30)
    c.publicKey = public_key
    for name, value, critical in extensions:
        c.ExtAdd(name, value, critical)
    return c


def certificate_der(c):
    return bytes.fromhex(c.Export(1, 0, ""))


CA_EXTENSIONS = [("basicConstraints", "CA:TRUE", 1), ("keyUsage", "keyCertSign,cRLSign", 1)]


class Sha2Certificates(Scratch):
    def test_every_row_signs_with_its_standard_algorithm(self):
        cases = [("rsa", n, "%sWithRSAEncryption" % name, name) for n, name in HASH_ROWS.items()]
        cases += [("dsa", 5, "dsa_with_SHA224", "sha224"), ("dsa", 6, "dsa_with_SHA256", "sha256")]
        objects = {"rsa": key_object("rsa"), "dsa": key_object("dsa")}
        for key, number, name, digest_name in cases:
            with self.subTest(name=name):
                o = objects[key]
                c = new_certificate("row %d" % number, "row %d" % number, o)
                c.Sign(o, number)
                self.assertEqual(c.signatureAlgorithmName, name)
                self.assertEqual(reference("cert", certificate_der(c).hex(), _keys[key]), digest_name + " 1")
                self.assertEqual(c.VerifySignature(o), 1)
        # DSA has no signature identifier here for the longer digests.
        for number in (7, 8):
            c = new_certificate("dsa", "dsa", objects["dsa"])
            self.assertComError(lambda: c.Sign(objects["dsa"], number), UNSUPPORTED_HASH)

    def test_a_chain_made_here_verifies_with_openssl_defaults(self):
        ca_key = key_object("rsa")
        ca = new_certificate("Orvane Root", "Orvane Root", ca_key, CA_EXTENSIONS)
        ca.Sign(ca_key, 6)
        leaf_rsa = key_object("rsa2")
        self.write("ca.pem", ca.Export(0, 0, ""))
        for name, leaf_key in (("rsa leaf", leaf_rsa), ("dsa leaf", key_object("dsa"))):
            with self.subTest(leaf=name):
                leaf = new_certificate(name, "Orvane Root", leaf_key,
                                       [("basicConstraints", "CA:FALSE", 0), ("keyUsage", "digitalSignature", 1)])
                leaf.Sign(ca_key, 6)
                self.write("leaf.pem", leaf.Export(0, 0, ""))
                status, text = openssl("verify", "-CAfile", self.path("ca.pem"), self.path("leaf.pem"))
                self.assertEqual(status, 0, text)
                self.assertIn("leaf.pem: OK", text)
                # Also when the default security level is asked for
                # explicitly, which refuses what the library could make
                # before (below).
                status, text = openssl("verify", "-auth_level", "1", "-CAfile", self.path("ca.pem"),
                                       self.path("leaf.pem"))
                self.assertEqual(status, 0, text)
        leaf = new_certificate("sha1 leaf", "Orvane Root", leaf_rsa)
        old_ca = new_certificate("Orvane Root", "Orvane Root", ca_key, CA_EXTENSIONS)
        old_ca.Sign(ca_key, 1)
        leaf.Sign(ca_key, 1)
        self.write("old-ca.pem", old_ca.Export(0, 0, ""))
        self.write("old-leaf.pem", leaf.Export(0, 0, ""))
        status, text = openssl("verify", "-auth_level", "1", "-CAfile", self.path("old-ca.pem"),
                               self.path("old-leaf.pem"))
        self.assertNotEqual(status, 0, text)
        self.assertIn("too weak", text)


class StandardKeyImports(Scratch):
    def test_rsa_and_dsa_read_the_forms_openssl_writes(self):
        for key, make in (("rsa", "Orvane.ov_c_RSAKey"), ("dsa", "Orvane.ov_c_DSAKey")):
            legacy_3des = self.openssl_pkcs8(key, "-v1", "PBE-SHA1-3DES")
            private_forms = {
                "PEM PRIVATE KEY": (0, "", form(key, "pkcs8-pem")),
                "PEM ENCRYPTED PRIVATE KEY (PBES2)": (0, PASSWORD, form(key, "pkcs8-enc-pem", PASSWORD)),
                "PEM ENCRYPTED PRIVATE KEY (PKCS#12 PBE)": (0, PASSWORD, legacy_3des),
                "DER PrivateKeyInfo": (1, "", form(key, "pkcs8-der")),
                "DER EncryptedPrivateKeyInfo": (1, PASSWORD, form(key, "pkcs8-enc-der", PASSWORD)),
                "PEM after other text": (0, "", "comment\n" + form(key, "spki-pem") + form(key, "pkcs8-pem")),
            }
            for what, (fmt, password, text) in private_forms.items():
                with self.subTest(key=key, form=what):
                    o = orvane.Dispatch(make)
                    o.ImportPrivateKey(fmt, password, text)
                    mine, theirs = numbers_of(o, key)
                    self.assertEqual(mine, theirs)
                    # A full private key: it signs what the original verifies.
                    digest = digest_of("sha256", b"imported")
                    signature = o.Sign(672, digest) if is_rsa(key) else o.Sign(digest)
                    self.assertEqual(reference("verify", _keys[key], "sha256", digest, signature), "1")
            for what, (fmt, text) in {"PEM PUBLIC KEY": (0, form(key, "spki-pem")),
                                      "DER SubjectPublicKeyInfo": (1, form(key, "spki-der"))}.items():
                with self.subTest(key=key, form=what):
                    o = orvane.Dispatch(make)
                    o.ImportPublicKey(fmt, "", text)
                    mine, theirs = numbers_of(o, key)
                    self.assertEqual(mine, theirs)

    def test_refusals_give_the_load_error(self):
        encrypted = form("rsa", "pkcs8-enc-pem", PASSWORD)
        cases = [
            ("RSA object, DSA PKCS#8", "RSAKey", "ImportPrivateKey", 0, "", form("dsa", "pkcs8-pem"), RSA_LOAD_FAILED),
            ("RSA object, DSA DER", "RSAKey", "ImportPrivateKey", 1, "", form("dsa", "pkcs8-der"), RSA_LOAD_FAILED),
            ("DSA object, RSA PUBLIC KEY", "DSAKey", "ImportPublicKey", 0, "", form("rsa", "spki-pem"),
             DSA_LOAD_FAILED),
            ("DSA object, RSA SPKI DER", "DSAKey", "ImportPublicKey", 1, "", form("rsa", "spki-der"),
             DSA_LOAD_FAILED),
            ("wrong password", "RSAKey", "ImportPrivateKey", 0, PASSWORD[:-1], encrypted, RSA_LOAD_FAILED),
            ("public import of a private key", "RSAKey", "ImportPublicKey", 0, "", form("rsa", "pkcs8-pem"),
             RSA_LOAD_FAILED),
            ("private import of a public key", "RSAKey", "ImportPrivateKey", 0, "", form("rsa", "spki-pem"),
             RSA_LOAD_FAILED),
            ("parameters are not read as PKCS#8", "DSAKey", "ImportParameters", 0, "", form("dsa", "pkcs8-pem"),
             DSA_LOAD_FAILED),
        ]
        for what, kind, method, fmt, password, text, code in cases:
            with self.subTest(what):
                o = key_object("rsa2" if kind == "RSAKey" else "dsa1024")
                before = o.ExportPrivateKey(1, 0, "")
                self.assertComError(lambda: getattr(o, method)(fmt, password, text), code)
                self.assertEqual(o.ExportPrivateKey(1, 0, ""), before, "the old key stays")

    def test_a_block_of_the_classs_own_label_keeps_precedence(self):
        own = key_object("rsa2").ExportPrivateKey(0, 0, "")
        o = orvane.Dispatch("Orvane.ov_c_RSAKey")
        o.ImportPrivateKey(0, "", form("rsa", "pkcs8-pem") + own)
        self.assertEqual(o.ExportPublicKey(1, 0, ""), form("rsa2", "pkcs1-public"))

    def openssl_pkcs8(self, key, *options):
        status, text = openssl("pkcs8", "-topk8", "-in", _keys[key], "-passout", "pass:" + PASSWORD, *options)
        self.assertEqual(status, 0, text)
        return text[text.index("-----BEGIN"):]


class Aes256Pkcs12(Scratch):
    def test_current_tools_open_the_file_without_legacy_algorithms(self):
        for key in ("rsa", "dsa"):
            with self.subTest(key=key):
                o = key_object(key)
                c = new_certificate("p12 " + key, "p12 " + key, o)
                c.Sign(o, 6)
                path = self.path(key + ".p12")
                c.ExportToPKCS12FileAES256(path, 0, PASSWORD, "friendly \u00f1ame", o)
                cert, name, pkcs8 = reference("p12", path, PASSWORD).split(" ")
                self.assertEqual(cert, certificate_der(c).hex().upper())
                self.assertEqual(bytes.fromhex(name).decode(), "friendly \u00f1ame")
                self.assertEqual(pkcs8, form(key, "pkcs8-der"))
                status, text = openssl("pkcs12", "-in", path, "-info", "-noout", "-passin", "pass:" + PASSWORD)
                self.assertEqual(status, 0, text)
                self.assertEqual(text.count("PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256"), 2,
                                 text)
                self.assertIn("MAC: sha256, Iteration 2048", text)
                # And the library reads it back.
                other = orvane.Dispatch("Orvane.ov_c_Certificate")
                back = other.ImportFromPKCS12File(path, PASSWORD)
                self.assertEqual(other.sha1Hash, c.sha1Hash)
                self.assertEqual(back.ExportPrivateKey(1, 0, ""), o.ExportPrivateKey(1, 0, ""))

    def test_failures_and_passwords(self):
        o = key_object("rsa")
        c = new_certificate("p12", "p12", o)
        c.Sign(o, 6)
        path = self.path("out.p12")
        self.assertComError(lambda: c.ExportToPKCS12FileAES256(path, 1, "x", None, key_object("rsa2")),
                            PKCS12_EXPORT_FAILED)
        self.assertFalse(os.path.exists(path))
        # A null password is no password, an empty one the empty password
        # (their MACs differ; OpenSSL's readers try both).
        for password, opens_with in ((None, "-"), ("", "")):
            c.ExportToPKCS12FileAES256(path, 1, password, None, o)
            cert, name, pkcs8 = reference("p12", path, opens_with).split(" ")
            self.assertEqual(name, "-")
            self.assertEqual(pkcs8, form("rsa", "pkcs8-der"))
        self.assertComError(lambda: c.ExportToPKCS12FileAES256(path, 0, "x", None, o), OPEN_OUTPUT_FAILED)

    def test_the_new_interface_extends_the_old_and_is_the_default(self):
        iids = t.interface_iids()
        self.assertEqual(iids["Iov_c_Certificate"], "{2806721D-7AB1-4BA1-AB49-63789A1B60BE}")
        self.assertIn("Iov_c_Certificate2", iids)
        records = t.type_library_records()
        interface = next(r for r in records if r[0] == "interface" and r[1] == "Iov_c_Certificate2")
        self.assertEqual(interface[4], "Iov_c_Certificate")  # its base
        at = next(i for i, r in enumerate(records) if r[0] == "coclass" and r[1] == "ov_c_Certificate")
        self.assertEqual(records[at + 1][1:], ["Iov_c_Certificate2", "default"])
        # Old and new members on one object, by name.
        c = orvane.Dispatch("Orvane.ov_c_Certificate")
        self.assertIn("ExportToPKCS12FileAES256", dir(c))
        self.assertIn("ExportToPKCS12File", dir(c))


if __name__ == "__main__":
    unittest.main()
