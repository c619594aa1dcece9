"""Independent encoder of the encrypted-file layout, for the tests.

Reads jobs from the JSON file named by the first argument, a list of
objects {"algorithm", "pass_hex", "salt_hex" (or null), "digest" (a hashlib
name or null), "plain", "out"}, and writes for each the file that
EncryptFile must produce: the plain length as four little-endian bytes,
then the cipher text of the plain bytes followed, with a digest, by the
37-byte digest block (digest, zero-filled), PKCS#7-padded for the block
modes. Key and IV: EVP_BytesToKey with SHA-1 and one iteration over the
pass phrase's UTF-16LE bytes and the first salt bytes (as many as the IV
length, 8 when it is 0). Only Python's hashlib and cryptography are used.
"""
import hashlib
import json
import struct
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# algorithm number: (cipher, mode, key length, IV length)
ROWS = {}
for base, cipher, key in ((16, "Blowfish", 16), (32, "CAST5", 16), (49, "DES", 8), (53, "DES3", 24),
                          (57, "DESE", 16)):
    for i, mode in enumerate(("ECB", "CFB", "OFB", "CBC")):
        ROWS[base + i] = (cipher, mode, key, 8)
ROWS[257] = ("ARC4", None, 16, 0)


def derive(password, salt, key_length, iv_length):
    material = b""
    block = b""
    while len(material) < key_length + iv_length:
        block = hashlib.sha1(block + password + salt).digest()
        material += block
    return material[:key_length], material[key_length:key_length + iv_length]


def algorithm_for(cipher, key):
    if cipher == "Blowfish":
        return algorithms.Blowfish(key)
    if cipher == "CAST5":
        return algorithms.CAST5(key)
    if cipher == "ARC4":
        return algorithms.ARC4(key)
    # Single DES is triple DES with three equal keys, two-key triple DES
    # repeats the first key; cryptography expands 8- and 16-byte keys so.
    return algorithms.TripleDES(key)


def encrypt(number, password, salt, data):
    cipher, mode, key_length, iv_length = ROWS[number]
    salt_bytes = b"" if salt is None else salt[: (iv_length or 8)]
    key, iv = derive(password, salt_bytes, key_length, iv_length)
    if mode is None:
        engine = Cipher(algorithm_for(cipher, key), None)
    else:
        engine = Cipher(algorithm_for(cipher, key), getattr(modes, mode)(iv) if mode != "ECB" else modes.ECB())
    if mode in ("ECB", "CBC"):
        padder = padding.PKCS7(64).padder()
        data = padder.update(data) + padder.finalize()
    encryptor = engine.encryptor()
    return encryptor.update(data) + encryptor.finalize()


def main():
    with open(sys.argv[1]) as f:
        jobs = json.load(f)
    for job in jobs:
        with open(job["plain"], "rb") as f:
            plain = f.read()
        body = plain
        if job["digest"]:
            body += hashlib.new(job["digest"], plain).digest().ljust(37, b"\0")
        salt = None if job["salt_hex"] is None else bytes.fromhex(job["salt_hex"])
        out = struct.pack("<I", len(plain)) + encrypt(job["algorithm"], bytes.fromhex(job["pass_hex"]), salt, body)
        with open(job["out"], "wb") as f:
            f.write(out)


if __name__ == "__main__":
    main()
