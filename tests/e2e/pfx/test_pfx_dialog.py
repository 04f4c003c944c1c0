"""A page selects a PFX signer, exports a file and changes its password through the real dialogs: the
agent runs on a private Xvfb display and xdotool plays the user (Browse, type the file's path in the
file panel, the passwords, OK, Cancel, Escape)."""
import base64
import os
import shutil
import subprocess
import threading
import time

import pytest

from brisel3_agent import Agent
from test_pfx import FIXTURES, PASSWORD, openssl, reply_text


def need(tool):
    if not shutil.which(tool):
        raise RuntimeError("%s is missing: scripts/bootstrap installs it" % tool)


@pytest.fixture(scope="module")
def display():
    need("Xvfb")
    need("xdotool")
    number = 120
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
        number += 1
    server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists("/tmp/.X11-unix/X%d" % number):
        assert time.monotonic() < deadline, "Xvfb did not start"
        time.sleep(0.05)
    yield ":%d" % number
    server.terminate()
    server.wait()


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={"DISPLAY": display, "PATH": os.environ["PATH"]},
                          capture_output=True, check=True, timeout=20).stdout.decode().split()


def window(display, title):
    """The visible window with this title, once it is there and has had time to take input."""
    win = xdotool(display, "search", "--sync", "--onlyvisible", "--name", "^%s$" % title)[-1]
    time.sleep(0.3)
    return win


def wait_gone(display, title, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env={"DISPLAY": display, "PATH": os.environ["PATH"]}, capture_output=True)
        if found.returncode != 0:
            time.sleep(0.2)
            return
        time.sleep(0.05)
    raise AssertionError("window %r stayed open" % title)


def click(display, win, x, y):
    xdotool(display, "mousemove", "--window", win, str(x), str(y), "click", "1")


def type_into(display, win, text):
    xdotool(display, "windowfocus", "--sync", win)
    xdotool(display, "type", "--delay", "20", text)


def test_select_signer_through_the_dialog(display, tmp_path):
    with Agent(variant=4, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": display, "LANG": "en_US.UTF-8"}) as agent:
        answer = {}
        request = threading.Thread(target=lambda: answer.setdefault(
            "body", agent.body("SelectSigner", "//S_CN=WANG,I_O=ACME//", "4", "0")))
        request.start()

        dialog = window(display, "Certificate File Information")
        click(display, dialog, 240, 20)  # Browse
        panel = window(display, "Open")
        type_into(display, panel, os.path.join(FIXTURES, "signer-legacy.pfx"))
        xdotool(display, "key", "Return")  # to the focused panel (a completer popup may come and go)
        wait_gone(display, "Open")

        click(display, dialog, 150, 200)  # the password field
        type_into(display, dialog, PASSWORD)
        click(display, dialog, 70, 247)  # OK
        request.join(30)
        assert answer.get("body") == "||0||"

        assert agent.body("GetErrorCode") == "||0||0||"
        assert reply_text(agent.body("GetSignerPfxFilePath")) == FIXTURES + "/"
        assert reply_text(agent.body("GetSignerPfxFileName")) == "signer-legacy.pfx"
        pkcs7 = base64.b64decode(reply_text(agent.body("SignPkcs7", "簽章", "0")))
        (tmp_path / "p7.der").write_bytes(pkcs7)
        assert openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", str(tmp_path / "p7.der"),
                       "-CAfile", os.path.join(FIXTURES, "ca.pem"), "-purpose", "any") == "簽章".encode("utf-16-le")


