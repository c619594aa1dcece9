#!/usr/bin/python3
"""The library called from Python against its contenders, side by side in one run.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/python_figures.py <build>/libOrvaneLib.so \\
        [--only NAME ...] [--repeats N] [--sizes 1K,1M,...]

Each figure times the library's late-bound call and the contenders doing the
same work (the same bytes out, checked before timing) alternately, repeats
that --repeats times and takes the median of each side. The ratio printed is
contender time / library time: above 1 the library is faster. Contenders are
hashlib, python3-cryptography, PyCryptodome (python3-pycryptodome) and
libgcrypt through ctypes.

The module is registered into the registry file ORVANE_REGISTRY names; when
it is unset, into a temporary file removed at the end, never the user's
default store. Figures (--only takes these names): hash, hashstring,
cipher, short, threads, dispatch, certificate.
"""

import argparse
import ctypes
import ctypes.util
import hashlib
import os
import statistics
import sys
import tempfile
import threading
import time

SHA1 = 1
RIJNDAEL_ECB_128, RIJNDAEL_CBC_256 = 87, 80
BLOWFISH_CBC, RC4, TWOFISH_CBC, SERPENT_CBC_256 = 19, 257, 64, 96
PASS, SALT = "benchmark pass phrase", "salt for the sixteen"

# (key bytes, IV bytes, block size) as the library's cipher catalogue fixes them.
SHAPES = {
    RIJNDAEL_ECB_128: (16, 16, 16),
    RIJNDAEL_CBC_256: (32, 16, 16),
    BLOWFISH_CBC: (16, 8, 8),
    RC4: (16, 0, 1),
    TWOFISH_CBC: (32, 16, 16),
    SERPENT_CBC_256: (32, 16, 16),
}
NAMES = {RIJNDAEL_ECB_128: "RIJNDAEL_ECB_128", RIJNDAEL_CBC_256: "RIJNDAEL_CBC_256",
         BLOWFISH_CBC: "BLOWFISH_CBC", RC4: "RC4", TWOFISH_CBC: "TWOFISH_CBC",
         SERPENT_CBC_256: "SERPENT_CBC_256"}


def derive(algorithm, passphrase=PASS, salt=SALT):
    """Key and IV from a pass phrase the way EncryptBLOB derives them: SHA-1
    blocks D_i = SHA1(D_{i-1} || UTF-16LE pass phrase || salt), the salt cut
    to the IV length (8 bytes without an IV)."""
    key_len, iv_len, _ = SHAPES[algorithm]
    salt_bytes = salt.encode("latin-1")[: iv_len or 8]
    material, block = b"", b""
    while len(material) < key_len + iv_len:
        block = hashlib.sha1(block + passphrase.encode("utf-16-le") + salt_bytes).digest()
        material += block
    return material[:key_len], material[key_len: key_len + iv_len]


def pkcs7(data, block):
    n = block - len(data) % block
    return bytes([n]) * n


# ---- timing ------------------------------------------------------------------


def per_call(fn, calls):
    t0 = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - t0) / calls


def calls_for(fn, budget=0.05):
    """Calls per timing run so that a run takes about budget seconds."""
    t = per_call(fn, 1)
    t = per_call(fn, 1) if t > 0 else t
    return max(1, min(200000, int(budget / max(t, 1e-9))))


def race(candidates, repeats):
    """Median per-call seconds of each (name, fn), timed alternately. Each
    timing run starts with one untimed call: a call of megabytes leaves the
    C allocator's heap grown or trimmed for the next, so without it every
    candidate would be timed in the heap state the other one left."""
    counts = {name: calls_for(fn) for name, fn in candidates}
    times = {name: [] for name, _ in candidates}
    for _ in range(repeats):
        for name, fn in candidates:
            fn()
            times[name].append(per_call(fn, counts[name]))
    return {name: statistics.median(v) for name, v in times.items()}


ROWS = []


def row(work, library, contenders, note=""):
    """Records one figure: library seconds and {contender: seconds}."""
    best = min(contenders, key=contenders.get)
    ratios = "  ".join("%s %.2f" % (name, t / library) for name, t in contenders.items())
    ROWS.append((work, library, best, contenders[best] / library, ratios, note))
    print("%-44s %10s  best %-13s %5.2f   (%s)%s" % (work, fmt(library), best, contenders[best] / library, ratios,
                                                   "  " + note if note else ""), flush=True)


def fmt(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return "%.2f %s" % (seconds / scale, unit)
    return "%.0f ns" % (seconds * 1e9)


def size_text(n):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= scale and n % scale == 0:
            return "%d %s" % (n // scale, unit)
    return "%d B" % n


def parse_size(text):
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1].upper(), 1)
    return int(text.rstrip("KkMmGg")) * scale


