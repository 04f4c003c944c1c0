"""The card methods end to end: the installed agent over HTTPS, SoftHSM2 behind libHiCOSPKCS11.so,
openssl and xmlsec1 as the judges of every certificate text and signature."""
import base64
import datetime
import os
import re
import subprocess
import tempfile
from pathlib import Path

import pytest

from token_agent_support import P12_PASSWORD, USER_PIN, start_agent, text_of

TEXT = "轉帳 NT$1,000 給 王小明 (帳號 0123-456)"
WRONG_PIN = "999999"
CODE_PAGES = {437: "Undefined ", 936: "错误码未定义", 950: "錯誤碼未定義"}


def ok(agent, method, *params, **kw):
    """The reply text of a call that must succeed, checked with "GetErrorCode"."""
    text = text_of(agent.body(method, *params, **kw))
    assert agent.body("GetErrorCode") == "||0||0||", (method, agent.body("GetErrorMsg"))
    return text


def x509(pem, *args):
    return subprocess.run(["openssl", "x509", "-in", str(pem), "-noout", *args], capture_output=True, text=True,
                          check=True).stdout.strip()


def name(pem, which):
    """The certificate's subject or issuer in the page's form, from openssl."""
    return x509(pem, "-" + which, "-nameopt", "sep_comma_plus,sname,utf8,-esc_msb").split("=", 1)[1]


def one_line(pem, which):
    return "/" + name(pem, which).replace(",", "/")


def serial(pem):
    hex_ = x509(pem, "-serial").split("=", 1)[1]
    return ("00" + hex_) if int(hex_[:2], 16) >= 0x80 else hex_


def taipei_time(pem, which):
    text = x509(pem, "-" + which).split("=", 1)[1]
    t = datetime.datetime.strptime(text, "%b %d %H:%M:%S %Y GMT")
    return (t + datetime.timedelta(hours=8)).strftime("%Y%m%d%H%M%S")


def der_b64(pem):
    out = subprocess.run(["openssl", "x509", "-in", str(pem), "-outform", "DER"], capture_output=True, check=True)
    return base64.b64encode(out.stdout).decode()


def cms_content(b64):
    """The content of a SignedData that `openssl cms -verify` accepts."""
    with tempfile.TemporaryDirectory() as d:
        p7 = Path(d) / "p7.der"
        p7.write_bytes(base64.b64decode(b64))
        out = subprocess.run(["openssl", "cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", str(p7)],
                             capture_output=True)
        assert out.returncode == 0, out.stderr.decode()
        return out.stdout


def pkcs1_verifies(pub, data: bytes, b64):
    with tempfile.TemporaryDirectory() as d:
        (Path(d) / "data").write_bytes(data)
        (Path(d) / "sig").write_bytes(base64.b64decode(b64))
        out = subprocess.run(["openssl", "dgst", "-sha256", "-verify", str(pub), "-signature", str(Path(d) / "sig"),
                              str(Path(d) / "data")], capture_output=True, text=True)
        return out.returncode == 0 and "Verified OK" in out.stdout


def start_session(agent, pin=USER_PIN):
    assert agent.body("SetTokenType", "2") == "||0||0||"
    assert agent.body("GetCardStatus") == "||0||0||"
    assert agent.body("Login", pin, post=True) == "||0||0||"


# ---- The page's card flow ------------------------------------------------------------------