def test_cancel_in_the_dialog_answers_5070(display):
    with Agent(variant=4, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": display, "LANG": "en_US.UTF-8"}) as agent:
        answer = {}
        request = threading.Thread(target=lambda: answer.setdefault(
            "body", agent.body("QueryPfxInfo", FIXTURES, "signer.pfx", "", "0", "0")))
        request.start()
        dialog = window(display, "Certificate File Information")
        click(display, dialog, 230, 247)  # Cancel
        request.join(30)
        assert answer.get("body") == "||0||"
        assert agent.body("GetErrorCode") == "||0||5070||"
        assert agent.body("GetErrorMsg") == '||0||User presses the "Cancel" button||'


def agent_on(display):
    return Agent(variant=4, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": display, "LANG": "en_US.UTF-8"})


def in_background(call):
    """Runs the request on a thread (the dialog holds it); join() then gives its reply body."""
    answer = {}
    thread = threading.Thread(target=lambda: answer.setdefault("body", call()))
    thread.start()

    def join():
        thread.join(30)
        return answer.get("body")
    return join


def test_export_through_the_selection_dialog(display, tmp_path):
    with agent_on(display) as agent:
        reply = in_background(lambda: agent.body("ExportMobileFromPfx", FIXTURES, "signer-legacy.pfx", "", "0", "0"))
        dialog = window(display, "Certificate File Information")
        click(display, dialog, 150, 200)  # the password field
        type_into(display, dialog, PASSWORD)
        click(display, dialog, 70, 247)  # OK
        pem = reply_text(reply())
        assert agent.body("GetErrorCode") == "||0||0||"
        assert reply_text(agent.body("GetExportedPfxFilePath")) == FIXTURES + "/"
        assert reply_text(agent.body("GetExportedPfxFileName")) == "signer-legacy.pfx"
        # openssl reads the export back with the file's password: the key belongs to the certificate.
        (tmp_path / "export.pem").write_text(pem)
        key_pub = openssl("pkey", "-in", str(tmp_path / "export.pem"), "-passin", "pass:" + PASSWORD, "-pubout")
        assert key_pub == openssl("x509", "-in", os.path.join(FIXTURES, "signer.pem"), "-noout", "-pubkey")
        assert pem.count("BEGIN CERTIFICATE") == 2


# The password-change dialog (300 x 400): field centres and buttons in window coordinates.
OLD_FIELD, NEW_FIELD, CONFIRM_FIELD = (150, 190), (150, 260), (150, 330)
CHANGE_OK, CHANGE_CANCEL = (70, 377), (230, 377)


@pytest.mark.parametrize("confirmation, end, code", [
    pytest.param("new-Pass77", "ok", 0, id="OK"),
    pytest.param("other-Pass77", "ok", 5209, id="confirmation differs"),
    pytest.param("new-Pass77", "escape", 5070, id="Escape"),
    pytest.param("new-Pass77", "cancel", 5070, id="Cancel"),
])
def test_change_through_the_dialog(display, tmp_path, confirmation, end, code):
    path = tmp_path / "signer.pfx"
    shutil.copyfile(os.path.join(FIXTURES, "signer-3des.pfx"), path)
    before = path.read_bytes()
    with agent_on(display) as agent:
        reply = in_background(lambda: agent.body("ChangePfxPasswd", str(tmp_path), "signer.pfx", "", "", "0"))
        dialog = window(display, "Change PFX File Password")
        for field, text in [(OLD_FIELD, PASSWORD), (NEW_FIELD, "new-Pass77"), (CONFIRM_FIELD, confirmation)]:
            click(display, dialog, *field)
            type_into(display, dialog, text)
        if end == "escape":
            xdotool(display, "windowfocus", "--sync", dialog)
            xdotool(display, "key", "Escape")
        else:
            click(display, dialog, *(CHANGE_OK if end == "ok" else CHANGE_CANCEL))
        assert reply() == "||0||"
        assert agent.body("GetErrorCode") == "||0||%d||" % code
    if code == 0:
        assert subprocess.run(["openssl", "pkcs12", "-in", str(path), "-passin", "pass:new-Pass77", "-noout"]).returncode == 0
    else:
        assert path.read_bytes() == before


def test_a_fifo_named_by_the_page_answers_1101_and_the_agent_goes_on(display, tmp_path):
    """A FIFO never gets a writer: the agent must not wait on it (before, it held every request)."""
    os.mkfifo(tmp_path / "fifo.pfx")
    with agent_on(display) as agent:
        # Named with a password: unreadable, so the user is asked, starting from the default pattern.
        reply = in_background(lambda: agent.body("QueryPfxInfo", str(tmp_path), "fifo.pfx", PASSWORD, "0", "0"))
        dialog = window(display, "Certificate File Information")
        click(display, dialog, 230, 247)  # Cancel
        assert reply() == "||0||"
        assert agent.body("GetErrorCode") == "||0||5070||"
        # Named without a password: the dialog shows the FIFO's path; OK reads it and fails at once.
        reply = in_background(lambda: agent.body("QueryPfxInfo", str(tmp_path), "fifo.pfx", "", "0", "0"))
        dialog = window(display, "Certificate File Information")
        click(display, dialog, 150, 200)
        type_into(display, dialog, PASSWORD)
        click(display, dialog, 70, 247)  # OK
        assert reply() == "||0||"
        assert agent.body("GetErrorCode") == "||0||1101||"
        assert agent.body("GetDLLVersion").startswith("||0||")
