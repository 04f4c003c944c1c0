"""PFX file management end to end: the real agent over HTTPS changes a copy's password in place,
makes certificate requests and answers the rows that do nothing; openssl judges every file and
request. Needs no display: the dialog forms are tested in tests/unit/pfx_dialogs and
test_pfx_manage_dialog.py."""
import base64
import contextlib
import os
import random
import shutil
import signal
import stat
import subprocess
import threading
import time

import pytest

from brisel3_agent import Agent
from test_pfx import FIXTURES, PASSWORD, openssl, reply_text

NEW = "nEw-Pass 2!密碼"


@pytest.fixture(scope="module")
def agent():
    with Agent(variant=4) as a:
        yield a


def error_code(agent):
    return int(reply_text(agent.body("GetErrorCode")))


def opens(path, password, legacy=False):
    """Whether openssl opens the PKCS#12 file with the password (without -legacy: today's algorithms)."""
    args = ["openssl", "pkcs12", "-in", str(path), "-passin", "pass:" + password, "-noout"]
    return subprocess.run(args + (["-legacy"] if legacy else []), capture_output=True).returncode == 0


def change(agent, folder, name, old, new, post=True):
    assert agent.body("ChangePfxPasswd", str(folder), name, old, new, "0", post=post) == "||0||"
    return error_code(agent)


def copy_fixture(tmp_path, name, mode=0o640):
    path = tmp_path / name
    shutil.copyfile(os.path.join(FIXTURES, name), path)
    os.chmod(path, mode)
    return path


