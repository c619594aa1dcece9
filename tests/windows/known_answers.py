#!/usr/bin/env python3
"""Known answers for the Windows script suites, taken from the Linux build.

The script suites under tests/windows run against the Windows DLL under
Wine and compare its results with these values, so both builds are seen to
produce the same bytes. The values come from the Linux build through the
Python client (the Linux tests check that build against OpenSSL, hashlib,
libgcrypt and published vectors); on top, this script checks the digests
against hashlib and several cipher rows against the openssl command with a
key derived here, so a wrong Linux build cannot slip into the tables.

Usage (PYTHONPATH holding the Linux build's orvane package):
  known_answers.py <libOrvaneLib.so> write   rewrite _known_answers.vbs/.js
  known_answers.py <libOrvaneLib.so> check   fail when they differ

Byte arrays are given by their SHA-1 (the suites hash what they get with
ov_c_Hash, whose own answers are in the same tables) and their length.
"""

import base64
import hashlib
import os
import subprocess
import sys
import tempfile

import orvane

HERE = os.path.dirname(os.path.abspath(__file__))

PASS = "OrvaneLib pass phrase"
SALT = "salt1234salt5678"
TEXT = "The quick brown fox jumps over the lazy dog"
# Made of code units a script can write: two bytes each, low byte first.
BLOB_TEXT = "Orvane byte array 0123456789"
WIDE_TEXT = "h\u00e9llo w\u00f6rld \u4e2d\u6587 \U0001F600"
CIPHERS = [0, 1, 2, 3, 4, 16, 17, 18, 19, 32, 33, 34, 35, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
           64, 65, 66, 80, 81, 82, 83, 84, 85, 86, 87, 88, 96, 97, 98, 99, 100, 101, 102, 103, 104, 257]
RAW_KEY = "0123456789ABCDEFFEDCBA9876543210"
RAW_IV = "1122334455667788"
FOX_FILE = "The quick brown fox jumps over the lazy dog"
B64_HEX = "00FF10" * 30
FILE_CASES = [(19, 1), (52, 3), (1, 2), (80, 4), (257, 0)]
# RFC 2409's first Oakley group (768-bit MODP), generator 2.
DH_PRIME = int("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
               "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3620FFFFFFFFFFFFFFFF", 16)
DH_PRIVATE = "0123456789ABCDEF"
DH_PEER_PUBLIC = "%X" % pow(2, 0x1111, DH_PRIME)
# The certificate both certificate suites build field by field from script.
CERT_SERIAL = "1234567890123456789"
CERT_NOT_BEFORE = (2001, 7, 1, 13, 5, 9)
CERT_NOT_AFTER = (2031, 7, 1, 0, 0, 0)
CERT_SUBJECT = ["CN", "Alice", "O", "Example", "C", "AU"]
CERT_EXTENSIONS = [("basicConstraints", "CA:TRUE", 1), ("X509v3 Key Usage", "digitalSignature,keyEncipherment", 0),
                   ("1.2.3.4", "abc", 0)]


def digest(data):
    return hashlib.sha1(bytes(data)).hexdigest().upper()


def rsa_key_pem():
    """A fixed 512-bit RSA key (quick, and only a test vector): the primes
    are the next primes after two fixed numbers, so every run gets the same
    key."""
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.hazmat.primitives import serialization
    p = int("F7E75FDC469067FFDC4E847C51F452DF" "7E4B3D8B4E4E7A3C2B1A0F0E0D0C0B0D", 16)
    q = int("E2A94C3F0C2B1A0F0E0D0C0B0A090807" "060504030201F0E0D0C0B0A090807B6B", 16)
    p, q = next_prime(p), next_prime(q)
    e = 65537
    phi = (p - 1) * (q - 1)
    d = pow(e, -1, phi)
    key = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p),
                                rsa.RSAPublicNumbers(e, p * q)).private_key()
    return key, key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()).decode()


