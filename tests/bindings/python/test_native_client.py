"""The client as the type library describes it: docstrings, signatures,
completion, enumerations in and out, keyword arguments, path-like and aware
datetime arguments, the events sink check and the wrong-array message.

Expected values come from the built type library file and from hashlib,
not from the client."""

import datetime
import hashlib
import inspect
import os
import pathlib
import pydoc
import tempfile
import unittest

import orvane
import orvane_testing as t


def setUpModule():
    t.register_test_object()


def tlb_interfaces():
    """{name: (base, [(member, dispid, invkind, help, [(param, flags, typename)])])}."""
    out = {}
    current = None
    member = None
    with open(t.environment("ORVANE_TYPELIB"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "interface":
                current = out.setdefault(fields[1], (fields[4], []))
            elif fields[0] == "member":
                help_ = line[line.index('"') + 1:line.rindex('"')]
                member = (fields[1], int(fields[2]), fields[3], help_, [])
                current[1].append(member)
            elif fields[0] == "param":
                member[4].append((fields[1], fields[3], fields[4]))
            else:
                current = None if fields[0] != "interface" else current
    return out


TLB = tlb_interfaces()


def in_params(member):
    return [p for p, flags, _ in member[4] if flags in ("in", "in,out")]


class DescriptionTest(unittest.TestCase):
    def test_docstring_and_signature_follow_the_type_library(self):
        rsa = orvane.Dispatch("Orvane.ov_c_RSAKey")
        cases = [
            (orvane.Dispatch("Orvane.ov_c_Hash"), "Iov_c_Hash", "HashString"),
            (rsa, "Iov_c_RSAKey", "Sign"),
            (rsa, "Iov_c_ExportableKey", "ExportPrivateKey"),  # inherited
            (orvane.Dispatch("Orvane.ov_c_Certificate"), "Iov_c_Certificate", "ExtGetAt"),  # with [out]s
        ]
        for obj, itf, name in cases:
            with self.subTest(member=name):
                member = next(m for m in TLB[itf][1] if m[0] == name)
                method = getattr(obj, name)
                self.assertIn(member[3], method.__doc__)
                self.assertEqual(method.__name__, name)
                sig = inspect.signature(method)
                self.assertEqual(list(sig.parameters), in_params(member))
                text = pydoc.render_doc(method)
                self.assertIn(member[3], text)
                self.assertIn("(" + ", ".join(in_params(member)[:1]), text)

    def test_signature_annotations_name_enumerations(self):
        sig = inspect.signature(orvane.Dispatch("Orvane.ov_c_Cipher").EncryptString)
        self.assertIs(sig.parameters["algorithm"].annotation, orvane.CipherAlgorithm)

    def test_dir_lists_every_member_with_the_inherited_ones(self):
        names = set(dir(orvane.Dispatch("Orvane.ov_c_DSAKey")))
        expected = {m[0] for itf in ("Iov_c_DSAKey", "Iov_c_ExportableKey") for m in TLB[itf][1]}
        self.assertEqual(names, expected)


class EnumTest(unittest.TestCase):
    def test_enum_classes_hold_the_type_library_values(self):
        values = {}
        name = None
        with open(t.environment("ORVANE_TYPELIB"), encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if fields and fields[0] == "enum":
                    name = fields[1]
                    values[name] = {}
                elif fields and fields[0] == "value":
                    values[name][fields[1]] = int(fields[2])
        self.assertEqual(set(orvane._enums.BY_IDL_NAME), set(values))
        for idl_name, members in values.items():
            cls = orvane._enums.BY_IDL_NAME[idl_name]
            self.assertEqual(sorted(m.value for m in cls), sorted(members.values()), idl_name)
        self.assertEqual(orvane.HashAlgorithm.SHA1, 1)
        self.assertEqual(orvane.CipherAlgorithm.DES3_CBC, 56)
        self.assertEqual(orvane.RSAKeyExponent.EXPONENT_10001, 65537)
        self.assertEqual(repr(orvane.HashAlgorithm.MD5), "<HashAlgorithm.MD5: 3>")
        self.assertIs(getattr(orvane, "HashAlgorithm").__module__, "orvane")

    def test_enums_are_accepted_where_the_number_is(self):
        h = orvane.Dispatch("Orvane.ov_c_Hash")
        expected = hashlib.sha1("abc".encode("utf-16-le")).hexdigest().upper()
        self.assertEqual(h.HashString(orvane.HashAlgorithm.SHA1, "abc"), expected)
        c = orvane.Dispatch("Orvane.ov_c_Cipher")
        data = c.EncryptString(orvane.CipherAlgorithm.DES3_CBC, "pass phrase", "", "Hi")
        self.assertEqual(c.DecryptString(56, "pass phrase", "", data), "Hi")

    def test_enum_results_come_back_as_members(self):
        rsa = orvane.Dispatch("Orvane.ov_c_RSAKey")
        self.assertIs(rsa.keyType, orvane.AsymmetricKeyType.RSA_KEY)
        self.assertIs(orvane.Dispatch("Orvane.ov_c_DSAKey").keyType, orvane.AsymmetricKeyType.DSA_KEY)
        # A plain number result stays an int.
        self.assertIs(type(orvane.Dispatch("Orvane.ov_c_Library").ArrayStartIndex), int)


class KeywordTest(unittest.TestCase):
    def setUp(self):
        self.hash = orvane.Dispatch("Orvane.ov_c_Hash")
        self.expected = hashlib.md5("kw".encode("utf-16-le")).hexdigest().upper()

    def test_keywords_map_to_parameter_names(self):
        for args, kwargs in [((), {"algorithm": 3, "message": "kw"}),
                             ((), {"message": "kw", "algorithm": 3}),
                             ((3,), {"message": "kw"})]:
            with self.subTest(kwargs=kwargs):
                self.assertEqual(self.hash.HashString(*args, **kwargs), self.expected)

    def test_keywords_with_out_parameters_left_to_the_call(self):
        obj = orvane.Dispatch("OrvaneTest.Object")
        self.assertEqual(obj.Split(text="ab cd"), obj.Split("ab cd"))

    def test_wrong_missing_and_duplicated_names_are_refused(self):
        cases = [
            ((), {"algorithm": 3, "msg": "kw"}, "unexpected keyword argument 'msg'.*algorithm, message"),
            ((), {"Algorithm": 3, "message": "kw"}, "unexpected keyword argument 'Algorithm'"),
            ((3,), {"algorithm": 3, "message": "kw"}, "multiple values for argument 'algorithm'"),
            ((), {"message": "kw"}, "missing argument 'algorithm'"),
            ((3, "kw", 1), {"message": "kw"}, "takes 2 arguments but 3 were given"),
        ]
        for args, kwargs, pattern in cases:
            with self.subTest(kwargs=kwargs):
                with self.assertRaisesRegex(TypeError, pattern):
                    self.hash.HashString(*args, **kwargs)


class ArgumentTest(unittest.TestCase):
    def test_path_like_arguments_pass_as_their_text(self):
        lib = orvane.Dispatch("Orvane.ov_c_Library")
        with tempfile.TemporaryDirectory() as d:
            path = pathlib.Path(d) / "data.bin"
            path.write_bytes(b"path-like")
            expected = hashlib.sha1(b"path-like").hexdigest().upper()
            self.assertEqual(lib.GetFileHash(orvane.HashAlgorithm.SHA1, path), expected)
            self.assertEqual(lib.GetFileHash(1, file=os.fsencode(path).decode()), expected)
            with os.scandir(d) as entries:
                self.assertEqual(lib.GetFileHash(1, next(entries)), expected)

    def test_aware_datetimes_pass_as_utc_and_naive_ones_as_they_are(self):
        cert = orvane.Dispatch("Orvane.ov_c_Certificate")
        naive = datetime.datetime(2030, 6, 1, 12, 0, 0)
        cases = [
            (naive, naive),
            (datetime.datetime(2030, 6, 1, 14, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=2))), naive),
            (datetime.datetime(2030, 6, 1, 7, 30, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=-4, minutes=-30))),
             naive),
            (datetime.datetime(2030, 6, 1, 12, 0, 0, tzinfo=datetime.timezone.utc), naive),
        ]
        for given, stored in cases:
            with self.subTest(given=given):
                cert.notBefore = given
                self.assertEqual(cert.notBefore, stored)

    def test_a_list_for_a_byte_array_names_the_types_to_pass(self):
        h = orvane.Dispatch("Orvane.ov_c_Hash")
        with self.assertRaises(orvane.ComError) as caught:
            h.HashBLOB(1, [1, 2, 3])
        self.assertIn("pass bytes, bytearray or memoryview", str(caught.exception))
        self.assertIn("orvane.array(values, orvane.VT_I4)", caught.exception.description)
        # What the message says to pass works.
        expected = hashlib.sha1(bytes([1, 2, 3])).hexdigest().upper()
        self.assertEqual(h.HashBLOB(1, bytes([1, 2, 3])), expected)
        self.assertEqual(h.HashBLOB(1, orvane.array([1, 2, 3], orvane.VT_UI1)), expected)


class SinkTest(unittest.TestCase):
    def test_a_sink_without_any_event_method_is_refused(self):
        source = orvane.Dispatch("OrvaneTest.Object")

        class Wrong:
            def KeyGenerationProgres(self, step):  # misspelt
                pass

        for sink in (Wrong(), object()):
            with self.assertRaisesRegex(TypeError, "KeyGenerationProgress"):
                orvane.connect(source, sink)
        self.assertEqual(source.SinkCount, 0)

        log = []

        class Right:
            def KeyGenerationProgress(self, step):
                log.append(step)

        for sink in (Right(), lambda *args: log.append(args)):
            conn = orvane.connect(source, sink)
            source.Fire(2)
            conn.disconnect()
        self.assertEqual(log, [2, (2,)])


if __name__ == "__main__":
    unittest.main()
