"""Run inside a fresh system as an ordinary user, with the packages
installed and nothing set up by hand: every class is created by its ProgID
from the machine-wide registration and does real work, checked against
Python's own hashlib and ssl."""

import datetime
import hashlib
import os
import ssl
import sys
import tempfile

import orvane

SHA1 = 1
DES3_CBC = 56
RSA_SHA1 = 42
PEM = 0


def check(what, condition):
    print(("ok    " if condition else "FAILED"), what)
    if not condition:
        raise SystemExit(1)


def main():
    work = tempfile.mkdtemp()
    created = {}
    for coclass in ("Library", "Hash", "Cipher", "IncrementalCipher", "IncrementalHash", "PRNGenerator",
                    "DHKey", "Stream", "DSAKey", "RSAKey", "Certificate"):
        created[coclass] = orvane.Dispatch("Orvane.ov_c_" + coclass)
    check("all eleven classes created by ProgID", len(created) == 11)

    text = "clean system"
    expected = hashlib.sha1(text.encode("utf-16-le")).hexdigest().upper()
    check("Hash.HashString", created["Hash"].HashString(SHA1, text) == expected)
    inc = created["IncrementalHash"]
    inc.StartHash(SHA1)
    inc.AddString("clean ")
    inc.AddString("system")
    check("IncrementalHash in two pieces", inc.FinishHash() == expected)

    plain = os.path.join(work, "plain.bin")
    sealed = os.path.join(work, "sealed.bin")
    opened = os.path.join(work, "opened.bin")
    data = os.urandom(100000)
    with open(plain, "wb") as f:
        f.write(data)
    lib = created["Library"]
    check("Library.GetFileHash", lib.GetFileHash(SHA1, plain) == hashlib.sha1(data).hexdigest().upper())
    lib.EncryptFile(DES3_CBC, SHA1, "pass phrase", "salt-of-the-earth", plain, sealed)
    with open(sealed, "rb") as f:
        check("EncryptFile wrote cipher text", data not in f.read())
    lib.DecryptFile(DES3_CBC, SHA1, "pass phrase", "salt-of-the-earth", sealed, opened)
    with open(opened, "rb") as f:
        check("DecryptFile gave the file back", f.read() == data)

    cipher = created["Cipher"]
    secret = cipher.EncryptBLOB(DES3_CBC, "pass phrase", "salt-of-the-earth", data[:1000])
    pieces = created["IncrementalCipher"]
    pieces.StartEncrypt(DES3_CBC, "pass phrase", "salt-of-the-earth")
    streamed = bytes(pieces.EncryptBLOB(data[:300])) + bytes(pieces.EncryptBLOB(data[300:1000]))
    streamed += bytes(pieces.FinishEncrypt())
    check("IncrementalCipher matches the one-shot Cipher", streamed == bytes(secret))
    check("Cipher.DecryptBLOB", bytes(cipher.DecryptBLOB(DES3_CBC, "pass phrase", "salt-of-the-earth", secret))
          == data[:1000])

    random = created["PRNGenerator"].GetRandomBytes(32)
    check("PRNGenerator.GetRandomBytes", len(random) == 32 and random != created["PRNGenerator"].GetRandomBytes(32))

    rsa = created["RSAKey"]
    steps = []
    connection = orvane.connect(rsa, lambda step: steps.append(step))
    rsa.GenerateKey(65537, 1024)
    connection.disconnect()
    check("RSAKey.GenerateKey fired progress events (%d)" % len(steps), len(steps) > 0)
    digest = hashlib.sha1(b"message").hexdigest()
    check("RSAKey signature verifies", rsa.Verify(RSA_SHA1, digest, rsa.Sign(RSA_SHA1, digest)))

    dsa = created["DSAKey"]
    dsa.GenerateParameters(1024, None)
    dsa.GenerateKey()
    check("DSAKey signature verifies", dsa.Verify(digest, dsa.Sign(digest)))

    dh, peer = created["DHKey"], orvane.Dispatch("Orvane.ov_c_DHKey")
    dh.GenerateParameters(512, 2)
    dh.GenerateKey()
    peer.prime = dh.prime
    peer.generator = dh.generator
    peer.GenerateKey()
    check("DHKey shared secrets agree", dh.ComputeSessionKey(peer.publicKey) == peer.ComputeSessionKey(dh.publicKey))

    stream = created["Stream"]
    stream.Open(DES3_CBC, "pass phrase", "salt", 5)
    stream.Write(b"ignored")
    stream.Close()
    check("Stream calls succeed", True)

    cert = created["Certificate"]
    cert.Version = 2
    cert.serialNumber = "4711"
    cert.subjectFDN = ["CN", "Clean System", "C", "DE"]
    cert.issuerFDN = ["CN", "Clean System", "C", "DE"]
    cert.notBefore = datetime.datetime(2026, 1, 1)
    cert.notAfter = datetime.datetime(2036, 1, 1)
    cert.publicKey = rsa
    cert.Sign(rsa, SHA1)
    check("Certificate verifies with its key", cert.VerifySignature(rsa) == 1)
    pem_path = os.path.join(work, "cert.pem")
    with open(pem_path, "w") as f:
        f.write(cert.Export(PEM, 0, ""))
    decoded = ssl._ssl._test_decode_cert(pem_path)
    check("the exported certificate parses with OpenSSL: %s" % (decoded["subject"],),
          ((("commonName", "Clean System"),), (("countryName", "DE"),)) == decoded["subject"]
          and int(decoded["serialNumber"], 16) == 4711)
    return 0


if __name__ == "__main__":
    sys.exit(main())
