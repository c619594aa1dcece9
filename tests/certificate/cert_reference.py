#!/usr/bin/python3
"""Independent reference for the certificate tests, on Python's cryptography.

Commands (results as NAME=VALUE lines on standard output; lists are joined
with ";", name attributes are OID=VALUE, extensions OID|critical|details):
  describe FILE            fields of a PEM or DER certificate
  pkcs12 FILE PASSWORD     contents of a PKCS#12 file; PASSWORD "-" is none,
                           "=" the empty one, anything else is hex of UTF-8
  make KIND OUTDIR         writes OUTDIR/KIND.der (and OUTDIR/KIND.key.pem,
                           PKCS#8 of its RSA key) for a certificate built here
"""
import datetime
import hashlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID


def load(path):
    data = open(path, "rb").read()
    if b"-----BEGIN" in data:
        return x509.load_pem_x509_certificate(data)
    return x509.load_der_x509_certificate(data)


def name_list(name):
    return ";".join(f"{attr.oid.dotted_string}={attr.value}" for attr in name)


def when(value):
    return value.strftime("%Y-%m-%d %H:%M:%S")


def spki_hex(key):
    return key.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.SubjectPublicKeyInfo).hex().upper()


def self_verifies(cert):
    key = cert.public_key()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                       cert.signature_hash_algorithm)
        elif isinstance(key, dsa.DSAPublicKey):
            key.verify(cert.signature, cert.tbs_certificate_bytes, cert.signature_hash_algorithm)
        else:
            return False
        return True
    except Exception:
        return False


def describe(cert):
    extensions = []
    for ext in cert.extensions:
        detail = ""
        if isinstance(ext.value, x509.UnrecognizedExtension):
            detail = "raw:" + ext.value.value.hex().upper()
        elif isinstance(ext.value, x509.BasicConstraints):
            detail = f"ca:{int(ext.value.ca)},pathlen:{ext.value.path_length}"
        elif isinstance(ext.value, x509.KeyUsage):
            detail = (f"digitalSignature:{int(ext.value.digital_signature)},"
                      f"keyEncipherment:{int(ext.value.key_encipherment)},"
                      f"keyCertSign:{int(ext.value.key_cert_sign)}")
        elif isinstance(ext.value, x509.SubjectAlternativeName):
            detail = "dns:" + ",".join(ext.value.get_values_for_type(x509.DNSName))
        extensions.append(f"{ext.oid.dotted_string}|{int(ext.critical)}|{detail}")
    return {
        "version": cert.version.value,
        "serial": str(cert.serial_number),
        "subject": name_list(cert.subject),
        "issuer": name_list(cert.issuer),
        "not_before": when(cert.not_valid_before),
        "not_after": when(cert.not_valid_after),
        "public_key": spki_hex(cert.public_key()),
        "signature_oid": cert.signature_algorithm_oid.dotted_string,
        "extensions": ";".join(extensions),
        "self_verifies": int(self_verifies(cert)),
        "sha1": hashlib.sha1(cert.public_bytes(serialization.Encoding.DER)).hexdigest().upper(),
    }


def password_arg(text):
    if text == "-":
        return None
    if text == "=":
        return b""
    return bytes.fromhex(text)


def describe_pkcs12(path, password):
    p12 = pkcs12.load_pkcs12(open(path, "rb").read(), password_arg(password))
    out = {"key": "", "cert_friendly_name": "", "extra_certs": len(p12.additional_certs)}
    if p12.key is not None:
        out["key"] = spki_hex(p12.key.public_key())
        out["key_der"] = p12.key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()).hex().upper()
    if p12.cert is not None:
        for field, value in describe(p12.cert.certificate).items():
            out["cert." + field] = value
        name = p12.cert.friendly_name
        out["cert_friendly_name"] = name.decode("latin-1") if name is not None else "(none)"
    return out


def make(kind, outdir):
    key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    utc = datetime.timezone.utc
    builder = x509.CertificateBuilder().public_key(key.public_key())
    if kind == "unusual_names":
        subject = x509.Name([
            x509.NameAttribute(NameOID.COMMON_NAME, "Zo\u00eb \u4e2d\u6587", _ASN1Type.BMPString),
            x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Unicode \u00c5ngstr\u00f6m", _ASN1Type.UniversalString),
            x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "Caf\u00e9", _ASN1Type.UTF8String),
            x509.NameAttribute(NameOID.LOCALITY_NAME, "plain", _ASN1Type.T61String),
            x509.NameAttribute(x509.ObjectIdentifier("1.2.3.4.5.6.7"), "private attribute"),
            x509.NameAttribute(NameOID.EMAIL_ADDRESS, "a@example.com"),
        ])
        builder = builder.subject_name(subject).issuer_name(subject)
        builder = builder.not_valid_before(datetime.datetime(2001, 7, 1, 13, 5, 9, tzinfo=utc))
        builder = builder.not_valid_after(datetime.datetime(2030, 1, 1, tzinfo=utc))
        builder = builder.serial_number(1)
    elif kind == "far_dates":
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "far dates")])
        builder = builder.subject_name(name).issuer_name(name).serial_number(2 ** 159 - 1)
        builder = builder.not_valid_before(datetime.datetime(1950, 1, 1, 0, 0, 1, tzinfo=utc))
        builder = builder.not_valid_after(datetime.datetime(2060, 6, 15, 12, 30, 45, tzinfo=utc))
    elif kind == "odd_extensions":
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "odd extensions")])
        builder = builder.subject_name(name).issuer_name(name).serial_number(3)
        builder = builder.not_valid_before(datetime.datetime(2020, 1, 1, tzinfo=utc))
        builder = builder.not_valid_after(datetime.datetime(2021, 1, 1, tzinfo=utc))
        builder = builder.add_extension(
            x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.99999.1"), b"\x00\x01raw\xff"),
            critical=True)
        builder = builder.add_extension(
            x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.99999.2"), b""), critical=False)
        builder = builder.add_extension(x509.SubjectAlternativeName(
            [x509.DNSName("example.com"), x509.RFC822Name("a@example.com"),
             x509.UniformResourceIdentifier("http://example.com/")]), critical=False)
        builder = builder.add_extension(x509.ExtendedKeyUsage([x509.ObjectIdentifier("1.2.3.4")]), critical=False)
        builder = builder.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        builder = builder.add_extension(x509.CertificatePolicies(
            [x509.PolicyInformation(x509.ObjectIdentifier("1.2.3.4.5"), ["http://example.com/cps"])]),
            critical=False)
        builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=3), critical=True)
    elif kind == "empty_names":
        builder = builder.subject_name(x509.Name([])).issuer_name(x509.Name([])).serial_number(4)
        builder = builder.not_valid_before(datetime.datetime(2020, 1, 1, tzinfo=utc))
        builder = builder.not_valid_after(datetime.datetime(2020, 1, 2, tzinfo=utc))
    else:
        raise SystemExit("unknown kind " + kind)
    cert = builder.sign(key, hashes.SHA256())
    with open(f"{outdir}/{kind}.der", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.DER))
    with open(f"{outdir}/{kind}.key.pem", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return {"written": kind}


def main():
    command = sys.argv[1]
    if command == "describe":
        result = describe(load(sys.argv[2]))
    elif command == "pkcs12":
        result = describe_pkcs12(sys.argv[2], sys.argv[3])
    elif command == "make":
        result = make(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("unknown command " + command)
    for field, value in result.items():
        print(f"{field}={value}")


if __name__ == "__main__":
    main()
