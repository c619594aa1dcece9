"""orvane hash, encrypt, decrypt, random, wipe, crypt and the common
command-line behaviour, run as a user runs them."""

import base64
import hashlib
import os
import re
import signal
import struct
import subprocess
import time
import unittest

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4, TripleDES
except ImportError:  # releases before 43
    from cryptography.hazmat.primitives.ciphers.algorithms import ARC4, TripleDES
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from cli_testing import CIPHERS, HASHES, TOOL, ToolTest, client, run, tool_env

# RFC 1319 test vectors (hashlib has no MD2).
MD2_VECTORS = {b"": "8350e5a3e24c153df2275c9f80692773", b"abc": "da853b0d3f88d99b30283a69e6ded6bb",
               b"message digest": "ab4f496bfb2a530b219ff33031fe06b0"}


def derive(passphrase, salt, key_len, iv_len):
    """Key and IV as the encrypted-file format derives them (SHA-1 chain over
    the pass phrase's UTF-16LE bytes and the salt's first IV-length bytes)."""
    p = passphrase.encode("utf-16-le")
    s = salt.encode()[: iv_len or 8] if salt else b""
    blocks, d = b"", b""
    while len(blocks) < key_len + iv_len or not blocks:
        d = hashlib.sha1(d + p + s).digest()
        blocks += d
    return blocks[:key_len], blocks[key_len:key_len + iv_len]


def reference_file(plain, passphrase, salt, algorithm, key_len, iv_len, block, digest=None):
    """The encrypted file built from the format's description with python3-cryptography."""
    body = plain + (digest(plain).digest().ljust(37, b"\0") if digest else b"")
    key, iv = derive(passphrase, salt, key_len, iv_len)
    if block > 1:
        padder = padding.PKCS7(block * 8).padder()
        body = padder.update(body) + padder.finalize()
    if algorithm == "aes":
        c = Cipher(algorithms.AES(key), modes.CBC(iv))
    elif algorithm == "3des":
        c = Cipher(TripleDES(key), modes.CBC(iv))
    else:
        c = Cipher(ARC4(key), mode=None)
    e = c.encryptor()
    return struct.pack("<I", len(plain)) + e.update(body) + e.finalize()


class HashTest(ToolTest):
    def test_files_and_standard_input_equal_hashlib(self):
        inputs = {"empty": b"", "text": b"line\r\nnext\x1a\x00end", "large": os.urandom(3 * 1024 * 1024 + 7)}
        for alg in ("sha1", "md5", "ripemd160", "sha224", "sha256", "sha384", "sha512"):
            for name, data in inputs.items():
                with self.subTest(alg=alg, input=name):
                    f = self.write(name, data)
                    want = hashlib.new(alg, data).hexdigest()
                    out = self.ok("hash", "-a", alg, f).decode()
                    self.assertEqual(out, want.upper() + "  " + f + "\n")
                    self.assertEqual(self.ok("hash", "-a", alg, "-", input=data).decode().split()[0].lower(), want)

    def test_md2_published_vectors(self):
        for data, want in MD2_VECTORS.items():
            with self.subTest(data=data):
                self.assertEqual(self.ok("hash", "-a", "md2", "--text", data.decode(), "--utf8").decode().strip().lower(),
                                 want)
                self.assertEqual(self.ok("hash", "-a", "MD2", self.write("m", data)).decode().split()[0].lower(), want)

    def test_text_is_hashed_as_utf16_code_units_or_utf8(self):
        for text in ("abc", "Grüße €", "a\U0001F600b", ""):
            with self.subTest(text=text):
                self.assertEqual(self.ok("hash", "--text", text).decode().strip().lower(),
                                 hashlib.sha1(text.encode("utf-16-le")).hexdigest())
                self.assertEqual(self.ok("hash", "-a", "md5", "--text", text, "--utf8").decode().strip().lower(),
                                 hashlib.md5(text.encode("utf-8")).hexdigest())

    def test_malformed_utf8_text_gets_one_replacement_per_maximal_subpart(self):
        for raw in (b"\xe2\x82", b"a\xe0\x80\xafb", b"\xed\xa0\x80", b"\xf0\x9f\x98x\xff"):
            with self.subTest(raw=raw):
                text = raw.decode("utf-8", "replace")
                self.assertEqual(self.ok("hash", "--text", os.fsdecode(raw)).decode().strip().lower(),
                                 hashlib.sha1(text.encode("utf-16-le")).hexdigest())

    def test_several_files_and_a_missing_one(self):
        a, b = self.write("a", b"one"), self.write("b", b"two")
        os.mkdir(self.path("folder"))
        status, out, err = run("hash", a, self.path("missing"), self.path("folder"), b)
        self.assertEqual(status, 1)
        self.assertEqual(len(err.splitlines()), 2, err)
        self.assertEqual(out.decode().splitlines(), ["%s  %s" % (hashlib.sha1(b"one").hexdigest().upper(), a),
                                                     "%s  %s" % (hashlib.sha1(b"two").hexdigest().upper(), b)])
        self.assertIn("missing", err)

    def test_usage_errors(self):
        self.fails(2, "hash", "-a", "sha3", "--text", "x", message="unknown value 'sha3'")
        self.fails(2, "hash", "--utf8", self.write("f", b"x"), message="--utf8")
        self.fails(2, "hash", "--text", "x", self.write("g", b"x"))

    def test_list_names_every_algorithm(self):
        names = [line.split()[0] for line in self.ok("hash", "--list").decode().splitlines()]
        self.assertEqual(names, [n for n in HASHES if n != "none"])


