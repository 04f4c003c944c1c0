#!/usr/bin/env python3
"""Signs IFX documents through the built VELKCryptolib.so the way the agent does (IFXSign1, an RSA
signature over the SignedInfo digest, IFXSign2 with the signer's certificate texts) and has xmlsec1
verify the result; a changed byte in a signed element must make xmlsec1 reject it.

usage: verify_ifx_with_xmlsec.py path/to/VELKCryptolib.so
"""
import base64
import ctypes
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

MODULE = None

SAMPLE = """<?xml version="1.0" encoding="UTF-8"?>
<IFX>
  <SignonRq Id="s1">
    <SignonPswd><CustId><SPName>bank</SPName><CustLoginId>user01</CustLoginId></CustId></SignonPswd>
    <ClientDt>2026-12-13T09:30:00</ClientDt>
  </SignonRq>
  <BankSvcRq Id="b1">
    <RqUID>6f1c2a90-1d3e-4b55-9a07-3c1f2e8d4b61</RqUID>
    <XferAddRq><XferInfo><FromAcctRef>0123-456</FromAcctRef>
      <CurAmt><Amt>1500.00</Amt><CurCode>TWD</CurCode></CurAmt></XferInfo></XferAddRq>
  </BankSvcRq>
</IFX>
"""

DEFAULT_NAMESPACE_PARENT = """<IFX>
  <SignonRq Id="s1"><ClientDt>2026-12-13T09:30:00</ClientDt></SignonRq>
  <BankSvcRq xmlns="urn:ifx:bank"><PmtAddRq Id="p1"><Amt>99.50</Amt></PmtAddRq></BankSvcRq>
</IFX>"""

# The IFX element inside an envelope, namespaces declared on ancestors further up and on the
# signed element itself (one of them unused): a verifier takes every namespace in scope.
NESTED_NAMESPACES = """<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"
    xmlns:ext="urn:example:ext"><soap:Body>
  <IFX xmlns="urn:ifx" xml:lang="zh-TW"><Wrap xmlns:w="urn:w">
    <BankSvcRq Id="b1" xmlns:unused="urn:unused"><w:Amt>1</w:Amt></BankSvcRq></Wrap></IFX>
</soap:Body></soap:Envelope>"""

LATIN1 = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n'
          '<IFX><SignonRq Id="s1"><Name>Caf\xe9 M\xfcller</Name></SignonRq></IFX>').encode("latin-1")

BRACKETS = """<IFX><BankSvcRq Id="rq[1](x)"><Amt>5</Amt></BankSvcRq></IFX>"""

# name, hash_type, document, id list, elements carrying Ids, (text to change, changed text)
CASES = [
    ("sha256_one_reference", 1, SAMPLE, "b1", ["BankSvcRq"], ("1500.00", "1500.01")),
    ("sha256_two_references", 1, SAMPLE, "s1,b1", ["SignonRq", "BankSvcRq"], ("user01", "user02")),
    ("sha1_one_reference", 0, SAMPLE, "s1", ["SignonRq"], ("09:30", "09:31")),
    ("sha1_two_references", 0, SAMPLE, "s1,b1", ["SignonRq", "BankSvcRq"], ("TWD", "USD")),
    ("parent_declares_default_namespace", 1, DEFAULT_NAMESPACE_PARENT, "s1,p1",
     ["SignonRq", "PmtAddRq"], ("99.50", "99.60")),
    ("namespaces_from_ancestors", 1, NESTED_NAMESPACES, "b1", ["BankSvcRq"], (">1<", ">2<")),
    ("latin1_document", 1, LATIN1, "s1", ["SignonRq"], ("Caf", "Kaf")),
    ("id_with_brackets", 0, BRACKETS, "rq[1](x)", ["BankSvcRq"], (">5<", ">6<")),
]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, check=False, **kwargs)