def is_probable_prime(n):
    if n < 2:
        return False
    for sp in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % sp == 0:
            return n == sp
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def next_prime(n):
    n |= 1
    while not is_probable_prime(n) or (n - 1) % 65537 == 0:
        n += 2
    return n


def derive(pass_phrase, salt, key_len, iv_len):
    """The library's key derivation, as documented in cipher/key_derivation.h."""
    p = pass_phrase.encode("utf-16-le")
    s = salt.encode("ascii")[: iv_len or 8]
    out, prev = b"", b""
    while len(out) < key_len + iv_len:
        prev = hashlib.sha1(prev + p + s).digest()
        out += prev
    return out[:key_len], out[key_len:key_len + iv_len]


def openssl_encrypt(name, key, iv, data):
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        cmd = ["openssl", "enc", "-" + name, "-K", key.hex(), "-in", f.name, "-provider", "legacy",
               "-provider", "default"]
        if iv:
            cmd += ["-iv", iv.hex()]
        return subprocess.run(cmd, check=True, capture_output=True).stdout


def compute(module):
    orvane.register(module)
    ka = {}
    h = orvane.Dispatch("Orvane.ov_c_Hash")
    c = orvane.Dispatch("Orvane.ov_c_Cipher")
    for alg, name in ((0, None), (1, "sha1"), (2, "ripemd160"), (3, "md5"), (4, None)):
        for tag, text in (("abc", "abc"), ("wide", WIDE_TEXT), ("text", TEXT)):
            value = h.HashString(alg, text)
            if name is not None:
                assert value == hashlib.new(name, text.encode("utf-16-le")).hexdigest().upper(), (alg, tag)
            ka["hash.%d.%s" % (alg, tag)] = value
        blob = c.EncryptString(0, "none", "", BLOB_TEXT)
        ka["hashblob.%d" % alg] = h.HashBLOB(alg, blob)
    assert bytes(c.EncryptString(0, PASS, SALT, BLOB_TEXT)) == BLOB_TEXT.encode("utf-16-le")
    # MD2 has no hashlib counterpart; RFC 1319's test vector pins the digest itself.
    assert h.HashBLOB(4, b"abc") == "DA853B0D3F88D99B30283A69E6DED6BB"
    for alg in CIPHERS:
        ct = c.EncryptString(alg, PASS, SALT, TEXT)
        ka["cipher.%d.sha1" % alg] = digest(ct)
        ka["cipher.%d.len" % alg] = str(len(ct))
        blob = c.EncryptBLOB(alg, PASS, SALT, c.EncryptString(0, "none", "", BLOB_TEXT))
        ka["blob.%d.sha1" % alg] = digest(blob)
    # Independent checks of some rows: key and IV derived here, then the
    # openssl command (the catalogue's lengths: key 16/8/24, IV 8).
    for alg, name, key_len in ((19, "bf-cbc", 16), (35, "cast5-cbc", 16), (52, "des-cbc", 8), (56, "des-ede3-cbc", 24),
                               (60, "des-ede-cbc", 16), (16, "bf-ecb", 16)):
        key, iv = derive(PASS, SALT, key_len, 8)
        expected = openssl_encrypt(name, key, None if name.endswith("ecb") else iv, TEXT.encode("utf-16-le"))
        assert digest(expected) == ka["cipher.%d.sha1" % alg], name
    ic = orvane.Dispatch("Orvane.ov_c_IncrementalCipher")
    ic.StartEncryptRaw(19, RAW_KEY, RAW_IV)
    parts = bytes(ic.EncryptString(TEXT[:10])) + bytes(ic.EncryptString(TEXT[10:])) + bytes(ic.FinishEncrypt())
    assert parts == openssl_encrypt("bf-cbc", bytes.fromhex(RAW_KEY), bytes.fromhex(RAW_IV), TEXT.encode("utf-16-le"))
    ka["raw.19.sha1"] = digest(parts)
    key, pem = rsa_key_pem()
    r = orvane.Dispatch("Orvane.ov_c_RSAKey")
    r.ImportPrivateKey(0, "", pem)
    ka["rsa.pem"] = pem
    ka["rsa.sign.sha1.abc"] = r.Sign(42, digest(b"abc"))
    ka["rsa.sign.md5.abc"] = r.Sign(8, hashlib.md5(b"abc").hexdigest().upper())
    ka["rsa.public.der"] = r.ExportPublicKey(1, 0, "")
    ka["rsa.private.der"] = r.ExportPrivateKey(1, 0, "")
    from cryptography.hazmat.primitives import serialization
    assert ka["rsa.public.der"] == key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.PKCS1).hex().upper()
    # The library object: Unix crypt, Base64, file digests and encrypted
    # files of a file holding FOX_FILE (written by the suites too).
    lib = orvane.Dispatch("Orvane.ov_c_Library")
    ka["library.crypt.test.ab"] = lib.UnixCryptASCII("test", "ab")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
    assert ka["library.crypt.test.ab"] == crypt.crypt("test", "ab")
    blob = bytes.fromhex(B64_HEX)
    ka["library.base64"] = lib.BLOBToBase64(blob)
    # Lines of 64 characters, each ended by LF (Python's are 76 long).
    b64 = base64.b64encode(blob).decode()
    assert ka["library.base64"] == "".join(b64[i:i + 64] + "\n" for i in range(0, len(b64), 64))
    with tempfile.TemporaryDirectory() as d:
        plain = os.path.join(d, "fox.txt")
        with open(plain, "wb") as f:
            f.write(FOX_FILE.encode("ascii"))
        for alg, name in ((1, "sha1"), (2, "ripemd160"), (3, "md5"), (4, None)):
            ka["library.filehash.%d" % alg] = lib.GetFileHash(alg, plain)
            if name:
                assert ka["library.filehash.%d" % alg] == hashlib.new(name, FOX_FILE.encode()).hexdigest().upper()
        for alg, sign in FILE_CASES:
            enc = os.path.join(d, "fox.%d.%d" % (alg, sign))
            lib.EncryptFile(alg, sign, PASS, SALT, plain, enc)
            with open(enc, "rb") as f:
                data = f.read()
            ka["library.encfile.%d.%d.sha1" % (alg, sign)] = digest(data)
    # Diffie-Hellman with fixed numbers: the results are plain modular powers.
    dh = orvane.Dispatch("Orvane.ov_c_DHKey")
    dh.prime = "%X" % DH_PRIME
    dh.generator = "2"
    dh.privateKey = DH_PRIVATE
    dh.GenerateKey()
    ka["dh.public"] = dh.publicKey
    ka["dh.prime"] = "%X" % DH_PRIME
    assert ka["dh.public"] == "%X" % pow(2, int(DH_PRIVATE, 16), DH_PRIME)
    ka["dh.session"] = dh.ComputeSessionKey(DH_PEER_PUBLIC)
    assert ka["dh.session"] == "%X" % pow(int(DH_PEER_PUBLIC, 16), int(DH_PRIVATE, 16), DH_PRIME)
    ka.update(certificate_answers(r, key))
    import modern_known_answers
    ka.update(modern_known_answers.compute(orvane, {"abc": "abc", "wide": WIDE_TEXT, "text": TEXT}, BLOB_TEXT,
                                           FOX_FILE, PASS, SALT))
    return ka


