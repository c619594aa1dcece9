"""SHA-2 rows, standard RSA signatures, long-q DSA, SHA-2 certificates,
PKCS#8 / SubjectPublicKeyInfo imports and the AES-256 PKCS#12 profile,
driven through orvane and checked against python3-cryptography and the
openssl command."""

import datetime
import hashlib
import os
import subprocess
import tempfile
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa, utils
from cryptography.hazmat.primitives.serialization import pkcs12

import orvane
import orvane_testing as t

# Standard PKCS#1 v1.5 rows of ORVANE_RSA_SIGN_ALGORITHM: the digest NIDs.
RSA_ROWS = {64: hashes.SHA1(), 675: hashes.SHA224(), 672: hashes.SHA256(), 673: hashes.SHA384(),
            674: hashes.SHA512()}
# ORVANE_HASH_ALGORITHM rows 5 to 8.
HASH_ROWS = {5: hashes.SHA224(), 6: hashes.SHA256(), 7: hashes.SHA384(), 8: hashes.SHA512()}

RSA_DIGEST_TOO_LONG = 0xC2050347
DSA_DIGEST_TOO_LONG = 0xC2050337
RSA_LOAD_FAILED = 0xC205034A
DSA_LOAD_FAILED = 0xC205033A
PKCS12_EXPORT_FAILED = 0xC204041E
OPEN_OUTPUT_FAILED = 0xC2050206
UNSUPPORTED_HASH = 0xC2040411

PASSWORD = "p\u00e4ssw\u00f6rd \u20ac"  # not ASCII: UTF-8 is what openssl hands on
_keys = {}


def setUpModule():
    t.register_library()
    _keys["rsa"] = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    _keys["rsa2"] = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    # FIPS 186-3 sizes: q has 256 bits.
    _keys["dsa"] = dsa.generate_private_key(key_size=2048)
    _keys["dsa1024"] = dsa.generate_private_key(key_size=1024)


def pem(key, encryption=serialization.NoEncryption()):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, encryption).decode()


def der_hex(key):
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).hex().upper()


def public_pem(key):
    return key.public_key().public_bytes(serialization.Encoding.PEM,
                                         serialization.PublicFormat.SubjectPublicKeyInfo).decode()


def public_der_hex(key):
    return key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo).hex().upper()


def openssl(*args, data=None):
    result = subprocess.run(["openssl"] + list(args), input=data, capture_output=True)
    return result.returncode, result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")


def rsa_object(key):
    o = orvane.Dispatch("Orvane.ov_c_RSAKey")
    o.ImportPrivateKey(0, "", pem(key))
    return o


def dsa_object(key):
    o = orvane.Dispatch("Orvane.ov_c_DSAKey")
    o.ImportPrivateKey(0, "", pem(key))
    return o


def rsa_public_numbers_of(o):
    """n and e of a library RSA key, read through its own PKCS#1 export."""
    return serialization.load_pem_public_key(o.ExportPublicKey(0, 0, "").encode()).public_numbers()


def dsa_numbers_of(o):
    return tuple(int(getattr(o, name), 16) for name in ("p", "q", "g", "publicKey"))


