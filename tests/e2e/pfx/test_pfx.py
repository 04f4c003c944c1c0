"""PFX signing end to end: the real agent over HTTPS, PKCS#12 files made by openssl, and openssl as
the judge of every signature and field the agent answers."""
import base64
import datetime
import hashlib
import os
import shutil
import subprocess

import pytest

from brisel3_agent import Agent

FIXTURES = os.environ.get("BRISEL3_PFX_FIXTURES", "")
PASSWORD = "pfx-Secret1"
TEXT = "轉帳 NT$1,000 給 王小明 (ACME)"


def openssl(*args, data=None):
    if not shutil.which("openssl"):
        raise RuntimeError("openssl is missing: scripts/bootstrap installs it")
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def reply_text(body):
    """The text of a "||0||TEXT||" body ("" for "||0||")."""
    assert body.startswith("||0||"), body
    rest = body[len("||0||"):]
    if not rest:
        return ""
    assert rest.endswith("||"), body
    return rest[:-2]


def x509(*options, cert="signer.pem"):
    out = openssl("x509", "-in", os.path.join(FIXTURES, cert), "-noout", "-nameopt", "compat", *options)
    return out.decode().strip().split("=", 1)[1]


def asn1_time(openssl_date):
    """openssl's "Dec 13 01:27:10 2026 GMT" as the UTCTime text the certificate holds."""
    when = datetime.datetime.strptime(openssl_date, "%b %d %H:%M:%S %Y %Z")
    return when.strftime("%y%m%d%H%M%SZ")


@pytest.fixture(scope="module")
def agent():
    if not os.path.isdir(FIXTURES):
        raise RuntimeError("BRISEL3_PFX_FIXTURES does not name the PKCS#12 fixtures: run through ctest")
    # Variant 4 has no site-authentication gate.
    with Agent(variant=4) as a:
        yield a


def query(agent, name, password=PASSWORD, flags="0"):
    assert agent.body("QueryPfxInfo", FIXTURES, name, password, flags, "0") == "||0||"
    return int(reply_text(agent.body("GetErrorCode")))


def test_query_sign_and_read_fields(agent, tmp_path):
    assert query(agent, "signer.pfx", flags="4") == 0
    assert reply_text(agent.body("GetSignerPfxFilePath")) == FIXTURES + "/"
    assert reply_text(agent.body("GetSignerPfxFileName")) == "signer.pfx"

    # PKCS#7: openssl accepts the SignedData (chain to the test CA) and its content is the text's
    # UTF-16LE bytes.
    pkcs7 = base64.b64decode(reply_text(agent.body("SignPkcs7", TEXT, "0", post=True)))
    assert reply_text(agent.body("GetErrorCode")) == "0"
    (tmp_path / "p7.der").write_bytes(pkcs7)
    content = openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", str(tmp_path / "p7.der"),
                      "-CAfile", os.path.join(FIXTURES, "ca.pem"), "-purpose", "any")
    assert content == TEXT.encode("utf-16-le")
    signers = openssl("cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", str(tmp_path / "p7.der"),
                      "-signer", str(tmp_path / "signer-out.pem"), "-out", os.devnull)
    assert signers == b""
    assert (openssl("x509", "-in", str(tmp_path / "signer-out.pem"), "-noout", "-fingerprint")
            == openssl("x509", "-in", os.path.join(FIXTURES, "signer.pem"), "-noout", "-fingerprint"))
    assert b"sha256" in openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", str(tmp_path / "p7.der"))

    # PKCS#1: RSASSA-PKCS1-v1_5 with SHA-256 over the same bytes.
    pkcs1 = base64.b64decode(reply_text(agent.body("SignPkcs1", TEXT, "0")))
    (tmp_path / "data.bin").write_bytes(TEXT.encode("utf-16-le"))
    (tmp_path / "sig.bin").write_bytes(pkcs1)
    pub = openssl("x509", "-in", os.path.join(FIXTURES, "signer.pem"), "-noout", "-pubkey")
    (tmp_path / "pub.pem").write_bytes(pub)
    assert b"Verified OK" in openssl("dgst", "-sha256", "-verify", str(tmp_path / "pub.pem"),
                                     "-signature", str(tmp_path / "sig.bin"), str(tmp_path / "data.bin"))

    # The fields, as openssl x509 reports them.
    der = openssl("x509", "-in", os.path.join(FIXTURES, "signer.pem"), "-outform", "DER")
    assert reply_text(agent.body("GetCertB64")) == base64.b64encode(der).decode()
    assert reply_text(agent.body("GetCertSubject")) == x509("-subject")
    assert reply_text(agent.body("GetCertIssuer")) == x509("-issuer")
    assert reply_text(agent.body("GetCertSerial")) == x509("-serial")
    assert reply_text(agent.body("GetCertSubjectCN")) == "WANG XIAO MING"
    assert reply_text(agent.body("GetCertNotBefore")) == asn1_time(x509("-startdate"))
    assert reply_text(agent.body("GetCertNotAfter")) == asn1_time(x509("-enddate"))
    # Variant 4 has no fingerprint to give; both names answer alike.
    assert agent.body("GetCertFinger") == "||0||"
    assert agent.body("GetSelectedCertFinger") == "||0||"
    assert agent.body("GetCertKeyUsage") == "||0||"