@contextlib.contextmanager
def tmpfs(where, size="64k"):
    """A small file system of its own at `where` (root only)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root; this run is not root")
    where.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", str(where)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here (%s)" % mounted.stderr.strip())
    try:
        yield where
    finally:
        subprocess.run(["umount", "-l", str(where)], check=True)


@pytest.mark.parametrize("name", ["signer.pfx", "signer-legacy.pfx", "signer-rc2.p12"])
def test_direct_change_reencodes_in_todays_algorithms(agent, tmp_path, name):
    path = copy_fixture(tmp_path, name)
    assert change(agent, tmp_path, name, PASSWORD, NEW) == 0

    assert opens(path, NEW)  # no -legacy: AES and PBKDF2 whatever the file used before
    assert not opens(path, PASSWORD, legacy=True)
    info = subprocess.run(["openssl", "pkcs12", "-in", str(path), "-passin", "pass:" + NEW, "-info", "-noout"],
                          capture_output=True, text=True, check=True).stderr
    assert "MAC: sha256" in info, info
    assert "PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256" in info, info
    assert "RC2" not in info and "3DES" not in info, info
    # Key, certificate and the chain are all there, and the key still belongs to the certificate.
    certs = openssl("pkcs12", "-in", str(path), "-passin", "pass:" + NEW, "-nokeys").decode()
    assert certs.count("BEGIN CERTIFICATE") == 2
    key = openssl("pkcs12", "-in", str(path), "-passin", "pass:" + NEW, "-nocerts", "-nodes")
    signer = os.path.join(FIXTURES, "signer.pem")
    assert (openssl("pkey", "-pubout", data=key)
            == openssl("x509", "-in", signer, "-noout", "-pubkey"))
    # Same name, same permissions, no temporary file left beside it.
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == [name]
    # And the agent signs with it under the new password.
    assert agent.body("QueryPfxInfo", str(tmp_path), name, NEW, "0", "0") == "||0||"
    assert error_code(agent) == 0


def test_change_through_a_link_replaces_the_file_it_names(agent, tmp_path):
    target = copy_fixture(tmp_path, "signer.pfx")
    (tmp_path / "link.pfx").symlink_to(target)
    assert change(agent, tmp_path, "link.pfx", PASSWORD, NEW) == 0
    assert (tmp_path / "link.pfx").is_symlink()
    assert opens(target, NEW)


@pytest.mark.parametrize("setup, code", [
    pytest.param("wrong", 5208, id="wrong old password"),
    pytest.param("notpfx", 5207, id="not a PKCS#12 file"),
    pytest.param("keyless", 5204, id="no key in the file"),
])
def test_failed_change_leaves_the_file_byte_identical(agent, tmp_path, setup, code):
    name = {"wrong": "signer.pfx", "notpfx": "notpfx.pfx", "keyless": "keyless.pfx"}[setup]
    path = copy_fixture(tmp_path, name)
    before = path.read_bytes()
    assert change(agent, tmp_path, name, "wrong-one" if setup == "wrong" else PASSWORD, NEW) == code
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == [name]


def test_unreadable_files_answer_1102_at_once(agent, tmp_path):
    os.mkfifo(tmp_path / "fifo.pfx")
    (tmp_path / "folder.pfx").mkdir()
    for name in ["missing.pfx", "fifo.pfx", "folder.pfx"]:
        started = time.monotonic()
        assert change(agent, tmp_path, name, PASSWORD, NEW) == 1102, name
        assert time.monotonic() - started < 10, name
    # The agent goes on serving.
    assert agent.body("GetDLLVersion").startswith("||0||")


def test_read_only_folder_reports_the_failed_write(agent, tmp_path):
    if os.geteuid() == 0:
        # Root writes into any folder: a file system mounted read-only stands in for it.
        with tmpfs(tmp_path / "ro") as folder:
            path = copy_fixture(folder, "signer.pfx")
            subprocess.run(["mount", "-o", "remount,ro", str(folder)], check=True)
            before = path.read_bytes()
            assert change(agent, folder, "signer.pfx", PASSWORD, NEW) == 1103
            assert path.read_bytes() == before and opens(path, PASSWORD)
        return
    path = copy_fixture(tmp_path, "signer.pfx")
    os.chmod(tmp_path, 0o555)
    try:
        before = path.read_bytes()
        assert change(agent, tmp_path, "signer.pfx", PASSWORD, NEW) == 1103
        assert path.read_bytes() == before
    finally:
        os.chmod(tmp_path, 0o755)


def test_full_disk_reports_the_failed_write(agent, tmp_path):
    with tmpfs(tmp_path / "small", size="64k") as folder:
        path = copy_fixture(folder, "signer.pfx")
        before = path.read_bytes()
        # Fill what is left, so the new file cannot be written.
        fd = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
        with contextlib.suppress(OSError):
            while True:
                os.write(fd, b"\0" * 512)
        os.close(fd)
        assert change(agent, folder, "signer.pfx", PASSWORD, NEW) == 1103
        assert path.read_bytes() == before and opens(path, PASSWORD)
        assert sorted(os.listdir(folder)) == ["filler", "signer.pfx"]


def test_preset_range_and_the_rows_that_do_nothing(agent, tmp_path):
    assert agent.body("PresetPasswdLengthRange", "12", "6") == "||0||"
    assert error_code(agent) == 0
    assert agent.body("PresetPasswdLengthRange", "1", "16") == "||0||"

    # A failure first, so that "changes no state" covers the error code.
    assert agent.body("QueryPfxInfo", FIXTURES, "signer.pfx", "wrong", "0", "0") == "||0||"
    assert error_code(agent) == 5208
    for name in ["GetImportedPfxFilePath", "GetImportedPfxFileName", "CreatePKCS10Pair", "GetCsrForSign",
                 "GetCsrForEncrypt", "AcceptPKCS7", "ImportPfxToIE", "SetDefaultPfxFileName",
                 "ChangePfxPasswdEx", "ExportMobileFromIE", "ExportPfxFromIE", "DeleteIECert",
                 "GetIECertFinger", "GetIECertNotAfter", "GetIECertNotBefore", "GetIECertSubject",
                 "GetIECertIssuer", "GetIECertCommonName", "GetIECertSerial", "GetIECertCount"]:
        assert agent.body(name, "x", "1") == "||0||", name
        assert error_code(agent) == 5208, name
    # Before any export the names are empty; everything given to the export does nothing.
    assert agent.body("GetExportedPfxFilePath") == "||0||"
    assert agent.body("ExportMobileFromPfx", FIXTURES, "signer.pfx", PASSWORD, "0", "0") == "||0||"
    assert error_code(agent) == 0
    assert agent.body("GetExportedPfxFileName") == "||0||"


def test_gate_refuses_the_change_but_answers_the_exported_names():
    with Agent(variant=1) as a:
        assert a.body("ChangePfxPasswd", FIXTURES, "signer.pfx", PASSWORD, NEW, "0") == "||0||3001||"
        assert a.body("CreatePKCS10", "/CN=x", "2048", "0") == "||0||3001||"
        assert a.body("PresetPasswdLengthRange", "6", "12") == "||0||3001||"
        assert a.body("GetExportedPfxFileName") == "||0||"
        assert a.body("GetImportedPfxFilePath") == "||0||"


SUBJECT = "/C=TW/O=中華測試銀行/OU=Retail/CN=WANG XIAO MING"


@pytest.mark.parametrize("subject, bits, shown", [
    pytest.param(SUBJECT, "2048", "C=TW, O=中華測試銀行, OU=Retail, CN=WANG XIAO MING", id="Chinese subject 2048"),
    pytest.param("/CN=A\\x2FB/emailAddress=wang@example.com", "3072", "CN=A/B, emailAddress=wang@example.com",
                 id="escaped slash 3072"),
])
def test_create_pkcs10_is_a_request_openssl_verifies(agent, tmp_path, subject, bits, shown):
    text = reply_text(agent.body("CreatePKCS10", subject, bits, "0", post=True))
    assert error_code(agent) == 0
    der = tmp_path / "req.der"
    der.write_bytes(base64.b64decode(text, validate=True))
    out = subprocess.run(["openssl", "req", "-verify", "-inform", "DER", "-in", str(der), "-noout", "-text",
                          "-nameopt", "utf8,sep_comma_plus_space"], capture_output=True, text=True)
    assert out.returncode == 0 and "verify OK" in (out.stdout + out.stderr), out
    assert "Subject: " + shown in out.stdout
    assert "Public-Key: (%s bit)" % bits in out.stdout
    assert "sha256WithRSAEncryption" in out.stdout


@pytest.mark.parametrize("subject, bits, code", [
    pytest.param(SUBJECT, "1024", 5005, id="1024 bits"),
    pytest.param(SUBJECT, "0", 5005, id="no size"),
    pytest.param(SUBJECT, "abc", 5005, id="size not a number"),
    pytest.param("", "2048", 5014, id="empty subject"),
    pytest.param("CN=WANG", "2048", 5014, id="no leading slash"),
    pytest.param("/CN=", "2048", 5014, id="empty value"),
    pytest.param("/NOSUCHKEY=1", "2048", 5014, id="unknown key"),
    pytest.param("/CN=" + "x" * 65, "2048", 5014, id="common name too long"),
    pytest.param("/CN=a\\xZZ", "2048", 5014, id="broken escape"),
    pytest.param("/CN=a\\xC3", "2048", 5014, id="broken UTF-8"),
    pytest.param("/CN=a\\x0A", "2048", 5014, id="control character"),
])
def test_create_pkcs10_refuses_bad_texts_and_sizes(agent, subject, bits, code):
    assert agent.body("CreatePKCS10", subject, bits, "0") == "||0||"
    assert error_code(agent) == code


def test_killed_during_changes_the_file_opens_with_the_old_or_the_new_password(tmp_path):
    """kill -9 at random moments while the agent changes a copy's password, 100 times."""
    path = copy_fixture(tmp_path, "signer-legacy.pfx")
    passwords = [PASSWORD, "second-Pass2"]
    current = 0
    rng = random.Random(1234)
    killed_mid_change = 0
    a = Agent(variant=4)
    try:
        # One whole change first: the kills then fall anywhere within one and a half of its length.
        a.start()
        started = time.monotonic()
        assert change(a, tmp_path, path.name, passwords[0], passwords[1]) == 0
        span = max(1.5 * (time.monotonic() - started), 0.05)
        a.stop()
        current = 1
        for i in range(100):
            a.start()
            old, new = passwords[current], passwords[1 - current]
            request = threading.Thread(target=_quiet_change, args=(a, tmp_path, path.name, old, new), daemon=True)
            request.start()
            time.sleep(rng.uniform(0, span))
            a.proc.send_signal(signal.SIGKILL)
            a.proc.wait()
            request.join(10)
            a.stop()
            if opens(path, new):
                current = 1 - current
            else:
                killed_mid_change += 1
                assert opens(path, old, legacy=True), "attempt %d: the file opens with neither password" % i
        # Leftover temporary files of killed changes are the only other entries.
        assert all(n == path.name or n.startswith("." + path.name + ".") for n in os.listdir(tmp_path))
    finally:
        a.close()
    # Both outcomes happened, so the kills did land inside the changes.
    assert 0 < killed_mid_change < 100


def _quiet_change(agent, folder, name, old, new):
    try:
        agent.body("ChangePfxPasswd", str(folder), name, old, new, "0")
    except Exception:  # the agent was killed under the request
        pass