class FileCipherTest(ToolTest):
    PASS = "pässwörd 1"

    def encrypt_with_client(self, cipher, digest, salt, src, dst):
        client("ov_c_Library").EncryptFile(CIPHERS[cipher], HASHES[digest], self.PASS, salt, src, dst)

    def test_both_ways_with_the_python_client(self):
        rows = [("rijndael-cbc-256", "sha1", "salt of 16 chars"), ("des3-cbc", "md5", "8charsal"),
                ("rc4", "none", ""), ("serpent-cfb-128", "ripemd160", "0123456789abcdef"),
                ("twofish-cbc", "md2", ""), ("blowfish-ofb", "sha1", ""), ("idea-cfb", "md5", "")]
        for size in (0, 10, 4096, 70001):
            plain = self.write("plain", os.urandom(size))
            for cipher, digest, salt in rows:
                with self.subTest(cipher=cipher, digest=digest, size=size):
                    args = ["-c", cipher, "-d", digest, "--salt", salt, "--pass", "pass:" + self.PASS]
                    self.ok("-q", "encrypt", *args, plain, self.path("tool.ov"))
                    self.encrypt_with_client(cipher, digest, salt, plain, self.path("client.ov"))
                    # The format has no random part: the same arguments give the same bytes.
                    self.assertEqual(self.read("tool.ov"), self.read("client.ov"))
                    client("ov_c_Library").DecryptFile(CIPHERS[cipher], HASHES[digest], self.PASS, salt,
                                                       self.path("tool.ov"), self.path("client.out"))
                    self.assertEqual(self.read("client.out"), self.read("plain"))
                    self.ok("-q", "decrypt", *args, self.path("client.ov"), self.path("tool.out"))
                    self.assertEqual(self.read("tool.out"), self.read("plain"))

    def test_bytes_are_the_formats(self):
        plain = os.urandom(5000)
        src = self.write("plain", plain)
        rows = [("rijndael-cbc-256", "sha1", "a salt of sixteen", ("aes", 32, 16, 16, hashlib.sha1)),
                ("des3-cbc", "none", "salty salt", ("3des", 24, 8, 8, None)),
                ("rc4", "md5", "", ("rc4", 16, 0, 1, hashlib.md5))]
        for cipher, digest, salt, (alg, key_len, iv_len, block, dfn) in rows:
            with self.subTest(cipher=cipher):
                self.ok("-q", "encrypt", "-c", cipher, "-d", digest, "--salt", salt, "--pass", "pass:" + self.PASS,
                        src, self.path("out"))
                self.assertEqual(self.read("out"),
                                 reference_file(plain, self.PASS, salt, alg, key_len, iv_len, block, dfn))

    def test_standard_streams(self):
        plain = os.urandom(20000)
        src = self.write("plain", plain)
        env = {"OV_PASS": self.PASS}
        self.ok("-q", "encrypt", "--pass", "env:OV_PASS", src, self.path("file.ov"), extra_env=env)
        piped = self.ok("-q", "encrypt", "--pass", "env:OV_PASS", "-", "-", input=plain, extra_env=env)
        self.assertEqual(piped, self.read("file.ov"))
        self.assertEqual(self.ok("-q", "decrypt", "--pass", "env:OV_PASS", "-", "-", input=piped, extra_env=env),
                         plain)
        # Nothing of the plain text is left in the temporary folder.
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("orvane-")], [])

    def test_pass_phrase_sources(self):
        plain = self.write("plain", b"secret data")
        self.ok("-q", "encrypt", "--pass", "pass:" + self.PASS, plain, self.path("ref.ov"))
        self.write("passfile", (self.PASS + "\nsecond line\n").encode())
        r, w = os.pipe()
        os.write(w, (self.PASS + "\n").encode())
        os.close(w)
        sources = [("env:OV_P", {}, ()), ("file:" + self.path("passfile"), {}, ()), ("fd:%d" % r, {}, (r,)),
                   ("stdin", {}, ())]
        for source, _, fds in sources:
            with self.subTest(source=source.split(":")[0]):
                status, out, err = run("-q", "decrypt", "--pass", source, self.path("ref.ov"), self.path("o"),
                                       extra_env={"OV_P": self.PASS}, pass_fds=fds,
                                       input=(self.PASS + "\n").encode() if source == "stdin" else None)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.read("o"), b"secret data")
        os.close(r)

    def test_refusals_leave_no_output(self):
        plain = self.write("plain", os.urandom(1000))
        self.ok("-q", "encrypt", "-c", "rc4", "-d", "sha1", "--pass", "pass:right", plain, self.path("rc4.ov"))
        self.ok("-q", "encrypt", "--pass", "pass:right", plain, self.path("aes.ov"))
        data = bytearray(self.read("rc4.ov"))
        data[100] ^= 1
        self.write("tampered.ov", bytes(data))
        cases = [
            ("wrong pass phrase", ["--pass", "pass:wrong", self.path("aes.ov")], 0xC205020D),
            ("tampered file", ["-c", "rc4", "--pass", "pass:right", self.path("tampered.ov")], 0xC205020E),
            ("wrong digest", ["-d", "md5", "--pass", "pass:right", self.path("aes.ov")], 0xC205020E),
            ("missing input", ["--pass", "pass:right", self.path("missing.ov")], None),
        ]
        for name, args, code in cases:
            for existing in (False, True):
                with self.subTest(case=name, existing_output=existing):
                    out = self.path("out")
                    if existing:
                        self.write("out", b"keep me")
                    elif os.path.exists(out):
                        os.remove(out)
                    self.fails(1, "-q", "decrypt", *args, out, code=code)
                    if existing:
                        self.assertEqual(self.read("out"), b"keep me")
                    else:
                        self.assertFalse(os.path.exists(out))
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     sorted(n for n in ["plain", "rc4.ov", "aes.ov", "tampered.ov", "out"]
                                            if existing or n != "out"))

    def test_an_interruption_leaves_no_output(self):
        self.write("big", os.urandom(128 << 20))
        self.ok("-q", "encrypt", "--pass", "pass:x", self.path("big"), self.path("big.ov"))
        os.remove(self.path("big"))
        for existing in (False, True):
            with self.subTest(existing_output=existing):
                if existing:
                    self.write("out", b"keep me")
                p = subprocess.Popen([TOOL, "-q", "decrypt", "--pass", "pass:x", self.path("big.ov"), self.path("out")],
                                     env=tool_env(), stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)
                deadline = time.time() + 60
                # The library's stand-in for the output: ".ov" and eight letters or digits.
                while not any(re.fullmatch(r"\.ov[a-z0-9]{8}", n) for n in os.listdir(self.dir)) and \
                        time.time() < deadline:
                    time.sleep(0.001)
                self.assertIsNone(p.poll(), "the decryption ended before it could be interrupted")
                p.send_signal(signal.SIGINT)
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 128 + signal.SIGINT, err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(sorted(os.listdir(self.dir)), ["big.ov", "out"] if existing else ["big.ov"])
                if existing:
                    self.assertEqual(self.read("out"), b"keep me")

    def test_pass_phrase_errors(self):
        plain = self.write("plain", b"x")
        self.fails(2, "encrypt", plain, self.path("o"), message="no terminal")
        self.fails(1, "encrypt", "--pass", "pass:", plain, self.path("o"), message="empty pass phrase")
        self.fails(1, "encrypt", "--pass", "env:OV_UNSET_VARIABLE", plain, self.path("o"), message="not set")
        self.fails(2, "encrypt", "--pass", "stdin", "-", self.path("o"), input=b"x", message="standard input")
        self.fails(2, "encrypt", "--pass", "secret", plain, self.path("o"), message="expected pass:TEXT")
        self.fails(1, "encrypt", "-c", "none", "--pass", "pass:x", plain, self.path("o"), code=0xC2050204)
        self.fails(1, "encrypt", "-c", "des-cbc", "--salt", "short", "--pass", "pass:x", plain, self.path("o"),
                   code=0xC205010E)
        self.assertFalse(os.path.exists(self.path("o")))


