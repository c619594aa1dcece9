"""python3-cryptography as an independent reference for the client tests, run
in a process of its own: its extension modules and the OpenSSL state they
keep must not share the process of the library under test.

Commands (one result on stdout):
  genkey rsa|dsa <bits> <file>             a new key, PKCS#8 PEM, into file
  form <key file> <form> [password]        the key in one encoding: pkcs8-pem,
      pkcs8-der, pkcs8-enc-pem, pkcs8-enc-der (PBES2, AES-256, the password
      as UTF-8), spki-pem, spki-der, pkcs1-public (RSA), numbers (DSA: p q g y, two
      digits a byte) (DER as upper-case hex)
  sign <key file> <hash> <digest>          PKCS#1 v1.5 (RSA) or DSA signature of
      the prehashed digest, hex
  verify <key file> <hash> <digest> <sig>  1 or 0
  cert <der> <issuer key file>             "<hash name> <1 or 0>": the
      signature's digest and whether the issuer's key verifies it
  p12 <file> <password or ->               "<certificate DER> <friendly name
      hex or -> <PKCS#8 DER of the key>"
"""
import sys

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa, utils
from cryptography.hazmat.primitives.serialization import pkcs12

PEM, DER = serialization.Encoding.PEM, serialization.Encoding.DER
PKCS8 = serialization.PrivateFormat.PKCS8
SPKI = serialization.PublicFormat.SubjectPublicKeyInfo


def load(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)


def even_hex(value):
    """Two upper-case digits a byte, as the library writes big numbers."""
    text = "%X" % value
    return "0" * (len(text) % 2) + text


def digest_algorithm(name):
    return getattr(hashes, name.upper())()


def form(key, name, password=None):
    encryption = serialization.NoEncryption()
    if name.startswith("pkcs8-enc"):
        encryption = serialization.BestAvailableEncryption(password.encode())
    if name in ("pkcs8-pem", "pkcs8-enc-pem"):
        return key.private_bytes(PEM, PKCS8, encryption).decode()
    if name in ("pkcs8-der", "pkcs8-enc-der"):
        return key.private_bytes(DER, PKCS8, encryption).hex().upper()
    if name == "spki-pem":
        return key.public_key().public_bytes(PEM, SPKI).decode()
    if name == "spki-der":
        return key.public_key().public_bytes(DER, SPKI).hex().upper()
    if name == "pkcs1-public":
        return key.public_key().public_bytes(DER, serialization.PublicFormat.PKCS1).hex().upper()
    if name == "numbers":
        n = key.public_key().public_numbers()
        return " ".join(even_hex(v) for v in (n.parameter_numbers.p, n.parameter_numbers.q, n.parameter_numbers.g, n.y))
    raise SystemExit("unknown form " + name)


def verify(public_key, signature, data, algorithm):
    try:
        if isinstance(public_key, rsa.RSAPublicKey):
            public_key.verify(signature, data, padding.PKCS1v15(), algorithm)
        else:
            public_key.verify(signature, data, algorithm)
        return "1"
    except InvalidSignature:
        return "0"


def main(argv):
    command = argv[1]
    if command == "genkey":
        if argv[2] == "rsa":
            key = rsa.generate_private_key(public_exponent=65537, key_size=int(argv[3]))
        else:
            key = dsa.generate_private_key(key_size=int(argv[3]))
        with open(argv[4], "w") as f:
            f.write(form(key, "pkcs8-pem"))
        return "ok"
    if command == "form":
        return form(load(argv[2]), argv[3], argv[4] if len(argv) > 4 else None)
    if command == "sign":
        key, algorithm = load(argv[2]), digest_algorithm(argv[3])
        digest = bytes.fromhex(argv[4])
        if isinstance(key, rsa.RSAPrivateKey):
            return key.sign(digest, padding.PKCS1v15(), utils.Prehashed(algorithm)).hex().upper()
        return key.sign(digest, utils.Prehashed(algorithm)).hex().upper()
    if command == "verify":
        return verify(load(argv[2]).public_key(), bytes.fromhex(argv[5]), bytes.fromhex(argv[4]),
                      utils.Prehashed(digest_algorithm(argv[3])))
    if command == "cert":
        certificate = x509.load_der_x509_certificate(bytes.fromhex(argv[2]))
        algorithm = certificate.signature_hash_algorithm
        return "%s %s" % (algorithm.name, verify(load(argv[3]).public_key(), certificate.signature,
                                                 certificate.tbs_certificate_bytes, algorithm))
    if command == "p12":
        with open(argv[2], "rb") as f:
            data = f.read()
        loaded = pkcs12.load_pkcs12(data, None if argv[3] == "-" else argv[3].encode())
        name = loaded.cert.friendly_name
        return "%s %s %s" % (loaded.cert.certificate.public_bytes(DER).hex().upper(),
                             "-" if name is None else name.hex().upper(),
                             loaded.key.private_bytes(DER, PKCS8, serialization.NoEncryption()).hex().upper())
    raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    sys.stdout.write(main(sys.argv))