def data_of(n):
    return (bytes(range(256)) * (n // 256 + 1))[:n]


def check(what, ours, theirs):
    if ours != theirs:
        sys.exit("%s: the library and the contender disagree" % what)


# ---- libgcrypt through ctypes -------------------------------------------------


class Gcrypt:
    TWOFISH, SERPENT256 = 10, 306  # GCRY_CIPHER_TWOFISH is the 256-bit one
    ECB, CBC = 1, 3

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("gcrypt") or "libgcrypt.so.20")
        self.lib.gcry_check_version.restype = ctypes.c_char_p
        self.lib.gcry_check_version(None)
        self.lib.gcry_control(38, 0)  # GCRYCTL_INITIALIZATION_FINISHED
        for name in ("gcry_cipher_setkey", "gcry_cipher_setiv"):
            getattr(self.lib, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        for name in ("gcry_cipher_encrypt", "gcry_cipher_decrypt"):
            getattr(self.lib, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                                ctypes.c_char_p, ctypes.c_size_t]
        self.lib.gcry_cipher_close.argtypes = [ctypes.c_void_p]

    def crypt(self, algo, mode, key, iv, data, decrypt=False):
        """One call's whole work: open, key, IV, the data, close."""
        h = ctypes.c_void_p()
        self.lib.gcry_cipher_open(ctypes.byref(h), algo, mode, 0)
        self.lib.gcry_cipher_setkey(h, key, len(key))
        self.lib.gcry_cipher_setiv(h, iv, len(iv))
        out = ctypes.create_string_buffer(len(data))
        (self.lib.gcry_cipher_decrypt if decrypt else self.lib.gcry_cipher_encrypt)(h, out, len(data), data,
                                                                                   len(data))
        self.lib.gcry_cipher_close(h)
        return out.raw


# ---- figures -------------------------------------------------------------------


def fig_hash(o, args):
    h = o.Dispatch("Orvane.ov_c_Hash")
    for n in args.sizes:
        data = data_of(n)
        check("HashBLOB", h.HashBLOB(SHA1, data), hashlib.sha1(data).hexdigest().upper())
        t = race([("orvane", lambda: h.HashBLOB(SHA1, data)),
                  ("hashlib", lambda: hashlib.sha1(data).hexdigest().upper())], args.repeats)
        row("HashBLOB SHA-1 %s" % size_text(n), t["orvane"], {"hashlib": t["hashlib"]},
            "%.2f ns/byte" % (t["orvane"] * 1e9 / n))
        del data


def fig_hashstring(o, args):
    h = o.Dispatch("Orvane.ov_c_Hash")
    text = "abc"
    check("HashString", h.HashString(SHA1, text), hashlib.sha1(text.encode("utf-16-le")).hexdigest().upper())
    t = race([("orvane", lambda: h.HashString(SHA1, text)),
              ("hashlib", lambda: hashlib.sha1(text.encode("utf-16-le")).hexdigest().upper())], args.repeats)
    row('HashString SHA-1 "abc"', t["orvane"], {"hashlib": t["hashlib"]})


def contenders_for(algorithm, decrypt):
    """{name: fn(key, iv, data) -> bytes} producing EncryptBLOB's bytes (or,
    decrypting, DecryptBLOB's from them)."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    import warnings
    warnings.simplefilter("ignore")  # Blowfish and RC4 are deprecated there
    out = {}

    def cryptography_with(make):
        def run(key, iv, data):
            c = make(key, iv)
            ctx = c.decryptor() if decrypt else c.encryptor()
            block = SHAPES[algorithm][2]
            if decrypt:
                plain = ctx.update(data) + ctx.finalize()
                return plain[: len(plain) - plain[-1]] if block > 1 else plain
            buf = bytearray(len(data) + 2 * block)
            n = ctx.update_into(data, buf)
            if block > 1:
                n += ctx.update_into(pkcs7(data, block), memoryview(buf)[n:])
            return bytes(memoryview(buf)[:n])
        return run

    makers = {
        RIJNDAEL_ECB_128: lambda k, iv: Cipher(algorithms.AES(k), modes.ECB()),
        RIJNDAEL_CBC_256: lambda k, iv: Cipher(algorithms.AES(k), modes.CBC(iv)),
        BLOWFISH_CBC: lambda k, iv: Cipher(algorithms.Blowfish(k), modes.CBC(iv)),
        RC4: lambda k, iv: Cipher(algorithms.ARC4(k), None),
    }
    if algorithm in makers:
        out["cryptography"] = cryptography_with(makers[algorithm])
    from Cryptodome.Cipher import AES, ARC4, Blowfish  # Debian's python3-pycryptodome
    dome = {
        RIJNDAEL_ECB_128: lambda k, iv: AES.new(k, AES.MODE_ECB),
        RIJNDAEL_CBC_256: lambda k, iv: AES.new(k, AES.MODE_CBC, iv),
        BLOWFISH_CBC: lambda k, iv: Blowfish.new(k, Blowfish.MODE_CBC, iv),
        RC4: lambda k, iv: ARC4.new(k),
    }
    if algorithm in dome:
        block = SHAPES[algorithm][2]

        def run(key, iv, data, make=dome[algorithm]):
            c = make(key, iv)
            if decrypt:
                plain = c.decrypt(data)
                return plain[: len(plain) - plain[-1]] if block > 1 else plain
            if block == 1:
                return c.encrypt(data)
            whole = len(data) - len(data) % block
            return c.encrypt(memoryview(data)[:whole]) + c.encrypt(data[whole:] + pkcs7(data, block))
        out["pycryptodome"] = run
    return out


def time_cipher(c, algorithm, n, repeats, decrypt, extra=None):
    key, iv = derive(algorithm)
    plain = data_of(n)
    cipher_text = c.EncryptBLOB(algorithm, PASS, SALT, plain)
    contenders = contenders_for(algorithm, decrypt)
    contenders.update(extra or {})
    source = cipher_text if decrypt else plain
    expected = plain if decrypt else cipher_text
    if decrypt:
        check("DecryptBLOB %s" % NAMES[algorithm], c.DecryptBLOB(algorithm, PASS, SALT, cipher_text), plain)
    for name, fn in contenders.items():
        check("%s %s against %s" % ("DecryptBLOB" if decrypt else "EncryptBLOB", NAMES[algorithm], name),
              fn(key, iv, source), expected)
    member = c.DecryptBLOB if decrypt else c.EncryptBLOB
    t = race([("orvane", lambda: member(algorithm, PASS, SALT, source))] +
             [(name, (lambda fn=fn: fn(key, iv, source))) for name, fn in contenders.items()], repeats)
    row("%s %s %s" % ("DecryptBLOB" if decrypt else "EncryptBLOB", NAMES[algorithm], size_text(n)), t.pop("orvane"),
        t)


def gcrypt_contender(gcry, algo, algorithm, decrypt, reverse_key=False):
    """libgcrypt doing one call's work: derivation (hashlib), keying, data, padding."""
    block = SHAPES[algorithm][2]

    def run(_key, _iv, data):
        key, iv = derive(algorithm)  # a call's whole work, derivation included
        if reverse_key:  # the library's Serpent reads key and IV as one number, byte 0 most significant
            key, iv = key[::-1], iv[::-1]
        if decrypt:
            plain = gcry.crypt(algo, Gcrypt.CBC, key, iv, data, decrypt=True)
            return plain[: len(plain) - plain[-1]]
        return gcry.crypt(algo, Gcrypt.CBC, key, iv, data + pkcs7(data, block))
    return {"libgcrypt": run}


def fig_cipher(o, args):
    c = o.Dispatch("Orvane.ov_c_Cipher")
    gcry = Gcrypt()
    for n in args.cipher_sizes:
        for algorithm in (RIJNDAEL_ECB_128, RIJNDAEL_CBC_256, BLOWFISH_CBC, RC4):
            for decrypt in (False, True):
                time_cipher(c, algorithm, n, args.repeats, decrypt)
        time_cipher(c, SERPENT_CBC_256, n, args.repeats, True,
                    gcrypt_contender(gcry, Gcrypt.SERPENT256, SERPENT_CBC_256, True, reverse_key=True))


def fig_short(o, args):
    c = o.Dispatch("Orvane.ov_c_Cipher")
    gcry = Gcrypt()
    time_cipher(c, TWOFISH_CBC, 64, args.repeats, False,
                gcrypt_contender(gcry, Gcrypt.TWOFISH, TWOFISH_CBC, False))


def threaded(make_call, threads, seconds):
    """Calls per second of `threads` threads each calling its own make_call()
    for about `seconds`."""
    start, stop = threading.Barrier(threads + 1), threading.Event()
    counts = [0] * threads

    def worker(i):
        call = make_call()
        start.wait()
        n = 0
        while not stop.is_set():
            call()
            n += 1
        counts[i] = n

    pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for t in pool:
        t.join()
    return sum(counts) / (time.perf_counter() - t0)


def fig_threads(o, args):
    big = data_of(16 << 20)

    def short_orvane():
        h = o.Dispatch("Orvane.ov_c_Hash")
        return lambda: h.HashString(SHA1, "abc")

    def short_hashlib():
        return lambda: hashlib.sha1("abc".encode("utf-16-le")).hexdigest().upper()

    def bulk_orvane():
        h = o.Dispatch("Orvane.ov_c_Hash")
        return lambda: h.HashBLOB(SHA1, big)

    def bulk_hashlib():
        return lambda: hashlib.sha1(big).hexdigest()

    for work, makers, seconds in (("short calls (HashString \"abc\")", (short_orvane, short_hashlib), 0.5),
                                  ("bulk (HashBLOB SHA-1 16 MiB)", (bulk_orvane, bulk_hashlib), 1.5)):
        gains = {"orvane": [], "hashlib": []}
        for _ in range(max(1, args.repeats // 2)):
            for name, make in zip(gains, makers):
                gains[name].append(threaded(make, 4, seconds) / threaded(make, 1, seconds))
        ours, theirs = statistics.median(gains["orvane"]), statistics.median(gains["hashlib"])
        line = "4 threads, %s: 4-thread / 1-thread throughput" % work
        ROWS.append((line, None, "hashlib", theirs, "orvane %.2f  hashlib %.2f" % (ours, theirs), ""))
        print("%-44s orvane %.2f  hashlib %.2f" % ("4 threads " + work, ours, theirs), flush=True)


def fig_dispatch(o, args):
    from cryptography.hazmat.primitives import hashes
    o.Dispatch("Orvane.ov_c_Hash")  # the first creation loads the module
    t = race([("orvane", lambda: o.Dispatch("Orvane.ov_c_Hash")),
              ("cryptography", lambda: hashes.Hash(hashes.SHA1()))], args.repeats)
    row("orvane.Dispatch(\"Orvane.ov_c_Hash\")", t["orvane"], {"cryptography": t["cryptography"]},
        "vs hashes.Hash(SHA1())")


def fig_certificate(o, args):
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding, rsa
    from cryptography.x509.oid import NameOID

    key = o.Dispatch("Orvane.ov_c_RSAKey")
    key.GenerateKey(65537, 2048)
    # The contender signs with the same key, decoded from the object's DER.
    private = serialization.load_der_private_key(bytes.fromhex(key.ExportPrivateKey(1, 0, "")), None)
    fdn = o.array(["CN", "bench.example", "O", "Orvane"], o.VT_BSTR)
    when = (datetime.datetime(2024, 1, 1), datetime.datetime(2034, 1, 1))
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "bench.example"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Orvane")])

    def orvane_cert():
        cert = o.Dispatch("Orvane.ov_c_Certificate")
        cert.serialNumber = "123456789"
        cert.notBefore, cert.notAfter = when
        cert.subjectFDN = fdn
        cert.issuerFDN = fdn
        cert.publicKey = key
        cert.Sign(key, SHA1)
        return cert.Export(1, 0, "")

    def cryptography_cert():
        builder = (x509.CertificateBuilder().serial_number(123456789).not_valid_before(when[0])
                   .not_valid_after(when[1]).subject_name(name).issuer_name(name).public_key(private.public_key()))
        return builder.sign(private, hashes.SHA1()).public_bytes(serialization.Encoding.DER)

    ours = x509.load_der_x509_certificate(bytes.fromhex(orvane_cert()))
    private.public_key().verify(ours.signature, ours.tbs_certificate_bytes, padding.PKCS1v15(), hashes.SHA1())
    check("certificate subject", ours.subject, name)
    check("certificate serial", ours.serial_number, 123456789)
    t = race([("orvane", orvane_cert), ("cryptography", cryptography_cert)], args.repeats)
    row("certificate create + fill + Sign RSA-2048 + Export", t["orvane"], {"cryptography": t["cryptography"]})


FIGURES = {"hash": fig_hash, "hashstring": fig_hashstring, "cipher": fig_cipher, "short": fig_short,
           "threads": fig_threads, "dispatch": fig_dispatch, "certificate": fig_certificate}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("module", help="the built libOrvaneLib.so")
    parser.add_argument("--only", nargs="+", choices=sorted(FIGURES), help="figures to run (default: all)")
    parser.add_argument("--repeats", type=int, default=7, help="timing runs per candidate; medians count")
    parser.add_argument("--sizes", default="1K,64K,1M,16M,64M,256M", help="HashBLOB sizes")
    parser.add_argument("--cipher-sizes", default="16M,64M", help="EncryptBLOB/DecryptBLOB sizes")
    args = parser.parse_args()
    args.sizes = [parse_size(s) for s in args.sizes.split(",")]
    args.cipher_sizes = [parse_size(s) for s in args.cipher_sizes.split(",")]

    scratch = None
    if not os.environ.get("ORVANE_REGISTRY"):
        scratch = tempfile.TemporaryDirectory(prefix="orvane-bench-")
        os.environ["ORVANE_REGISTRY"] = os.path.join(scratch.name, "registry.sqlite")
    import orvane
    orvane.register(os.path.abspath(args.module))
    print("ratio = contender time / library time (above 1: the library is faster); medians of %d runs"
          % args.repeats, flush=True)
    for name in args.only or FIGURES:
        FIGURES[name](orvane, args)
    if scratch is not None:
        scratch.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
