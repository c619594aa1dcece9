"""orvane keygen, key and cert, checked with python3-cryptography, the
openssl command and the Python client."""

import datetime
import hashlib
import os
import re
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa
from cryptography.x509.oid import ExtensionOID, NameOID

from cli_testing import ToolTest, client, openssl, pem_pass_key, run


def load_private(data, password=None):
    if data.lstrip().startswith(b"-----"):
        return serialization.load_pem_private_key(data, password)
    return serialization.load_der_private_key(data, password)


class KeygenTest(ToolTest):
    def test_rsa_pem_and_der(self):
        for exponent, fmt in (("65537", "pem"), ("3", "der")):
            with self.subTest(exponent=exponent, format=fmt):
                self.ok("-q", "keygen", "rsa", "--bits", "1024", "-e", exponent, "-f", fmt, "-o", self.path("k"),
                        "--pubout", self.path("k.pub"))
                key = load_private(self.read("k"))
                self.assertIsInstance(key, rsa.RSAPrivateKey)
                self.assertEqual(key.key_size, 1024)
                self.assertEqual(key.public_key().public_numbers().e, int(exponent))
                pub = self.read("k.pub")
                pub_key = (serialization.load_pem_public_key(pub) if fmt == "pem"
                           else serialization.load_der_public_key(pub))
                self.assertEqual(pub_key.public_numbers(), key.public_key().public_numbers())
                openssl("rsa", "-inform", fmt.upper(), "-in", self.path("k"), "-check", "-noout")
                shown = self.ok("key", "show", self.path("k.pub")).decode()
                self.assertIn("part: public only\nbits: 1024\n", shown)

    def test_encrypted_pem_opens_with_the_librarys_key_of_the_pass_phrase(self):
        self.ok("-q", "keygen", "rsa", "--bits", "1024", "--cipher", "des3-cbc", "--pass", "pass:Kennwort",
                "-o", self.path("k.pem"))
        text = self.read("k.pem")
        self.assertIn(b"Proc-Type: 4,ENCRYPTED", text)
        self.assertIn(b"DEK-Info: DES-EDE3-CBC,", text)
        key = load_private(text, pem_pass_key("Kennwort"))
        with self.assertRaises(ValueError):
            load_private(text, b"Kennwort")
        out = self.ok("key", "show", "--passin", "pass:Kennwort", self.path("k.pem")).decode()
        self.assertIn("bits: %d" % key.key_size, out)
        self.fails(1, "key", "show", "--passin", "pass:Kennwort!", self.path("k.pem"), code=0xC205034A)
        self.fails(2, "key", "show", self.path("k.pem"), message="no terminal")
        # The library refuses its own block ciphers for PEM: its code, status 1, no file.
        self.fails(1, "-q", "keygen", "rsa", "--bits", "1024", "--cipher", "serpent-cbc-256", "--pass", "pass:x",
                   "-o", self.path("s.pem"), code=0xC205033F)

    def test_dsa(self):
        self.ok("-q", "keygen", "dsa", "--bits", "1024", "-o", self.path("d.pem"), "--pubout", self.path("d.pub"))
        key = load_private(self.read("d.pem"))
        self.assertIsInstance(key, dsa.DSAPrivateKey)
        self.assertEqual(key.key_size, 1024)
        shown = self.ok("key", "show", self.path("d.pem")).decode()
        y = int(re.search(r"^y: ([0-9A-F]+)$", shown, re.M).group(1), 16)
        self.assertEqual(y, key.public_key().public_numbers().y)
        self.assertIn("bits: 1024", shown)
        self.assertIn("public only", self.ok("key", "show", self.path("d.pub")).decode())

    def test_dh_is_a_safe_prime_and_a_matching_pair(self):
        self.ok("-q", "keygen", "dh", "--bits", "512", "-g", "5", "-o", self.path("dh.txt"))
        fields = dict(re.findall(r"^(\w+) = ([0-9A-F]+)$", self.read("dh.txt").decode(), re.M))
        p, g, x, y = (int(fields[n], 16) for n in ("prime", "generator", "private", "public"))
        self.assertEqual(g, 5)
        self.assertGreaterEqual(p.bit_length(), 511)
        self.assertIn(b"is prime", openssl("prime", "-hex", "%X" % p))
        self.assertIn(b"is prime", openssl("prime", "-hex", "%X" % ((p - 1) // 2)))
        self.assertEqual(pow(g, x, p), y)
        self.fails(2, "keygen", "dh", "--cipher", "des3-cbc", "-o", self.path("x"))

    def test_usage_and_library_errors(self):
        self.fails(2, "keygen", "ec")
        self.fails(2, "keygen", "rsa", "-e", "seven")
        self.fails(2, "keygen", "rsa", "--bits", "1024", "-f", "der", "--cipher", "des3-cbc", "--pass", "pass:x")
        self.fails(1, "keygen", "rsa", "--bits", "1", "-o", self.path("tiny"))
        self.write("junk.pem", b"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n")
        self.fails(1, "key", "show", self.path("junk.pem"), code=0xC205034A)
        self.write("junk.der", b"\x30\x03\x02\x01\x05")
        self.fails(1, "key", "show", self.path("junk.der"))
        self.fails(1, "key", "show", self.path("missing"), message="cannot open")


class KeyConvertTest(ToolTest):
    def test_formats_public_part_and_encryption(self):
        self.ok("-q", "keygen", "rsa", "--bits", "1024", "-o", self.path("k.pem"))
        ref = load_private(self.read("k.pem"))
        self.ok("key", "convert", self.path("k.pem"), "-f", "der", "-o", self.path("k.der"))
        self.assertEqual(self.read("k.der"),
                         ref.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                                           serialization.NoEncryption()))
        self.assertEqual(self.ok("key", "convert", self.path("k.der")), self.read("k.pem"))
        self.ok("key", "convert", "-", "--pubout", "-o", self.path("pub.pem"), input=self.read("k.pem"))
        self.assertEqual(serialization.load_pem_public_key(self.read("pub.pem")).public_numbers(),
                         ref.public_key().public_numbers())
        self.ok("key", "convert", self.path("k.pem"), "--cipher", "cast5-cbc", "--passout", "pass:neu",
                "-o", self.path("enc.pem"))
        self.assertEqual(load_private(self.read("enc.pem"), pem_pass_key("neu")).private_numbers(),
                         ref.private_numbers())
        self.assertEqual(self.ok("key", "convert", "--passin", "pass:neu", self.path("enc.pem")), self.read("k.pem"))
        self.fails(1, "key", "convert", self.path("pub.pem"), message="public key only")

    def test_keys_made_by_the_python_client_and_by_openssl(self):
        key = client("ov_c_RSAKey")
        key.GenerateKey(65537, 1024)
        self.write("client.pem", key.ExportPrivateKey(0, 0, "").encode())
        shown = self.ok("key", "show", self.path("client.pem")).decode()
        der = bytes.fromhex(key.ExportPublicKey(1, 0, ""))
        self.assertIn("public key SHA1: " + hashlib.sha1(der).hexdigest().upper(), shown)
        openssl("genrsa", "-traditional", "-out", self.path("ossl.pem"), "1024")
        ossl = load_private(self.read("ossl.pem"))
        self.ok("key", "convert", self.path("ossl.pem"), "-f", "der", "-o", self.path("ossl.der"))
        self.assertEqual(load_private(self.read("ossl.der")).private_numbers(), ossl.private_numbers())


class CertificateTest(ToolTest):
    def make_ca(self, kind="rsa"):
        self.ok("-q", "keygen", kind, "--bits", "1024", "-o", self.path("ca.key"))
        self.ok("cert", "new", "-s", "CN=Test CA,O=Example Org,C=AU", "-k", self.path("ca.key"), "--serial", "4242",
                "--not-before", "2026-01-02T03:04:05", "--not-after", "2036-01-02", "-e", "basicConstraints=CA:TRUE",
                "--critical-ext", "keyUsage=keyCertSign,cRLSign", "-o", self.path("ca.pem"))
        return x509.load_pem_x509_certificate(self.read("ca.pem"))

    def test_self_signed_fields_and_signature(self):
        ca = self.make_ca()
        name = [(a.oid, a.value) for a in ca.subject]
        self.assertEqual(name, [(NameOID.COMMON_NAME, "Test CA"), (NameOID.ORGANIZATION_NAME, "Example Org"),
                                (NameOID.COUNTRY_NAME, "AU")])
        self.assertEqual(ca.issuer, ca.subject)
        self.assertEqual(ca.serial_number, 4242)
        self.assertEqual(ca.version, x509.Version.v3)
        self.assertEqual(ca.not_valid_before, datetime.datetime(2026, 1, 2, 3, 4, 5))
        self.assertEqual(ca.not_valid_after, datetime.datetime(2036, 1, 2, 0, 0, 0))
        bc = ca.extensions.get_extension_for_oid(ExtensionOID.BASIC_CONSTRAINTS)
        self.assertTrue(bc.value.ca)
        self.assertFalse(bc.critical)
        ku = ca.extensions.get_extension_for_oid(ExtensionOID.KEY_USAGE)
        self.assertTrue(ku.critical and ku.value.key_cert_sign and ku.value.crl_sign)
        key = load_private(self.read("ca.key"))
        self.assertEqual(ca.public_key().public_numbers(), key.public_key().public_numbers())
        ca.public_key().verify(ca.signature, ca.tbs_certificate_bytes, padding.PKCS1v15(), hashes.SHA1())
        shown = self.ok("cert", "show", self.path("ca.pem")).decode()
        self.assertIn("Subject: CN=Test CA, O=Example Org, C=AU", shown)
        self.assertIn("SHA1 Fingerprint: " + ca.fingerprint(hashes.SHA1()).hex().upper(), shown)

    def test_ca_signed_der_certificate(self):
        self.make_ca()
        self.ok("-q", "keygen", "rsa", "--bits", "1024", "-o", self.path("leaf.key"))
        self.ok("cert", "new", "-s", r"CN=leaf.example,O=Smith\, Jones", "-k", self.path("leaf.key"),
                "--ca", self.path("ca.pem"), "--ca-key", self.path("ca.key"), "--days", "10", "-d", "md5",
                "-f", "der", "-o", self.path("leaf.der"))
        leaf = x509.load_der_x509_certificate(self.read("leaf.der"))
        self.assertEqual(leaf.subject.get_attributes_for_oid(NameOID.ORGANIZATION_NAME)[0].value, "Smith, Jones")
        self.assertEqual(leaf.issuer, x509.load_pem_x509_certificate(self.read("ca.pem")).subject)
        self.assertEqual(leaf.not_valid_after - leaf.not_valid_before, datetime.timedelta(days=10))
        self.assertEqual(leaf.signature_hash_algorithm.name, "md5")
        leaf_pem = openssl("x509", "-inform", "DER", "-in", self.path("leaf.der"))
        self.write("leaf.pem", leaf_pem)
        self.assertIn(b"leaf.pem: OK", openssl("verify", "-auth_level", "0", "-CAfile", self.path("ca.pem"),
                                               self.path("leaf.pem")))
        self.assertEqual(self.ok("cert", "verify", self.path("leaf.der"), "--issuer", self.path("ca.pem")).decode(),
                         self.path("leaf.der") + ": OK\n")
        self.ok("cert", "verify", "-", "--key", self.path("ca.key"), input=leaf_pem)
        self.fails(1, "cert", "verify", self.path("ca.pem"), "--issuer", self.path("leaf.der"),
                   message="does not verify")

    def test_dsa_certificate_and_refusals(self):
        self.make_ca("dsa")
        ca = x509.load_pem_x509_certificate(self.read("ca.pem"))
        self.assertEqual(ca.signature_algorithm_oid.dotted_string, "1.2.840.10040.4.3")  # dsaWithSHA1
        self.ok("cert", "verify", self.path("ca.pem"), "--issuer", self.path("ca.pem"))
        self.fails(1, "cert", "new", "-s", "CN=x", "-k", self.path("ca.key"), "-d", "md5", "-o", self.path("x"),
                   code=0xC2040411)
        self.assertFalse(os.path.exists(self.path("x")))
        self.fails(2, "cert", "new", "-s", "CN", "-k", self.path("ca.key"))
        self.fails(2, "cert", "new", "-s", "CN=x", "-k", self.path("ca.key"), "--ca", self.path("ca.pem"))
        for date in ("2026-13-01", "2026-02-29", "2026-04-31"):
            self.fails(2, "cert", "new", "-s", "CN=x", "-k", self.path("ca.key"), "--not-before", date)
        self.fails(1, "cert", "new", "-s", "C=AUS", "-k", self.path("ca.key"), code=0xC2040406)

    def test_pkcs12_both_ways(self):
        self.make_ca()
        self.ok("cert", "export-p12", "--cert", self.path("ca.pem"), "--key", self.path("ca.key"), "--name", "my CA",
                "--pass", "pass:p12 pw", "-o", self.path("ca.p12"))
        dump = openssl("pkcs12", "-legacy", "-in", self.path("ca.p12"), "-passin", "pass:p12 pw", "-nodes")
        self.assertIn(b"friendlyName: my CA", dump)
        cert_pem = re.search(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", dump, re.S).group(0)
        self.assertEqual(x509.load_pem_x509_certificate(cert_pem),
                         x509.load_pem_x509_certificate(self.read("ca.pem")))
        ref = load_private(self.read("ca.key"))
        self.assertEqual(serialization.load_pem_private_key(
            re.search(rb"-----BEGIN PRIVATE KEY-----.*?-----END PRIVATE KEY-----\n", dump, re.S).group(0),
            None).private_numbers(), ref.private_numbers())
        # A file openssl made, read back by the tool.
        openssl("pkcs12", "-export", "-in", self.path("ca.pem"), "-inkey", self.path("ca.key"), "-passout",
                "pass:other", "-out", self.path("ossl.p12"))
        self.ok("cert", "import-p12", self.path("ossl.p12"), "--pass", "pass:other", "--cert-out",
                self.path("back.pem"), "--key-out", self.path("back.key"))
        self.assertEqual(x509.load_pem_x509_certificate(self.read("back.pem")),
                         x509.load_pem_x509_certificate(self.read("ca.pem")))
        self.assertEqual(load_private(self.read("back.key")).private_numbers(), ref.private_numbers())
        both = self.ok("cert", "import-p12", "-", "--pass", "env:P12", input=self.read("ca.p12"),
                       extra_env={"P12": "p12 pw"})
        self.assertIn(b"BEGIN CERTIFICATE", both)
        self.assertIn(b"BEGIN RSA PRIVATE KEY", both)
        self.fails(1, "cert", "import-p12", self.path("ca.p12"), "--pass", "pass:wrong", code=0xC2040422)
        self.fails(1, "cert", "import-p12", self.path("ca.pem"), "--pass", "pass:x", code=0xC2040421)
        self.ok("-q", "keygen", "rsa", "--bits", "1024", "-o", self.path("other.key"))
        self.fails(1, "cert", "export-p12", "--cert", self.path("ca.pem"), "--key", self.path("other.key"),
                   "--pass", "pass:x", "-o", self.path("bad.p12"), code=0xC204041E)


if __name__ == "__main__":
    unittest.main()