@pytest.mark.parametrize("variant", [2, 4])
def test_page_card_flow(agent_for, token, variant):
    agent = agent_for(variant)
    sign_pem, enc_pem = token.pki / "sign.pem", token.pki / "enc.pem"

    assert agent.body("SetTokenType", "2") == "||0||0||"
    assert agent.body("GetCardStatus") == "||0||0||"
    card_type = text_of(agent.body("GetCardType"))
    if variant == 2:
        assert card_type == "1", "the HiCOS module name makes a HiCOS card"
    else:
        assert card_type == "0", "variant 4 asks the bank IC card library: no bank card is open"
    assert text_of(agent.body("GetGPKICardNo")) == token.serial_number()

    # A wrong PIN: the library's code, and the message of the variant's source.
    assert agent.body("Login", WRONG_PIN) == "||0||36897||"
    assert agent.body("GetErrorCode") == "||0||36897||"
    messages = set()
    for page in (437, 936, 950):
        assert agent.body("SetCodePage", str(page)) == "||0||0||"
        assert agent.body("Login", WRONG_PIN) == "||0||36897||"
        message = text_of(agent.body("GetErrorMsg"))
        if variant == 4:
            assert message == CODE_PAGES[page]
        messages.add(message)
    if variant == 2:
        assert len(messages) == 1 and messages.pop() not in CODE_PAGES.values(), "the card library's own text"

    assert agent.body("Login", USER_PIN, post=True) == "||0||0||"

    # The signature certificate, every getter against openssl's reading of the same file.
    assert agent.body("SelectCert", "1") == "||0||0||"
    assert ok(agent, "GetSelectedCertSubject") == name(sign_pem, "subject")
    assert ok(agent, "GetSelectedCertIssuer") == name(sign_pem, "issuer")
    assert ok(agent, "GetSelectedCertSerial") == serial(sign_pem)
    assert ok(agent, "GetSelectedCertNotBefore") == taipei_time(sign_pem, "startdate")
    assert ok(agent, "GetSelectedCertNotAfter") == taipei_time(sign_pem, "enddate")
    assert ok(agent, "GetHiCertType") == "1"
    assert ok(agent, "GetHiCertTailCitizenID") == "5678"
    assert ok(agent, "GetHiCertUniformOrganizationID") == "中華測試銀行營業部"
    assert ok(agent, "GetCardPriSec") == "5678"

    # Signing: the UTF-16LE bytes of the page's text.
    assert agent.body("SignPKCS7", TEXT, post=True) == "||0||0||"
    assert agent.body("GetErrorCode") == "||0||0||"
    p7 = ok(agent, "GetPKCS7Data")
    assert cms_content(p7) == TEXT.encode("utf-16-le")
    assert agent.body("SignPKCS1", TEXT, post=True) == "||0||0||"
    assert pkcs1_verifies(token.pki / "sign.pub.pem", TEXT.encode("utf-16-le"), ok(agent, "GetPKCS1Data"))

    # Verifying: the card's own SignedData and one openssl made.
    openssl_p7 = (token.pki / "p7_openssl.b64").read_text()
    for signed, content in ((p7, TEXT.encode("utf-16-le")),
                            (openssl_p7, (token.pki / "content.txt").read_bytes())):
        assert agent.body("VerifyPKCS7", signed, post=True) == "||0||0||"
        assert base64.b64decode(ok(agent, "GetVerifiedContent")) == content
        assert ok(agent, "GetVerifiedCertSubject") == one_line(sign_pem, "subject")
        assert ok(agent, "GetVerifiedCertIssuer") == one_line(sign_pem, "issuer")
        assert ok(agent, "GetVerifiedCertSerial") == x509(sign_pem, "-serial").split("=", 1)[1]  # no "00"
        assert ok(agent, "GetVerifiedCertNotBefore") == taipei_time(sign_pem, "startdate")
        assert ok(agent, "GetVerifiedCertNotAfter") == taipei_time(sign_pem, "enddate")

    # The encryption certificate.
    assert agent.body("SelectCert", "2") == "||0||0||"
    assert ok(agent, "GetSelectedCertSubject") == name(enc_pem, "subject")
    assert ok(agent, "GetSelectedCertSerial") == serial(enc_pem)
    assert ok(agent, "GetSelectedCertB64") == der_b64(enc_pem)

    assert agent.body("Logout") == "||0||0||"


# ---- IFX XML signature ---------------------------------------------------------------------

def ifx_document(size):
    rows = []
    i = 0
    while sum(map(len, rows)) < size:
        rows.append("<XferInfo><FromAcctRef>0123-%06d</FromAcctRef><ToAcctRef>9876-%06d</ToAcctRef>"
                    "<Memo>轉帳 %d</Memo><CurAmt><Amt>%d.00</Amt><CurCode>TWD</CurCode></CurAmt></XferInfo>\n"
                    % (i, i, i, 1000 + i))
        i += 1
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<IFX>\n'
            '<SignonRq Id="s1"><CustLoginId>user01</CustLoginId><ClientDt>2026-12-13T09:30:00</ClientDt></SignonRq>\n'
            '<BankSvcRq Id="b1"><RqUID>6f1c2a90</RqUID><XferAddRq>\n' + "".join(rows) +
            '</XferAddRq></BankSvcRq>\n</IFX>\n')


def xmlsec_verify(token, path):
    """xmlsec1 with the card's public key; KeyInfo's X509Data is left out of the key search (its
    names are the library's one-line form, which xmlsec1 does not read)."""
    return subprocess.run(["xmlsec1", "--verify", "--pubkey-pem", str(token.pki / "sign.pub.pem"),
                           "--enabled-key-data", "key-name", "--id-attr:Id", "SignonRq",
                           "--id-attr:Id", "BankSvcRq", str(path)], capture_output=True, text=True)