class SignedIfxVerifies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("openssl", "xmlsec1"):
            if shutil.which(tool) is None:
                raise RuntimeError(f"{tool} is needed for this test and was not found on PATH")
        cls.dir = Path(tempfile.mkdtemp(prefix="ifx-xmlsec-"))
        d = cls.dir
        openssl = ["openssl"]
        steps = [
            openssl + ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=IFX Test CA",
                       "-days", "2", "-keyout", d / "ca.key", "-out", d / "ca.pem"],
            openssl + ["req", "-newkey", "rsa:2048", "-nodes", "-subj",
                       "/C=TW/O=Test Bank/CN=Signer", "-keyout", d / "key.pem", "-out", d / "req.pem"],
            openssl + ["x509", "-req", "-in", d / "req.pem", "-CA", d / "ca.pem", "-CAkey",
                       d / "ca.key", "-CAcreateserial", "-days", "2", "-out", d / "cert.pem"],
        ]
        for step in steps:
            result = run(step)
            if result.returncode != 0:
                raise RuntimeError(f"{step[1]} failed: {result.stderr.decode()}")

        def field(option):
            out = run(["openssl", "x509", "-in", d / "cert.pem", "-noout", option, "-nameopt",
                       "compat"]).stdout.decode()
            return out.split("=", 1)[1].strip()

        # The texts the agent hands over: one-line names, upper-case hex serial, Base64 DER.
        cls.issuer = field("-issuer")
        cls.subject = field("-subject")
        cls.serial = field("-serial")
        der = run(["openssl", "x509", "-in", d / "cert.pem", "-outform", "DER"]).stdout
        cls.certificate = base64.b64encode(der).decode()

        lib = ctypes.CDLL(MODULE)
        for name in ("retIFXSign1XML", "retIFXSign2XML", "retSignatureInfoHash"):
            getattr(lib, name).restype = ctypes.c_char_p
        cls.lib = lib
        cls.hash_type = ctypes.c_int.in_dll(lib, "hash_type")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def sign(self, name, hash_type, document, ids):
        lib = self.lib
        self.hash_type.value = hash_type
        if isinstance(document, str):
            document = document.encode()
        self.assertEqual(lib.IFXSign1(document, ids.encode(), b"sig-" + name.encode()), 0)
        prepared = lib.retIFXSign1XML()
        digest = base64.b64decode(lib.retSignatureInfoHash())
        algorithm = "sha256" if hash_type else "sha1"
        self.assertEqual(len(digest), 32 if hash_type else 20)
        signature = run(["openssl", "pkeyutl", "-sign", "-inkey", self.dir / "key.pem",
                         "-pkeyopt", f"digest:{algorithm}"], input=digest)
        self.assertEqual(signature.returncode, 0, signature.stderr.decode())
        self.assertEqual(lib.IFXSign2(prepared, base64.b64encode(signature.stdout),
                                      self.issuer.encode(), self.serial.encode(),
                                      self.subject.encode(), self.certificate.encode()), 0)
        return lib.retIFXSign2XML()

    def verify(self, path, elements):
        args = ["xmlsec1", "--verify", "--trusted-pem", self.dir / "ca.pem"]
        for element in elements + ["Signature"]:
            args += ["--id-attr:Id", element]
        return run(args + [path])

    def test_cases(self):
        for name, hash_type, document, ids, elements, (old, new) in CASES:
            with self.subTest(name):
                signed = self.sign(name, hash_type, document, ids)
                path = self.dir / f"{name}.xml"
                path.write_bytes(signed)
                result = self.verify(path, elements)
                self.assertEqual(result.returncode, 0,
                                 f"xmlsec1 rejected {path}:\n{result.stderr.decode()}")
                references = len([i for i in ids.split(",") if i])
                self.assertIn(f"SignedInfo References (ok/all): {references}/{references}",
                              result.stdout.decode() + result.stderr.decode())

                self.assertIn(old.encode(), signed)
                changed = self.dir / f"{name}-changed.xml"
                changed.write_bytes(signed.replace(old.encode(), new.encode(), 1))
                self.assertNotEqual(self.verify(changed, elements).returncode, 0,
                                    f"xmlsec1 accepted a changed document: {changed}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    MODULE = sys.argv.pop(1)
    unittest.main(verbosity=2)
