"""The card library's hash, encryption and enrolment methods end to end: the installed agent over
HTTPS with variant 2 after the bank site authenticated itself, SoftHSM2 behind the HiCOS module
name, the token's test CA as the issuer and openssl as the judge."""
import base64
import hashlib
import re
import subprocess
from pathlib import Path

import pytest

from token_agent_support import USER_PIN, start_agent, text_of

KEY = "Brisel3 des key for page"  # 24 bytes
TEXT = "轉帳 NT$1,000 給 王小明 (帳號 0123-456) " * 120  # several KB of UTF-8


def openssl(*args, data=None):
    out = subprocess.run(["openssl", *args], input=data, capture_output=True)
    assert out.returncode == 0, out.stderr.decode()
    return out.stdout


def session(agent):
    assert agent.body("SetTokenType", "2") == "||0||0||"
    assert agent.body("GetCardStatus") == "||0||0||"
    assert agent.body("Login", USER_PIN, post=True) == "||0||0||"


def issue(pki: Path, tmp: Path, csr_der: bytes, purpose: int, serial: int):
    """The token's CA issues a certificate for the request; its PEM path."""
    (tmp / "csr.der").write_bytes(csr_der)
    usage = "digitalSignature,nonRepudiation" if purpose == 1 else "keyEncipherment,dataEncipherment"
    (tmp / "ext.cnf").write_text("basicConstraints = CA:FALSE\nkeyUsage = critical,%s\n" % usage)
    openssl("req", "-inform", "DER", "-in", str(tmp / "csr.der"), "-out", str(tmp / "csr.pem"))
    openssl("x509", "-req", "-in", str(tmp / "csr.pem"), "-CA", str(pki / "ca.pem"), "-CAkey", str(pki / "ca.key"),
            "-set_serial", str(serial), "-days", "365", "-extfile", str(tmp / "ext.cnf"), "-out", str(tmp / "leaf.pem"))
    return tmp / "leaf.pem"


@pytest.mark.parametrize("purpose,bits,form", [(1, 2048, "plain"), (1, 1024, "chain"), (2, 2048, "check value")])
def test_enrolment_flow(agent_for, token, tmp_path, purpose, bits, form):
    agent = agent_for(2)
    session(agent)
    name = "Wang Xiao Ming %d" % bits
    assert agent.body("MakePKCS10", str(purpose), str(bits), name) == "||0||0||"
    csr = base64.b64decode(text_of(agent.body("GetBase64CSR")))
    assert agent.body("GetErrorCode") == "||0||0||"
    mac = text_of(agent.body("GetBase64MAC"))

    # openssl accepts the request, its subject is the one asked for, and the check value is the
    # last 8 bytes of the request's modulus.
    openssl("req", "-inform", "DER", "-verify", "-noout", data=csr)
    subject = openssl("req", "-inform", "DER", "-noout", "-subject", "-nameopt", "RFC2253", data=csr).decode()
    assert subject.strip() == "subject=CN=" + name
    modulus = openssl("req", "-inform", "DER", "-noout", "-modulus", data=csr).decode().strip().split("=")[1]
    assert len(modulus) == bits // 4
    assert base64.b64decode(mac) == bytes.fromhex(modulus[-16:])

    leaf = issue(token.pki, tmp_path, csr, purpose, 7000 + bits + purpose)
    leaf_b64 = base64.b64encode(openssl("x509", "-in", str(leaf), "-outform", "DER")).decode()
    if form == "chain":
        chain = openssl("crl2pkcs7", "-nocrl", "-certfile", str(token.pki / "ca.pem"), "-certfile", str(leaf),
                        "-outform", "DER")
        assert agent.body("ImportCert", base64.b64encode(chain).decode(), "", post=True) == "||0||0||"
    else:
        assert agent.body("ImportCert", leaf_b64, mac if form == "check value" else "", post=True) == "||0||0||"
    message = "ImportCert PKCS11_store_certificate%s Error=0" % ("" if form == "check value" else "2")
    assert agent.body("GetErrorMsg") == "||0||%s||" % message

    # The new certificate is the newest of its usage on the card.
    assert agent.body("SelectCert", str(purpose)) == "||0||0||"
    assert text_of(agent.body("GetSelectedCertB64")) == leaf_b64
    if purpose == 1:
        assert agent.body("SignPKCS7", TEXT, post=True) == "||0||0||"
        (tmp_path / "p7.der").write_bytes(base64.b64decode(text_of(agent.body("GetPKCS7Data"))))
        content = openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", str(tmp_path / "p7.der"),
                          "-CAfile", str(token.pki / "ca.pem"), "-purpose", "any")
        assert content == TEXT.encode("utf-16-le")
    else:
        assert agent.body("CertEncrypt", leaf_b64, "for the new key", post=True) == "||0||0||"
        assert text_of(agent.body("GetCertEncryptedData"))


def test_refused_requests(agent_for):
    agent = agent_for(2)
    assert agent.body("MakePKCS10", "1", "2048", "No card yet") == "||0||36898||"
    assert agent.body("GetErrorMsg") == "||0||No Slot Error!!||"
    session(agent)
    for bits in ("1536", "4096", "", "x"):
        assert agent.body("MakePKCS10", "1", bits, "Wang") == "||0||36900||"
        assert agent.body("GetErrorMsg") == "||0||MakePkcs10 KeySize Error!!||"
    for name in ("N" * 51, ""):
        assert agent.body("MakePKCS10", "1", "1024", name) == "||0||36900||"
        assert agent.body("GetErrorMsg") == "||0||MakePkcs10 CN Error!!||"
    # The readers answer no text until a request succeeds; their error state is the library's.
    assert agent.body("GetBase64CSR") == "||0||"
    assert agent.body("GetErrorCode") == "||0||36900||"
    assert agent.body("ImportCert", "bm90IGEgY2VydGlmaWNhdGU=", "") == "||0||36899||"
    assert agent.body("ImportCert") == "||0||36899||"