class CipherListTest(ToolTest):
    def test_rows_and_lengths(self):
        lines = self.ok("ciphers").decode().splitlines()
        rows = {}
        for line in lines[1:]:
            parts = line.split()
            if len(parts) >= 5 and parts[1].isdigit():
                rows[parts[0]] = (int(parts[1]), int(parts[2]), int(parts[3]), int(parts[4]), " ".join(parts[5:]))
        # Lengths from the catalogue's published table.
        for name, want in {"none": (0, 1, 0, 0), "idea-cbc": (4, 8, 16, 8), "des-ecb": (49, 8, 8, 8),
                           "des3-cfb": (54, 1, 24, 8), "twofish-ecb": (65, 16, 32, 0),
                           "rijndael-cfb-128": (88, 16, 16, 16), "serpent-cbc-192": (99, 16, 24, 16),
                           "rc4": (257, 1, 16, 0)}.items():
            self.assertEqual(rows[name][:4], want, name)
        self.assertEqual(len(rows), len(self.ok("ciphers", "--names").split()))
        self.assertEqual(rows["rijndael-cbc-256"][4], "preferred")
        self.assertIn("avoid", rows["rc4"][4])
        self.assertIn("avoid", rows["serpent-ecb-256"][4])


class UtilityTest(ToolTest):
    def test_random(self):
        self.assertEqual(len(self.ok("random", "1000")), 1000)
        hex_out = self.ok("random", "33", "--hex").decode().strip()
        self.assertEqual(len(bytes.fromhex(hex_out)), 33)
        self.assertEqual(len(base64.b64decode(self.ok("random", "100", "--base64"))), 100)
        self.ok("random", "2000000", "-o", self.path("r"))
        data = self.read("r")
        self.assertEqual(len(data), 2000000)
        self.assertGreater(len(set(data[:4096])), 200)
        for bad in ("0", "-1", "x"):
            self.fails(2, "random", bad)
        self.fails(2, "random", "4", "--hex", "--base64")

    def test_wipe(self):
        files = [self.write("a", os.urandom(200000)), self.write("b", b""), self.write("c", b"abc")]
        self.ok("wipe", *files)
        self.assertEqual(os.listdir(self.dir), [])
        keep = self.write("keep", b"1")
        self.fails(1, "wipe", self.path("missing"), code=0xC2050205)
        self.assertTrue(os.path.exists(keep))

    @staticmethod
    def system_crypt(password, salt):
        # The C library's crypt, through perl (outside any sanitizer preload).
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
        return subprocess.run(["perl", "-e", "print crypt($ARGV[0], $ARGV[1])", password, salt], env=env,
                              capture_output=True, text=True, check=True).stdout

    def test_crypt_equals_the_system_crypt(self):
        for password, salt in (("test", "ab"), ("longer than eight", "Zz"), ("x", "./")):
            with self.subTest(password=password):
                out = self.ok("crypt", "--salt", salt, "--pass", "pass:" + password).decode().strip()
                self.assertEqual(out, self.system_crypt(password, salt))
        random_salt = self.ok("crypt", "--pass", "pass:test").decode().strip()
        self.assertEqual(random_salt, self.system_crypt("test", random_salt[:2]))
        self.fails(2, "crypt", "--salt", "abc", "--pass", "pass:x")
        self.fails(2, "crypt", message="no terminal")