def validity(parsed, which):
    """A validity time as a naive UTC datetime: newer python3-cryptography
    deprecates the naive properties for their _utc forms."""
    aware = getattr(parsed, which + "_utc", None)
    return aware.replace(tzinfo=None) if aware is not None else getattr(parsed, which)


def certificate_answers(rsa_key, key):
    """The suites' certificate, built here through the Linux build and read
    back with python3-cryptography: fields, extensions and the signature."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding
    cert = orvane.Dispatch("Orvane.ov_c_Certificate")
    cert.Version = 2
    cert.serialNumber = CERT_SERIAL
    cert.notBefore = datetime.datetime(*CERT_NOT_BEFORE)
    cert.notAfter = datetime.datetime(*CERT_NOT_AFTER)
    cert.subjectFDN = CERT_SUBJECT
    cert.issuerFDN = CERT_SUBJECT
    cert.publicKey = rsa_key
    for name, value, critical in CERT_EXTENSIONS:
        cert.ExtAdd(name, value, critical)
    ka = {}
    for i in range(cert.ExtGetCount()):
        critical, name, value = cert.ExtGetAt(i)
        ka["cert.ext.%d" % i] = "%s=%s/%d" % (name, value, critical)
    cert.Sign(rsa_key, 1)
    ka["cert.der"] = cert.Export(1, 0, "")
    ka["cert.pem"] = cert.Export(0, 0, "")
    ka["cert.sha1"] = cert.sha1Hash
    ka["cert.sigalg"] = cert.signatureAlgorithmName
    der = bytes.fromhex(ka["cert.der"])
    parsed = x509.load_der_x509_certificate(der)
    assert parsed.version == x509.Version.v3
    assert parsed.serial_number == int(CERT_SERIAL)
    assert validity(parsed, "not_valid_before") == datetime.datetime(*CERT_NOT_BEFORE)
    assert validity(parsed, "not_valid_after") == datetime.datetime(*CERT_NOT_AFTER)
    assert parsed.subject.rfc4514_string() == "C=AU,O=Example,CN=Alice" == parsed.issuer.rfc4514_string()
    assert parsed.public_key().public_numbers() == key.public_key().public_numbers()
    key.public_key().verify(parsed.signature, parsed.tbs_certificate_bytes, padding.PKCS1v15(), hashes.SHA1())
    basic = parsed.extensions.get_extension_for_class(x509.BasicConstraints)
    assert basic.critical and basic.value.ca
    usage = parsed.extensions.get_extension_for_class(x509.KeyUsage).value
    assert usage.digital_signature and usage.key_encipherment and not usage.key_cert_sign
    raw = parsed.extensions.get_extension_for_oid(x509.ObjectIdentifier("1.2.3.4"))
    assert raw.value.value == b"abc" and not raw.critical
    assert ka["cert.sha1"] == hashlib.sha1(der).hexdigest().upper()
    assert ka["cert.pem"] == parsed.public_bytes(serialization.Encoding.PEM).decode()
    return ka


def vbs_literal(s):
    parts = s.split("\n")
    out = " & vbLf & ".join('"' + p.replace('"', '""') + '"' for p in parts)
    return out


def js_literal(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


HEADER = "Generated by tests/windows/known_answers.py from the Linux build. Do not edit."


def render(ka):
    vbs = ["' " + HEADER, "Function KA(name)", "  Select Case name"]
    for k in sorted(ka):
        vbs.append('    Case "%s": KA = %s' % (k, vbs_literal(ka[k])))
    vbs += ['    Case Else: KA = "(no known answer " & name & ")"', "  End Select", "End Function", ""]
    js = ["// " + HEADER, "var KNOWN = {"]
    # No comma after the last entry: JScript refuses it.
    js.append(",\r\n".join("  %s: %s" % (js_literal(k), js_literal(ka[k])) for k in sorted(ka)))
    js += ["};", "function KA(name) {",
           '  return KNOWN.hasOwnProperty(name) ? KNOWN[name] : "(no known answer " + name + ")";', "}", ""]
    return {"_known_answers.vbs": "\r\n".join(vbs), "_known_answers.js": "\r\n".join(js)}


def main(argv):
    if len(argv) != 3 or argv[2] not in ("write", "check"):
        sys.stderr.write(__doc__)
        return 2
    files = render(compute(argv[1]))
    stale = []
    for name, text in files.items():
        path = os.path.join(HERE, name)
        if argv[2] == "write":
            with open(path, "w", encoding="ascii", newline="") as f:
                f.write(text)
        else:
            with open(path, encoding="ascii", newline="") as f:
                if f.read() != text:
                    stale.append(name)
    if stale:
        sys.stderr.write("known answers differ from the Linux build: %s\n" % ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
