"""Independent reference operations for the key tests.

Run with Debian's /usr/bin/python3 (its python3-cryptography). Each command
prints one result line; failures print "FAIL: <reason>" and exit 0, so the
calling test can assert on the text.

Commands:
  numbers <rsa|dsa> <pem|der> <private|public|parameters> <file> [password-hex]
      the key's components as NAME=HEX lines (upper case)
  open_pem <file> <password-hex|->    OK when the PEM private key opens
  rsa_raw_verify <n> <e> <oid> <digest> <signature>   1 or 0
  rsa_raw_sign <n> <d> <oid> <digest>                  signature hex
  rsa_private_block <n> <d> <data>   the PKCS#1 type-1 block of data raised to d
  rsa_decrypt <pem file> <ciphertext>   PKCS#1 v1.5 decryption, plain hex
  dh_exchange <p> <g> <peer-public>   "<own public> <shared secret>" (hex,
      the secret without leading zero bytes)
"""
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dh, dsa, rsa


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, content):
    return bytes([tag]) + der_length(len(content)) + content


def digest_info(oid, digest):
    algorithm = der(0x30, der(0x06, oid) + b"\x05\x00")
    return der(0x30, algorithm + der(0x04, digest))


def pkcs1_type1(block, k):
    return b"\x00\x01" + b"\xff" * (k - len(block) - 3) + b"\x00" + block


def hexnum(value):
    text = format(value, "X")
    return text if len(text) % 2 == 0 else "0" + text


def load(kind, fmt, part, path, password):
    data = open(path, "rb").read()
    if kind == "dsa" and part in ("parameters", "public"):
        # DSA PARAMETERS (SEQUENCE { p, q, g }) and DSA PUBLIC KEY (SEQUENCE
        # { y, p, q, g }) have no loader in cryptography: decoded by hand.
        if fmt == "pem":
            import base64
            lines = [l for l in data.decode().splitlines() if l and not l.startswith("-----")]
            data = base64.b64decode("".join(lines))
        return parse_integers(data)
    if part == "private":
        loader = serialization.load_pem_private_key if fmt == "pem" else serialization.load_der_private_key
        return loader(data, password)
    loader = serialization.load_pem_public_key if fmt == "pem" else serialization.load_der_public_key
    return loader(data)


def parse_integers(data):
    """The INTEGERs of a DER SEQUENCE of INTEGERs."""
    assert data[0] == 0x30
    pos, values = 1, []

    def read_length(pos):
        first = data[pos]
        if first < 0x80:
            return first, pos + 1
        count = first & 0x7F
        return int.from_bytes(data[pos + 1:pos + 1 + count], "big"), pos + 1 + count

    _, pos = read_length(pos)
    while pos < len(data):
        assert data[pos] == 0x02
        length, pos = read_length(pos + 1)
        values.append(int.from_bytes(data[pos:pos + length], "big", signed=True))
        pos += length
    return values


def numbers(kind, fmt, part, path, password):
    key = load(kind, fmt, part, path, password)
    out = {}
    if kind == "rsa":
        if part == "private":
            priv = key.private_numbers()
            out.update(d=priv.d, p=priv.p, q=priv.q, dmp1=priv.dmp1, dmq1=priv.dmq1, iqmp=priv.iqmp)
            pub = priv.public_numbers
        else:
            pub = key.public_numbers()
        out.update(n=pub.n, e=pub.e)
    elif part == "parameters":
        out.update(p=key[0], q=key[1], g=key[2])
    elif part == "public":
        out.update(y=key[0], p=key[1], q=key[2], g=key[3])
    else:
        priv = key.private_numbers()
        out["x"] = priv.x
        pub = priv.public_numbers
        params = pub.parameter_numbers
        out.update(y=pub.y, p=params.p, q=params.q, g=params.g)
    for name in sorted(out):
        print("%s=%s" % (name, hexnum(out[name])))


def main(argv):
    command = argv[1]
    try:
        if command == "numbers":
            password = bytes.fromhex(argv[6]) if len(argv) > 6 and argv[6] != "-" else None
            numbers(argv[2], argv[3], argv[4], argv[5], password)
        elif command == "open_pem":
            password = bytes.fromhex(argv[3]) if argv[3] != "-" else None
            serialization.load_pem_private_key(open(argv[2], "rb").read(), password)
            print("OK")
        elif command == "rsa_raw_verify":
            n, e = int(argv[2], 16), int(argv[3], 16)
            oid, digest, signature = (bytes.fromhex(a) for a in argv[4:7])
            k = (n.bit_length() + 7) // 8
            if len(signature) != k:
                print(0)
                return
            block = pow(int.from_bytes(signature, "big"), e, n).to_bytes(k, "big")
            print(1 if block == pkcs1_type1(digest_info(oid, digest), k) else 0)
        elif command == "rsa_raw_sign":
            n, d = int(argv[2], 16), int(argv[3], 16)
            oid, digest = bytes.fromhex(argv[4]), bytes.fromhex(argv[5])
            k = (n.bit_length() + 7) // 8
            block = pkcs1_type1(digest_info(oid, digest), k)
            print(pow(int.from_bytes(block, "big"), d, n).to_bytes(k, "big").hex().upper())
        elif command == "rsa_private_block":
            n, d = int(argv[2], 16), int(argv[3], 16)
            k = (n.bit_length() + 7) // 8
            block = pkcs1_type1(bytes.fromhex(argv[4]), k)
            print(pow(int.from_bytes(block, "big"), d, n).to_bytes(k, "big").hex().upper())
        elif command == "rsa_decrypt":
            from cryptography.hazmat.primitives.asymmetric import padding
            key = serialization.load_pem_private_key(open(argv[2], "rb").read(), None)
            print(key.decrypt(bytes.fromhex(argv[3]), padding.PKCS1v15()).hex().upper())
        elif command == "dh_exchange":
            p, g, peer = (int(a, 16) for a in argv[2:5])
            params = dh.DHParameterNumbers(p, g).parameters()
            own = params.generate_private_key()
            shared = own.exchange(dh.DHPublicNumbers(peer, params.parameter_numbers()).public_key())
            shared = shared.lstrip(b"\x00")
            print(hexnum(own.public_key().public_numbers().y), shared.hex().upper())
        else:
            print("FAIL: unknown command " + command)
    except Exception as error:  # the test asserts on the text
        print("FAIL: %s %s" % (type(error).__name__, error))


if __name__ == "__main__":
    main(sys.argv)