@pytest.mark.parametrize("size", [300, 100_000], ids=["few_hundred_bytes", "100KB"])
def test_ifx_sign_verifies_with_xmlsec(agent_for, token, size, tmp_path):
    agent = agent_for(4)
    start_session(agent)
    assert agent.body("SelectCert", "1") == "||0||0||"
    document = ifx_document(size)
    assert len(document.encode()) >= size
    # The page names the signature second and the signed elements third.
    assert agent.body("IFXSign", document, "SIG1", "s1,b1", post=True) == "||0||0||"
    assert agent.body("GetErrorCode") == "||0||0||"
    signed = text_of(agent.body("GetIfxSignData"))
    path = tmp_path / "signed.xml"
    path.write_text(signed, encoding="utf-8")
    out = xmlsec_verify(token, path)
    assert out.returncode == 0, out.stderr
    assert "SignedInfo References (ok/all): 2/2" in out.stdout + out.stderr
    sign_pem = token.pki / "sign.pem"
    issuer = re.search(r"<(?:\w+:)?X509IssuerName>(.*?)</", signed, re.S).group(1)
    number = re.search(r"<(?:\w+:)?X509SerialNumber>(.*?)</", signed, re.S).group(1)
    assert issuer == one_line(sign_pem, "issuer")
    assert number == serial(sign_pem)
    # A changed amount no longer verifies.
    path.write_text(signed.replace("<Amt>1000.00</Amt>", "<Amt>1000.01</Amt>", 1), encoding="utf-8")
    assert xmlsec_verify(token, path).returncode != 0


# A bank certificate of over 2 KB of DER comes back whole from every getter and in the signature.
def test_whole_bank_certificate_in_getter_and_ifx_key_info(agent_for, token):
    agent = agent_for(4)
    start_session(agent)
    assert agent.body("SelectCert", "1") == "||0||0||"
    whole = der_b64(token.pki / "sign.pem")
    assert ok(agent, "GetSelectedCertB64") == whole
    assert agent.body("VerifyPKCS7", (token.pki / "p7_openssl.b64").read_text(), post=True) == "||0||0||"
    assert ok(agent, "GetVerifiedCertB64") == whole
    assert agent.body("IFXSign", ifx_document(300), "SIG1", "s1", post=True) == "||0||0||"
    signed = text_of(agent.body("GetIfxSignData"))
    assert re.search(r"<(?:\w+:)?X509Certificate>(.*?)</", signed, re.S).group(1) == whole


def test_ifx_verify_is_not_supported_whatever_the_gate(token, site):
    agent = start_agent(token, site, 2)
    try:
        assert agent.body("IFXVerify") == "||5004||5004||"
        assert agent.body("GetErrorCode") == "||0||5004||"
        assert agent.body("IFXSign", "<IFX/>", "S", "a") == "||0||3001||"
    finally:
        agent.close()


# ---- The PIN dialog, answered out of process under Xvfb -------------------------------------

PIN_TITLE = "輸入密碼"


def wait_pin_dialog(desktop, timeout=15):
    """The visible PIN dialog; xdotool's --name search does not match its Chinese title, its window
    name reads back as it is."""
    import time
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in desktop.xdotool("search", "--onlyvisible", "--class", "brisel3", check=False):
            if " ".join(desktop.xdotool("getwindowname", window, check=False)) == PIN_TITLE:
                return window
        time.sleep(0.1)
    raise TimeoutError("no PIN dialog within %d s" % timeout)


def login_through_dialog(agent, desktop, pool, *keys):
    """"Login" without a PIN; the dialog is answered with `keys`; the reply body."""
    # By POST: in a request line an empty last value would run on to " HTTP/1.1".
    pending = pool.submit(agent.body, "Login", "", post=True)
    window = wait_pin_dialog(desktop)
    desktop.keys(window, *keys)
    return pending.result(timeout=30)


def test_login_without_pin_asks_for_it(token, site, desktop):
    import concurrent.futures
    agent = start_agent(token, site, 4, env=desktop.env())
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            assert agent.body("SetTokenType", "2") == "||0||0||"
            assert agent.body("GetCardStatus") == "||0||0||"
            # A wrong PIN first, so that the library's last code is 36897.
            assert agent.body("Login", WRONG_PIN) == "||0||36897||"

            # Cancel and Escape answer 5070 and never reach the library: its last code stays.
            for keys in (("Tab", "Tab", "space"), ("1", "2", "Escape")):
                before = agent.body("GetErrorCode")
                assert before != "||0||0||"
                assert login_through_dialog(agent, desktop, pool, *keys) == "||0||5070||", keys
                assert agent.body("GetErrorCode") == before
                assert agent.body("SelectCert", "1") != "||0||0||", "still not logged in"

            # The PIN typed in the dialog logs in.
            assert login_through_dialog(agent, desktop, pool, *USER_PIN, "Return") == "||0||0||"
            assert agent.body("SelectCert", "1") == "||0||0||"
        assert USER_PIN not in agent.stdout() + agent.stderr()
    finally:
        agent.close()


