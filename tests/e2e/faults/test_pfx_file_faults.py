"""A PKCS#12 file deleted, replaced or emptied between QueryPfxInfo and the signature: the agent
signs with the key it loaded (a signature the loaded certificate verifies) or answers a clear error
code, stays alive, and serves the next request."""
import base64
import os
import shutil
import subprocess

import pytest

from brisel3_agent import Agent

FIXTURES = os.environ.get("BRISEL3_PFX_FIXTURES", "")
PASSWORD = "pfx-Secret1"
TEXT = "轉帳 NT$1,000 給 王小明 (ACME) " * 200  # several KB, as pages post them


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, check=True).stdout


def reply_text(body):
    assert body.startswith("||0||"), body
    rest = body[len("||0||"):]
    return rest[:-2] if rest else ""


def delete(path):
    os.remove(path)


def replace_with(name):
    def change(path):
        tmp = path + ".new"
        shutil.copy(os.path.join(FIXTURES, name), tmp)
        os.replace(tmp, path)  # a new file under the same name, as a save does
    return change


def overwrite_with(name):
    def change(path):
        with open(os.path.join(FIXTURES, name), "rb") as src, open(path, "r+b") as dst:
            dst.truncate(0)
            dst.write(src.read())  # the same file rewritten in place
    return change


def empty(path):
    open(path, "wb").close()


CHANGES = {
    "deleted": delete,
    "replaced_by_text": replace_with("notpfx.pfx"),
    "replaced_by_keyless": replace_with("keyless.pfx"),
    "rewritten_as_legacy": overwrite_with("signer-legacy.pfx"),
    "emptied": empty,
}


@pytest.fixture(scope="module")
def agent():
    assert os.path.isdir(FIXTURES), "run through ctest: BRISEL3_PFX_FIXTURES names no folder"
    with Agent(variant=4) as a:  # variant 4: no gate
        yield a


@pytest.fixture(scope="module")
def signer_key(tmp_path_factory):
    pub = tmp_path_factory.mktemp("signer") / "pub.pem"
    pub.write_bytes(openssl("x509", "-in", os.path.join(FIXTURES, "signer.pem"), "-noout", "-pubkey"))
    return str(pub)


def check_pkcs7(agent, tmp_path):
    body = agent.body("SignPkcs7", TEXT, "0", post=True)
    code = int(reply_text(agent.body("GetErrorCode")))
    if code != 0:
        assert body == "||0||", body
        return code
    der = tmp_path / "p7.der"
    der.write_bytes(base64.b64decode(reply_text(body)))
    content = openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", str(der),
                      "-CAfile", os.path.join(FIXTURES, "ca.pem"), "-purpose", "any")
    assert content == TEXT.encode("utf-16-le")
    return 0


def check_pkcs1(agent, tmp_path, signer_key):
    body = agent.body("SignPkcs1", TEXT, "0", post=True)
    code = int(reply_text(agent.body("GetErrorCode")))
    if code != 0:
        assert body == "||0||", body
        return code
    (tmp_path / "data.bin").write_bytes(TEXT.encode("utf-16-le"))
    (tmp_path / "sig.bin").write_bytes(base64.b64decode(reply_text(body)))
    assert b"Verified OK" in openssl("dgst", "-sha256", "-verify", signer_key, "-signature",
                                     str(tmp_path / "sig.bin"), str(tmp_path / "data.bin"))
    return 0


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_file_changed_after_query(agent, tmp_path, signer_key, change):
    folder = tmp_path / "certs"
    folder.mkdir()
    shutil.copy(os.path.join(FIXTURES, "signer.pfx"), folder / "signer.pfx")
    assert agent.body("QueryPfxInfo", str(folder), "signer.pfx", PASSWORD, "0", "0") == "||0||"
    assert reply_text(agent.body("GetErrorCode")) == "0"

    change(str(folder / "signer.pfx"))

    check_pkcs7(agent, tmp_path)
    check_pkcs1(agent, tmp_path, signer_key)
    # Alive, and the next request is served.
    assert agent.proc.poll() is None, agent.stderr()
    assert agent.body("GetDLLVersion").startswith("||0||")