def dsa_numbers(key):
    n = key.public_key().public_numbers()
    return n.parameter_numbers.p, n.parameter_numbers.q, n.parameter_numbers.g, n.y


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
        key = _keys["rsa"]
        o = rsa_object(key)
        self.write("public.pem", public_pem(key))
        for algo, digest_algorithm in RSA_ROWS.items():
            with self.subTest(algo=algo):
                h = hashes.Hash(digest_algorithm)
                h.update(b"message %d" % algo)
                digest = h.finalize()
                signature = bytes.fromhex(o.Sign(algo, digest.hex().upper()))
                key.public_key().verify(signature, digest, padding.PKCS1v15(), utils.Prehashed(digest_algorithm))
                self.write("digest.bin", digest)
                self.write("signature.bin", signature)
                status, text = openssl("pkeyutl", "-verify", "-pubin", "-inkey", self.path("public.pem"),
                                       "-pkeyopt", "digest:" + digest_algorithm.name, "-in", self.path("digest.bin"),
                                       "-sigfile", self.path("signature.bin"))
                self.assertEqual(status, 0, text)
                # Theirs verifies here, with the digest's own length.
                theirs = key.sign(digest, padding.PKCS1v15(), utils.Prehashed(digest_algorithm))
                self.assertEqual(theirs, signature)  # PKCS#1 v1.5 is deterministic
                self.assertEqual(o.Verify(algo, digest.hex(), theirs.hex()), 1)
                # Another row's identifier, or another digest, does not verify.
                other = 674 if algo != 674 else 673
                self.assertEqual(o.Verify(other, digest[:48].hex(), theirs.hex()), 0)
                self.assertEqual(o.Verify(algo, bytes(len(digest)).hex(), theirs.hex()), 0)

    def test_verify_takes_each_rows_own_digest_length(self):
        o = rsa_object(_keys["rsa"])
        signature = o.Sign(42, "00" * 20)
        for algo, digest_algorithm in list(RSA_ROWS.items()) + [(42, None), (8, None), (7, None)]:
            limit = max(42, 2 * digest_algorithm.digest_size) if digest_algorithm else 42
            with self.subTest(algo=algo):
                # At the limit the digest is examined (and does not match)...
                self.assertEqual(o.Verify(algo, "AB" * (limit // 2), signature), 0)
                # ...one byte more is refused before.
                self.assertComError(lambda: o.Verify(algo, "AB" * (limit // 2 + 1), signature), RSA_DIGEST_TOO_LONG)


class LongQDsa(Scratch):
    def test_signatures_of_sha2_digests_both_ways(self):
        key = _keys["dsa"]
        o = dsa_object(key)
        for digest_algorithm in HASH_ROWS.values():
            with self.subTest(digest=digest_algorithm.name):
                h = hashes.Hash(digest_algorithm)
                h.update(b"dsa message")
                digest = h.finalize()
                mine = bytes.fromhex(o.Sign(digest.hex()))
                key.public_key().verify(mine, digest, utils.Prehashed(digest_algorithm))
                theirs = key.sign(digest, utils.Prehashed(digest_algorithm))
                self.assertEqual(o.Verify(digest.hex(), theirs.hex()), 1)
                self.assertEqual(o.Verify(bytes(len(digest)).hex(), theirs.hex()), 0)
        signature = o.Sign("00" * 64)
        self.assertComError(lambda: o.Verify("00" * 65, signature), DSA_DIGEST_TOO_LONG)

    def test_short_q_keeps_the_old_limit(self):
        o = dsa_object(_keys["dsa1024"])
        signature = o.Sign("00" * 21)
        self.assertEqual(o.Verify("00" * 21, signature), 1)
        self.assertComError(lambda: o.Verify("00" * 22, signature), DSA_DIGEST_TOO_LONG)


def new_certificate(subject, issuer, key_object, extensions=()):
    c = orvane.Dispatch("Orvane.ov_c_Certificate")
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    c.Version = 2
    c.serialNumber = str(abs(hash(subject)) % 10 ** 12 + 1)
    c.subjectFDN = ["CN", subject, "O", "Orvane tests"]
    c.issuerFDN = ["CN", issuer, "O", "Orvane tests"]
    c.notBefore = now - datetime.timedelta(days=1)
    c.notAfter = now + datetime.timedelta(days=30)
    c.publicKey = key_object
    for name, value, critical in extensions:
        c.ExtAdd(name, value, critical)
    return c


def certificate_der(c):
    return bytes.fromhex(c.Export(1, 0, ""))


CA_EXTENSIONS = [("basicConstraints", "CA:TRUE", 1), ("keyUsage", "keyCertSign,cRLSign", 1)]


class Sha2Certificates(Scratch):
    def test_every_row_signs_with_its_standard_algorithm(self):
        rsa_key = rsa_object(_keys["rsa"])
        dsa_key = dsa_object(_keys["dsa"])
        cases = [(rsa_key, _keys["rsa"], n, "%sWithRSAEncryption" % h.name, h) for n, h in HASH_ROWS.items()]
        cases += [(dsa_key, _keys["dsa"], 5, "dsa_with_SHA224", hashes.SHA224()),
                  (dsa_key, _keys["dsa"], 6, "dsa_with_SHA256", hashes.SHA256())]
        for key_object, key, number, name, digest_algorithm in cases:
            with self.subTest(name=name):
                c = new_certificate("row %d" % number, "row %d" % number, key_object)
                c.Sign(key_object, number)
                self.assertEqual(c.signatureAlgorithmName, name)
                parsed = x509.load_der_x509_certificate(certificate_der(c))
                self.assertEqual(parsed.signature_hash_algorithm.name, digest_algorithm.name)
                if isinstance(key, rsa.RSAPrivateKey):
                    key.public_key().verify(parsed.signature, parsed.tbs_certificate_bytes, padding.PKCS1v15(),
                                            digest_algorithm)
                else:
                    key.public_key().verify(parsed.signature, parsed.tbs_certificate_bytes, digest_algorithm)
                self.assertEqual(c.VerifySignature(key_object), 1)
        # DSA has no signature identifier here for the longer digests.
        for number in (7, 8):
            c = new_certificate("dsa", "dsa", dsa_key)
            self.assertComError(lambda: c.Sign(dsa_key, number), UNSUPPORTED_HASH)

    def test_a_chain_made_here_verifies_with_openssl_defaults(self):
        ca_key = rsa_object(_keys["rsa"])
        ca = new_certificate("Orvane Root", "Orvane Root", ca_key, CA_EXTENSIONS)
        ca.Sign(ca_key, 6)
        leaf_rsa = rsa_object(_keys["rsa2"])
        leaf_dsa = dsa_object(_keys["dsa"])
        self.write("ca.pem", ca.Export(0, 0, ""))
        for name, key_object in (("rsa leaf", leaf_rsa), ("dsa leaf", leaf_dsa)):
            with self.subTest(leaf=name):
                leaf = new_certificate(name, "Orvane Root", key_object,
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
        encrypted_aes = serialization.BestAvailableEncryption(PASSWORD.encode())
        for kind, key, make, numbers_of, numbers in (
                ("rsa", _keys["rsa"], "Orvane.ov_c_RSAKey", rsa_public_numbers_of,
                 lambda k: k.public_key().public_numbers()),
                ("dsa", _keys["dsa"], "Orvane.ov_c_DSAKey", dsa_numbers_of, dsa_numbers)):
            legacy_3des = self.openssl_pkcs8(key, "-v1", "PBE-SHA1-3DES")
            private_forms = {
                "PEM PRIVATE KEY": (0, "", pem(key)),
                "PEM ENCRYPTED PRIVATE KEY (PBES2)": (0, PASSWORD, pem(key, encrypted_aes)),
                "PEM ENCRYPTED PRIVATE KEY (PKCS#12 PBE)": (0, PASSWORD, legacy_3des),
                "DER PrivateKeyInfo": (1, "", der_hex(key)),
                "DER EncryptedPrivateKeyInfo": (1, PASSWORD, self.pem_body_hex(pem(key, encrypted_aes))),
                "PEM after other text": (0, "", "comment\n" + public_pem(key) + pem(key)),
            }
            for form, (fmt, password, text) in private_forms.items():
                with self.subTest(kind=kind, form=form):
                    o = orvane.Dispatch(make)
                    o.ImportPrivateKey(fmt, password, text)
                    self.assertEqual(numbers_of(o), numbers(key))
                    # A full private key: it signs what the original verifies.
                    self.sign_check(kind, o, key)
            for form, (fmt, text) in {"PEM PUBLIC KEY": (0, public_pem(key)),
                                      "DER SubjectPublicKeyInfo": (1, public_der_hex(key))}.items():
                with self.subTest(kind=kind, form=form):
                    o = orvane.Dispatch(make)
                    o.ImportPublicKey(fmt, "", text)
                    self.assertEqual(numbers_of(o), numbers(key))

    def test_refusals_give_the_load_error(self):
        rsa_pem, dsa_pem = pem(_keys["rsa"]), pem(_keys["dsa"])
        encrypted = pem(_keys["rsa"], serialization.BestAvailableEncryption(PASSWORD.encode()))
        cases = [
            ("RSA object, DSA PKCS#8", "Orvane.ov_c_RSAKey", "ImportPrivateKey", 0, "", dsa_pem, RSA_LOAD_FAILED),
            ("RSA object, DSA DER", "Orvane.ov_c_RSAKey", "ImportPrivateKey", 1, "", der_hex(_keys["dsa"]),
             RSA_LOAD_FAILED),
            ("DSA object, RSA PUBLIC KEY", "Orvane.ov_c_DSAKey", "ImportPublicKey", 0, "", public_pem(_keys["rsa"]),
             DSA_LOAD_FAILED),
            ("DSA object, RSA SPKI DER", "Orvane.ov_c_DSAKey", "ImportPublicKey", 1, "",
             public_der_hex(_keys["rsa"]), DSA_LOAD_FAILED),
            ("wrong password", "Orvane.ov_c_RSAKey", "ImportPrivateKey", 0, PASSWORD[:-1], encrypted,
             RSA_LOAD_FAILED),
            ("public import of a private key", "Orvane.ov_c_RSAKey", "ImportPublicKey", 0, "", rsa_pem,
             RSA_LOAD_FAILED),
            ("private import of a public key", "Orvane.ov_c_RSAKey", "ImportPrivateKey", 0, "",
             public_pem(_keys["rsa"]), RSA_LOAD_FAILED),
            ("parameters are not read as PKCS#8", "Orvane.ov_c_DSAKey", "ImportParameters", 0, "", dsa_pem,
             DSA_LOAD_FAILED),
        ]
        for what, make, method, fmt, password, text, code in cases:
            with self.subTest(what):
                o = orvane.Dispatch(make)
                o.GenerateKey(65537, 1024) if make.endswith("RSAKey") else None
                before = o.ExportPublicKey(1, 0, "") if make.endswith("RSAKey") else None
                self.assertComError(lambda: getattr(o, method)(fmt, password, text), code)
                if before is not None:
                    self.assertEqual(o.ExportPublicKey(1, 0, ""), before, "the old key stays")

    def test_a_block_of_the_classs_own_label_keeps_precedence(self):
        own = rsa_object(_keys["rsa2"]).ExportPrivateKey(0, 0, "")
        o = orvane.Dispatch("Orvane.ov_c_RSAKey")
        o.ImportPrivateKey(0, "", pem(_keys["rsa"]) + own)
        self.assertEqual(rsa_public_numbers_of(o), _keys["rsa2"].public_key().public_numbers())

    def openssl_pkcs8(self, key, *options):
        self.write("plain.pem", pem(key))
        status, text = openssl("pkcs8", "-topk8", "-in", self.path("plain.pem"), "-passout", "pass:" + PASSWORD,
                               *options)
        self.assertEqual(status, 0, text)
        return text[text.index("-----BEGIN"):]

    @staticmethod
    def pem_body_hex(text):
        import base64
        body = "".join(line for line in text.splitlines() if line and not line.startswith("-----"))
        return base64.b64decode(body).hex().upper()

    @staticmethod
    def sign_check(kind, o, key):
        digest = hashlib.sha256(b"imported").digest()
        if kind == "rsa":
            key.public_key().verify(bytes.fromhex(o.Sign(672, digest.hex())), digest, padding.PKCS1v15(),
                                    utils.Prehashed(hashes.SHA256()))
        else:
            key.public_key().verify(bytes.fromhex(o.Sign(digest.hex())), digest, utils.Prehashed(hashes.SHA256()))


class Aes256Pkcs12(Scratch):
    def test_current_tools_open_the_file_without_legacy_algorithms(self):
        for kind, key in (("rsa", _keys["rsa"]), ("dsa", _keys["dsa"])):
            with self.subTest(kind=kind):
                key_object = rsa_object(key) if kind == "rsa" else dsa_object(key)
                c = new_certificate("p12 " + kind, "p12 " + kind, key_object)
                c.Sign(key_object, 6)
                path = self.path(kind + ".p12")
                c.ExportToPKCS12FileAES256(path, 0, PASSWORD, "friendly \u00f1ame", key_object)
                with open(path, "rb") as f:
                    data = f.read()
                loaded = pkcs12.load_pkcs12(data, PASSWORD.encode())
                self.assertEqual(loaded.cert.certificate.public_bytes(serialization.Encoding.DER),
                                 certificate_der(c))
                self.assertEqual(loaded.cert.friendly_name, "friendly \u00f1ame".encode())
                self.assertEqual(loaded.key.private_numbers(), key.private_numbers())
                status, text = openssl("pkcs12", "-in", path, "-info", "-noout", "-passin", "pass:" + PASSWORD)
                self.assertEqual(status, 0, text)
                self.assertEqual(text.count("PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256"), 2,
                                 text)
                self.assertIn("MAC: sha256, Iteration 2048", text)
                # And the library reads it back.
                other = orvane.Dispatch("Orvane.ov_c_Certificate")
                back = other.ImportFromPKCS12File(path, PASSWORD)
                self.assertEqual(other.sha1Hash, c.sha1Hash)
                self.assertEqual(back.ExportPrivateKey(1, 0, ""), key_object.ExportPrivateKey(1, 0, ""))

    def test_failures_and_passwords(self):
        key_object = rsa_object(_keys["rsa"])
        c = new_certificate("p12", "p12", key_object)
        c.Sign(key_object, 6)
        path = self.path("out.p12")
        self.assertComError(lambda: c.ExportToPKCS12FileAES256(path, 1, "x", None, rsa_object(_keys["rsa2"])),
                            PKCS12_EXPORT_FAILED)
        self.assertFalse(os.path.exists(path))
        # A null password is no password, an empty one the empty password:
        # each opens only as written.
        for password, opens_with in ((None, None), ("", b"")):
            c.ExportToPKCS12FileAES256(path, 1, password, None, key_object)
            with open(path, "rb") as f:
                loaded = pkcs12.load_pkcs12(f.read(), opens_with)
            self.assertIsNone(loaded.cert.friendly_name)
            self.assertEqual(loaded.key.private_numbers(), _keys["rsa"].private_numbers())
        self.assertComError(lambda: c.ExportToPKCS12FileAES256(path, 0, "x", None, key_object), OPEN_OUTPUT_FAILED)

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
