#!/usr/bin/python3
"""Makes the fuzz seeds that hold keys, certificates or PKCS#12 files, into OUT_DIR/<target>/:

  cert/     a certificate with a subjectDirectoryAttributes extension and UTF-8 names (DER), that
            extension's value alone, a plain certificate, and a PKCS#7 SignedData over a text
  pfx/      the certificate and its key as PKCS#12: today's algorithms, openssl's legacy set, no MAC
            and no encryption (so that mutations reach the bags), and an empty password
  writers/  the key in each import format (colon-separated Base64, SubjectPublicKeyInfo and PKCS#8
            in Base64), each behind the byte that chooses its reader, and the certificate's DER

The PKCS#12 files use the password "fuzz-Pass-7" (tests/fuzz/pfx/pfx_fuzz.cpp opens them with it).
Made fresh at every CTest run by the fixture fixture.fuzz_seeds; nothing is printed but the folder.
"""
import base64
import datetime
import os
import subprocess
import sys
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs7
from cryptography.x509.oid import NameOID, ObjectIdentifier

PASSWORD = "fuzz-Pass-7"


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + der_length(len(body)) + body


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def subject_directory_attributes():
    # SEQUENCE OF Attribute { type, SET OF value }: a date of birth, a PrintableString, a UTF8String.
    attrs = [
        ("1.3.6.1.5.5.7.9.1", tlv(0x18, b"19700101000000Z")),
        ("2.16.886.1.100.2.1", tlv(0x13, b"1234567890")),
        ("2.16.886.1.100.2.51", tlv(0x0C, "中華銀行".encode())),
    ]
    return tlv(0x30, b"".join(tlv(0x30, oid(t) + tlv(0x31, v)) for t, v in attrs))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def number(value):
    return base64.b64encode(value.to_bytes((value.bit_length() + 7) // 8, "big")).decode()


def main():
    out = sys.argv[1]
    now = datetime.datetime(2025, 1, 1)
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca_name = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "TW"),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ACME"),
                         x509.NameAttribute(NameOID.COMMON_NAME, "Brisel3 Fuzz Root")])
    name = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "TW"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "中華測試銀行"),
                      x509.NameAttribute(NameOID.COMMON_NAME, "WANG XIAO MING")])
    sda = subject_directory_attributes()

    def issue(with_sda):
        builder = (x509.CertificateBuilder().subject_name(name).issuer_name(ca_name)
                   .public_key(key.public_key()).serial_number(0x8A2B3C4D5E6F7081)
                   .not_valid_before(now).not_valid_after(datetime.datetime(2055, 1, 1))
                   .add_extension(x509.KeyUsage(True, True, False, False, False, False, False,
                                                False, False), critical=True))
        if with_sda:
            builder = builder.add_extension(
                x509.UnrecognizedExtension(ObjectIdentifier("2.5.29.9"), sda), critical=False)
        return builder.sign(ca_key, hashes.SHA256())

    cert = issue(True)
    plain = issue(False)
    cert_der = cert.public_bytes(serialization.Encoding.DER)

    folder = os.path.join(out, "cert")
    write(folder, "with_sda.der", cert_der)
    write(folder, "plain.der", plain.public_bytes(serialization.Encoding.DER))
    write(folder, "sda.der", sda)
    signed = (pkcs7.PKCS7SignatureBuilder().set_data("轉帳 1,000".encode("utf-16-le"))
              .add_signer(cert, key, hashes.SHA256())
              .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.NoAttributes]))
    write(folder, "signed_data.der", signed)

    folder = os.path.join(out, "writers")
    n = key.private_numbers()
    pub = n.public_numbers
    write(folder, "colon_public", b"\x00" + f"{number(pub.n)}:{number(pub.e)}".encode())
    fields = [pub.n, pub.e, n.d, n.p, n.q, n.dmp1, n.dmq1, n.iqmp]
    write(folder, "colon_private", b"\x01" + ":".join(number(v) for v in fields).encode())
    spki = key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    write(folder, "spki", b"\x02" + base64.b64encode(spki))
    pkcs8 = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())
    write(folder, "pkcs8", b"\x03" + base64.b64encode(pkcs8))
    write(folder, "certificate", b"\x06" + cert_der)

    folder = os.path.join(out, "pfx")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        key_pem = os.path.join(tmp, "key.pem")
        cert_pem = os.path.join(tmp, "cert.pem")
        with open(key_pem, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        with open(cert_pem, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        env = dict(os.environ, PFXPASS=PASSWORD, EMPTY="")
        variants = {
            "today.pfx": ["-passout", "env:PFXPASS"],
            # One key-derivation round, so that the fuzzer spends its time on the parsing.
            "legacy.pfx": ["-passout", "env:PFXPASS", "-legacy", "-noiter", "-nomaciter"],
            "one_round.pfx": ["-passout", "env:PFXPASS", "-noiter", "-nomaciter"],
            "plain_nomac.pfx": ["-passout", "env:PFXPASS", "-nomac", "-keypbe", "NONE",
                                "-certpbe", "NONE"],
            "empty_password.pfx": ["-passout", "env:EMPTY", "-keypbe", "NONE", "-certpbe", "NONE"],
        }
        for file, options in variants.items():
            subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key_pem, "-in", cert_pem,
                            "-name", "signer", "-out", os.path.join(folder, file)] + options,
                           env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    print(out)


if __name__ == "__main__":
    main()