@pytest.mark.parametrize("name", ["signer-legacy.pfx", "signer-3des.pfx", "signer-rc2.p12", "generalized.pfx"])
def test_legacy_and_long_lived_files_sign(agent, tmp_path, name):
    assert query(agent, name, flags="4") == 0
    pkcs7 = base64.b64decode(reply_text(agent.body("SignPkcs7", "abc", "0")))
    (tmp_path / "p7.der").write_bytes(pkcs7)
    assert openssl("cms", "-verify", "-binary", "-noverify", "-inform", "DER",
                   "-in", str(tmp_path / "p7.der")) == "abc".encode("utf-16-le")


def test_bad_files_answer_codes_and_keep_the_signer(agent, tmp_path):
    assert query(agent, "signer.pfx") == 0
    big = tmp_path / "big.pfx"
    with open(big, "wb") as f:
        f.truncate(50 * 1024 * 1024)
    (tmp_path / "empty.pfx").write_bytes(b"")
    for folder, name, password, code in [
        (FIXTURES, "notpfx.pfx", PASSWORD, 5207),
        (FIXTURES, "signer.pfx", "wrong", 5208),
        (FIXTURES, "keyless.pfx", PASSWORD, 5204),
        (str(tmp_path), "big.pfx", PASSWORD, 5207),
        (str(tmp_path), "empty.pfx", PASSWORD, 5207),
        (FIXTURES, "expired.pfx", PASSWORD, 0),
    ]:
        assert agent.body("QueryPfxInfo", folder, name, password, "4" if code == 0 else "0", "0") == "||0||"
        assert reply_text(agent.body("GetErrorCode")) == str(5011 if code == 0 else code), name
    assert reply_text(agent.body("GetErrorMsg")) == "The certificate has expired"
    # The accepted signer stays what it was.
    assert reply_text(agent.body("GetSignerPfxFileName")) == "signer.pfx"


def test_variant_1_after_the_handshake_gives_the_fingerprint():
    from bank_site import BankSite  # needs python3-cryptography, as the site-authentication tests

    site = BankSite()
    a = Agent(variant=1)
    os.makedirs(a.config_dir, mode=0o700)
    with open(os.path.join(a.config_dir, "agent.conf"), "w") as f:
        f.write(site.agent_conf())
    with a:
        # The site opens the gate through the challenge handshake, then the page signs.
        assert a.body("QueryPfxInfo", FIXTURES, "signer.pfx", PASSWORD, "0", "0") == "||0||3001||"
        answer = site.answer_challenge(reply_text(a.body("GetServerAuth")))
        assert a.body("VerifyServerResponse", answer) == "||0||0||"
        assert a.body("QueryPfxInfo", FIXTURES, "signer.pfx", PASSWORD, "0", "0") == "||0||"
        assert reply_text(a.body("GetErrorCode")) == "0"
        der = openssl("x509", "-in", os.path.join(FIXTURES, "signer.pem"), "-outform", "DER")
        finger = base64.b64encode(hashlib.sha1(der).digest()).decode()
        assert a.body("GetCertFinger") == "||0||%s||" % finger
        assert a.body("GetSelectedCertFinger") == "||0||%s||" % finger


def test_gate_refuses_acting_rows_but_answers_reading_rows():
    with Agent(variant=1) as a:
        assert a.body("SelectSigner", "//S_CN=WANG//", "0", "0") == "||0||3001||"
        assert a.body("SignPkcs7", "abc", "0") == "||0||3001||"
        assert a.body("GetCertB64") == "||0||"
        assert a.body("GetCertNotBefore") == "||0||"
        assert reply_text(a.body("GetErrorCode")) == "5067"