@pytest.mark.parametrize("algorithm,digest", [("1", "sha1"), ("2", "sha256"), ("0", "sha256")])
@pytest.mark.parametrize("text", ["Transfer 1,000 to account 12345", TEXT])
def test_hash(agent_for, tmp_path, algorithm, digest, text):
    agent = agent_for(2)
    assert agent.body("Hash", text, algorithm, post=True) == "||0||0||"
    (tmp_path / "data").write_bytes(text.encode())
    expected = openssl("dgst", "-" + digest, "-binary", str(tmp_path / "data"))
    assert base64.b64decode(text_of(agent.body("GetHashedData"))) == expected


def test_hash_file_and_empty_text(agent_for):
    agent = agent_for(2)
    assert agent.body("GetHashedData") == "||0||"
    assert agent.body("Hash", "", "1") == "||0||36900||"
    assert agent.body("GetErrorMsg") == "||0||no hash data Size!!||"
    # HashFile does nothing: it answers the card library's current code.
    assert agent.body("HashFile", "/etc/hostname", "1") == "||0||36900||"
    assert agent.body("Hash", "abc", "1") == "||0||0||"
    assert agent.body("HashFile", "/etc/hostname", "1") == "||0||0||"
    assert agent.body("GetHashedData") == "||0||qZk+NkcGgWq6PiVxeFDCbJzQ2J0=||"
    # Close to the largest request the agent reads (1 MiB).
    big = "0123456789abcdef" * 60000
    assert agent.body("Hash", big, "2", post=True) == "||0||0||"
    expected = base64.b64encode(hashlib.sha256(big.encode()).digest()).decode()
    assert agent.body("GetHashedData") == "||0||%s||" % expected


def test_cert_encrypt_opened_by_openssl(agent_for, token, tmp_path):
    agent = agent_for(2)
    cert = base64.b64encode((token.pki / "enc.der").read_bytes()).decode()
    assert agent.body("CertEncrypt", cert, TEXT, post=True) == "||0||0||"
    (tmp_path / "env.der").write_bytes(base64.b64decode(text_of(agent.body("GetCertEncryptedData"))))
    plain = openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", str(tmp_path / "env.der"),
                    "-recip", str(token.pki / "enc.pem"), "-inkey", str(token.pki / "enc.key"))
    assert plain == TEXT.encode()
    assert agent.body("CertEncrypt", "not a certificate", "x") == "||0||32786||"
    assert agent.body("GetErrorMsg") == "||0||openssl d2i_X509 error!!||"


def test_symmetric_both_ways(agent_for, tmp_path):
    agent = agent_for(2)
    # Before a card session the crypto library is not set up.
    assert agent.body("SymEncrypt", KEY, "abc") == "||0||36898||"
    assert agent.body("GetErrorMsg") == "||0||No init crypto!!||"
    session(agent)
    assert agent.body("SymEncrypt", KEY, TEXT, post=True) == "||0||0||"
    ours = base64.b64decode(text_of(agent.body("GetSymEncryptedData")))
    (tmp_path / "plain").write_bytes(TEXT.encode())
    key_hex, iv_hex = KEY.encode().hex(), "00" * 8
    assert ours == openssl("enc", "-des-ede3-cbc", "-K", key_hex, "-iv", iv_hex, "-in", str(tmp_path / "plain"))
    theirs = base64.b64encode(ours).decode()
    assert agent.body("SymDecrypt", KEY, theirs, post=True) == "||0||0||"
    assert base64.b64decode(text_of(agent.body("GetSymDecryptedData"))) == TEXT.encode()
    assert agent.body("SymDecrypt", "another key of 24 bytes!", theirs, post=True) == "||0||36876||"
    # A short key is padded with zeros, as openssl pads a short -K.
    assert agent.body("SymEncrypt", "short", "abc") == "||0||0||"
    short = base64.b64decode(text_of(agent.body("GetSymEncryptedData")))
    (tmp_path / "abc").write_bytes(b"abc")
    assert short == openssl("enc", "-des-ede3-cbc", "-K", b"short".hex(), "-iv", iv_hex, "-in", str(tmp_path / "abc"))
    assert agent.body("SymDecrypt", KEY, "%%%") == "||0||36900||"


@pytest.mark.parametrize("method", ["CertEncryptPkcs7", "CertDecryptPkcs7", "GetEncryptPkcs7", "GetDecryptPkcs7"])
def test_names_without_function(agent_for, method):
    agent = agent_for(2)
    assert agent.body("Hash", "", "1") == "||0||36900||"
    assert agent.body(method, "anything") == "||0||"
    assert agent.body("GetErrorCode") == "||0||36900||", "they store nothing"


def test_gate_refuses_before_authentication(token, site):
    agent = start_agent(token, site, 2)
    try:
        for method in ("Hash", "MakePKCS10", "ImportCert", "SymEncrypt", "GetHashedData", "CertEncryptPkcs7"):
            assert agent.body(method, "x") == "||0||3001||"
    finally:
        agent.close()
