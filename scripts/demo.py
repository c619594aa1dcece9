"""OrvaneLib end to end, the way a script uses it: register the library,
create its classes by ProgID and call them late-bound."""

import sys

import orvane


def main(module_path):
    orvane.register(module_path)

    h = orvane.Dispatch("Orvane.ov_c_Hash")
    print("SHA-1 of the UTF-16 text 'abc':", h.HashString(1, "abc"))
    print("MD5 of the bytes 'abc':        ", h.HashBLOB(3, b"abc"))

    cipher = orvane.Dispatch("Orvane.ov_c_Cipher")
    secret = cipher.EncryptString(56, "correct horse", "salty-salt", "Attack at dawn")  # DES3_CBC
    print("3DES-CBC cipher text:          ", secret.hex().upper())
    print("decrypted again:               ", cipher.DecryptString(56, "correct horse", "salty-salt", secret))

    rsa = orvane.Dispatch("Orvane.ov_c_RSAKey")
    steps = []
    connection = orvane.connect(rsa, lambda step: steps.append(step))
    rsa.GenerateKey(65537, 1024)
    connection.disconnect()
    print("RSA-1024 generated, progress events received:", len(steps))
    digest = h.HashBLOB(1, b"the message")
    signature = rsa.Sign(42, digest)
    print("signature verifies:            ", rsa.Verify(42, digest, signature) == 1)
    print(rsa.ExportPublicKey(0, 0, "").strip())

    try:
        h.HashString(9, "abc")
    except orvane.ComError as error:
        print("a refused call raises ComError:", error)

    orvane.unregister(module_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