class CommandLineTest(ToolTest):
    COMMANDS = [["hash"], ["ciphers"], ["encrypt"], ["decrypt"], ["keygen"], ["key"], ["key", "show"],
                ["key", "convert"], ["cert"], ["cert", "new"], ["cert", "show"], ["cert", "verify"],
                ["cert", "export-p12"], ["cert", "import-p12"], ["random"], ["wipe"], ["crypt"]]

    def test_help_for_every_command(self):
        top = self.ok("--help").decode()
        for command in self.COMMANDS:
            with self.subTest(command=command):
                out = self.ok(*command, "--help").decode()
                self.assertIn("Usage:", out)
                if len(command) == 1:
                    self.assertIn(command[0], top)
        self.assertIn("UTF-16", self.ok("hash", "--help").decode())

    def test_version_and_usage_status(self):
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "..", "VERSION")) as f:
            version = f.read().strip()
        self.assertEqual(self.ok("--version").decode().strip(), "orvane " + version)
        for args in (["nonsense"], [], ["hash", "--no-such-option"], ["keygen", "ec"], ["cert"]):
            with self.subTest(args=args):
                status, _, err = run(*args)
                self.assertEqual(status, 2, err)
                self.assertTrue(err)

    def test_bash_completion(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "orvane",
                              "orvane.bash-completion")
        cases = [(["orvane", "ke"], ["key", "keygen"]),
                 (["orvane", "cert", "ex"], ["export-p12"]),
                 (["orvane", "encrypt", "-c", "rijndael-cb"], ["rijndael-cbc-128", "rijndael-cbc-192",
                                                              "rijndael-cbc-256"]),
                 (["orvane", "hash", "-a", ""], sorted(HASHES)),
                 (["orvane", "decrypt", "--pass", "e"], ["env:"]),
                 (["orvane", "keygen", "rsa", "--pub"], ["--pubout"])]
        env = dict(os.environ, PATH=os.path.dirname(TOOL) + os.pathsep + os.environ.get("PATH", ""),
                   ORVANE_REGISTRY=os.environ["ORVANE_TOOL_REGISTRY"])
        for words, want in cases:
            with self.subTest(words=words):
                line = "COMP_WORDS=(%s); COMP_CWORD=%d" % (" ".join("'%s'" % w for w in words), len(words) - 1)
                out = subprocess.run(["bash", "-c", 'source "$0"; %s; _orvane; printf "%%s\\n" "${COMPREPLY[@]}"'
                                      % line, script], env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(sorted(out.stdout.split()), want)

    def test_registered_classes(self):
        # With the library registered, the classes come through the registry.
        client("ov_c_Library")
        status, out, err = run("hash", "--text", "abc", registered=True)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.decode().strip().lower(), hashlib.sha1("abc".encode("utf-16-le")).hexdigest())


if __name__ == "__main__":
    unittest.main()