# ---- PKCS#12 token mode through the same methods ---------------------------------------------

def test_pkcs12_token_mode(agent_for):
    agent = agent_for(4)
    assert agent.body("SetTokenType", "1") == "||0||0||"
    assert agent.body("GetCardStatus") == "||0||2||", "no card in PKCS#12 mode"
    # "Login" passes an empty file path: there is no file to open.
    assert agent.body("Login", P12_PASSWORD) == "||0||32868||"
    assert agent.body("GetErrorCode") == "||0||32868||"
    assert agent.body("SelectCert", "1") != "||0||0||"
    assert agent.body("SignPKCS7", TEXT, post=True) == "||0||0||"
    assert agent.body("GetErrorCode") != "||0||0||"
    assert agent.body("Logout") == "||0||0||"


# ---- Bad input: the library's codes, no crash, the next request served -------------------------

def test_out_of_order_and_bad_input(agent_for, token):
    agent = agent_for(2)
    assert agent.body("SetTokenType", "2") == "||0||0||"
    assert agent.body("GetCardStatus") == "||0||0||"
    # Signing before log-in and before any selection.
    assert agent.body("SignPKCS7", TEXT) == "||0||0||"
    assert agent.body("GetErrorCode") != "||0||0||"
    assert agent.body("GetPKCS7Data") == "||0||"
    assert agent.body("GetSelectedCertSubject") == "||0||"
    assert agent.body("IFXSign", ifx_document(300), "SIG1", "s1", post=True) != "||0||0||"
    # Garbage Base64 and a missing parameter.
    assert agent.body("VerifyPKCS7", "@@@ not Base64 @@@") not in ("||0||0||", "")
    assert agent.body("VerifyPKCS7") != "||0||0||"
    assert agent.body("GetErrorMsg") != "||0||||"
    assert agent.body("SelectCert") != "||0||0||"
    assert agent.body("IFXSign") != "||0||0||"
    assert agent.body("GetDLLVersion") == "||0||2.0.0.25||"
    assert agent.proc.poll() is None


def test_token_removed_between_calls(agent_for, token, tmp_path):
    agent = agent_for(2)
    start_session(agent)
    assert agent.body("SelectCert", "1") == "||0||0||"
    assert agent.body("Logout") == "||0||0||"
    # The token goes while the page is between calls.
    tokens = Path(token.root) / "tokens"
    hidden = tmp_path / "tokens"
    tokens.rename(hidden)
    tokens.mkdir()
    try:
        assert agent.body("SetTokenType", "2") == "||0||0||"
        # SoftHSM2 still shows an empty slot; the log-in finds no such token.
        agent.body("GetCardStatus")
        assert agent.body("Login", USER_PIN) != "||0||0||"
        assert agent.body("SelectCert", "1") != "||0||0||"
        assert agent.body("GetDLLVersion") == "||0||2.0.0.25||"
    finally:
        tokens.rmdir()
        hidden.rename(tokens)
    # Back again, the next session works.
    start_session(agent)
    assert agent.body("SelectCert", "1") == "||0||0||"
    assert agent.body("Logout") == "||0||0||"


@pytest.mark.parametrize("variant", [1, 2, 3, 4])
def test_missing_module_and_whose_message(agent_for, token, tmp_path, variant):
    """Without the card maker's module the library's 8001 comes back; variants 2 and 3 give the
    card library's message, 1 and 4 the agent's own."""
    resources = tmp_path / "resources"
    resources.mkdir()
    for entry in os.listdir(token.resources):
        if entry not in ("libHiCOSPKCS11.so", "libQUINMARKPKCS11.so"):
            os.symlink(os.readlink(token.resources / entry), resources / entry)
    agent = agent_for(variant, resources=resources)
    assert agent.body("SetTokenType", "2") == "||0||8001||"
    assert agent.body("GetErrorCode") == "||0||8001||"
    message = text_of(agent.body("GetErrorMsg"))
    if variant in (2, 3):
        assert message == "No %s Pkcs11 driver!" % (resources / "libHiCOSPKCS11.so")
    else:
        assert message == "Undefined "
    assert agent.body("GetCardStatus") == "||0||36864||"
    assert agent.body("Login", USER_PIN) != "||0||0||"
    assert agent.body("SelectCert", "1") != "||0||0||"
    assert agent.proc.poll() is None
