"""The demo bank page (examples/bank-page, started by scripts/demo) in headless Chromium against the
real agent. The browser runs in a fresh home whose trust was set by `brisel3 --install-trust`; no
certificate error is ignored, so every reply below came over a connection the browser trusted."""
import base64
import json
import os
import re
import signal
import subprocess
import time

import pytest

from brisel3_agent import BIN, RESOURCE_DIR, free_port
from chromium_cdp import Chromium

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
REPLY = re.compile(r"^\|\|-?\d+\|\|")


def install_trust(home):
    env = {"HOME": str(home), "PATH": os.environ["PATH"], "LANG": "C.UTF-8"}
    out = subprocess.run([BIN, "--install-trust"], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr


class Demo:
    """scripts/demo in its own process group: the agent, the bank's helper and the page."""

    def __init__(self, home, variant, env=None):
        self.home = home
        self.port = free_port()
        full_env = {
            "HOME": str(home), "PATH": os.environ["PATH"], "LANG": "en_US.UTF-8",
            "XDG_RUNTIME_DIR": str(home), "QT_QPA_PLATFORM": "offscreen",
            "BRISEL3_BIN": BIN, "BRISEL3_PORT": str(self.port), "BRISEL3_DEMO_PORT": str(free_port()),
        }
        if RESOURCE_DIR:
            full_env["BRISEL3_RESOURCE_DIR"] = RESOURCE_DIR
        full_env.update(env or {})
        self.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "demo"), str(variant)], env=full_env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
        self.output = []
        for line in self.proc.stdout:
            self.output.append(line)
            m = re.match(r"bank page: (http://localhost:\d+/)", line)
            if m:
                self.url = m.group(1)
                break
        else:
            raise RuntimeError("scripts/demo did not start: %s" % "".join(self.output))
        self.pfx_dir = home / ".cache" / "brisel3-demo" / "pfx"

    def close(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(15)


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    home = tmp_path_factory.mktemp("home")
    install_trust(home)
    return home


@pytest.fixture(scope="module")
def browser(home, tmp_path_factory):
    with Chromium(home, str(tmp_path_factory.mktemp("profile"))) as browser:
        yield browser


def open_page(browser, demo):
    page = browser.open(demo.url)
    page.eval("bank.ready")
    return page


def set_field(page, field, value):
    page.eval("document.getElementById(%s).value = %s, true" % (json.dumps(field), json.dumps(value)))


def verify_pkcs7(tmp_path, signature_b64, ca, content):
    der = tmp_path / "p7.der"
    der.write_bytes(base64.b64decode(signature_b64))
    out = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", str(der),
                          "-CAfile", str(ca), "-purpose", "any"], capture_output=True, timeout=60)
    assert out.returncode == 0, out.stderr.decode()
    assert out.stdout == content


@pytest.fixture(scope="module")
def signing_page(home, browser):
    """The demo page of variant 1 with the site authenticated and the demo signer opened."""
    demo = Demo(home, 1)
    try:
        page = open_page(browser, demo)
        assert page.eval("document.getElementById('status').textContent").startswith("Agent 4.2.3.25")
        # The gate is closed until the site has answered the agent's challenge.
        assert page.eval("bank.call('SignPkcs7', 'x', '0').then(r => r.text)") == "3001"
        assert page.eval("bank.flows.authenticate()") is True
        set_field(page, "pfx-password", (demo.pfx_dir / "password.txt").read_text())
        assert page.eval("bank.flows.openPfx()") == "0"
        yield page, demo
    finally:
        demo.close()


@pytest.mark.parametrize("size", [10, 4 * 1024, 100 * 1024, 500 * 1024],
                         ids=["10B", "4KB", "100KB", "500KB"])
def test_sign_texts_of_every_size(signing_page, size, tmp_path):
    page, demo = signing_page
    # Letters go unescaped in the body, so the request is about as long as the text.
    text = "轉帳" + "".join(chr(ord("a") + i % 26) for i in range(size - 2))
    set_field(page, "text", text)
    result = page.eval("bank.flows.signPfx()")
    assert result["error"] == "0"
    verify_pkcs7(tmp_path, result["signature"], demo.pfx_dir / "ca.pem", text.encode("utf-16-le"))
    last = page.eval("bank.replies.at(-2)")
    assert last["method"] == "SignPkcs7" and "error" not in last
    assert page.eval("document.querySelectorAll('#log li.fail').length") == 0


def test_card_and_ifx_buttons_show_the_agent_answer(signing_page):
    page, _ = signing_page
    # A PIN is given: an empty one would open the agent's PIN dialog.
    set_field(page, "card-pin", "1234")
    before = page.eval("bank.replies.length")
    for button in ("card-type-set", "card-login", "card-select", "card-sign", "ifx-sign", "error"):
        page.eval("document.getElementById(%s).click(), true" % json.dumps(button))
    expected = ["SetTokenType", "Login", "SelectCert", "SignPKCS7", "GetPKCS7Data", "IFXSign",
                "GetIfxSignData", "GetErrorCode", "GetErrorMsg"]
    deadline = time.monotonic() + 60
    while page.eval("bank.replies.length") < before + len(expected):
        assert time.monotonic() < deadline, page.eval("bank.replies.slice(%d)" % before)
        time.sleep(0.1)
    replies = page.eval("bank.replies.slice(%d)" % before)
    assert sorted(r["method"] for r in replies) == sorted(expected)
    for r in replies:
        assert REPLY.match(r.get("reply", "")), r
    # The log shows each method and its reply, never the PIN.
    log = page.eval("document.getElementById('log').textContent")
    assert "IFXSign (" in log and "1234" not in log


def test_authentication_code_handshake(home, browser):
    demo = Demo(home, 3)
    try:
        page = open_page(browser, demo)
        assert page.eval("bank.call('SelectSigner', '//', '0', '0').then(r => r.text)") == "3001"
        assert page.eval("bank.flows.authenticate()") is True
        assert page.eval("bank.call('GetAuthenState').then(r => r.text)") == "0"
    finally:
        demo.close()


def test_public_page_needs_the_users_permission(home, tmp_path):
    """A page that Chromium takes for a public site reaches the agent (a loopback address) only
    once the user has allowed it; the agent's replies cannot change that."""
    demo = Demo(home, 1)
    page_port = int(re.search(r":(\d+)/$", demo.url).group(1))
    public = "--ip-address-space-overrides=127.0.0.1:%d=public,[::1]:%d=public" % (page_port, page_port)
    try:
        with Chromium(home, str(tmp_path / "profile"), [public]) as browser:
            page = open_page(browser, demo)
            assert "local network" in page.eval("document.getElementById('status').textContent")
            assert "LocalNetworkAccessPermissionDenied" in browser.cors_errors()

            # What the user's "Allow" in the browser's prompt grants.
            browser.grant(demo.url.rstrip("/"), ["loopbackNetwork"])
            page = open_page(browser, demo)
            assert page.eval("document.getElementById('status').textContent").startswith("Agent 4.2.3.25")
            assert page.eval("bank.flows.authenticate()") is True
    finally:
        demo.close()


def test_signer_chosen_in_the_agents_dialog(home, browser, tmp_path):
    """The page asks the agent to choose a signer; the user answers the agent's dialog on the
    desktop (Xvfb, played with xdotool) while the page's request waits."""
    from desktop import Desktop
    desktop = Desktop()
    demo = None
    try:
        demo = Demo(home, 1, env=desktop.env())
        page = open_page(browser, demo)
        assert page.eval("bank.flows.authenticate()") is True
        page.eval("window.pending = bank.flows.selectSigner(), true")

        dialog = desktop.wait_window("^Certificate File Information$")
        time.sleep(0.3)
        desktop.click(dialog, 240, 20)  # Browse
        panel = desktop.wait_window("^Open$")
        time.sleep(0.3)
        desktop.xdotool("windowfocus", "--sync", panel)
        desktop.xdotool("type", "--delay", "20", str(demo.pfx_dir / "signer.pfx"))
        desktop.xdotool("key", "Return")
        desktop.wait_no_window("^Open$")
        desktop.click(dialog, 150, 200)  # the password field
        desktop.xdotool("windowfocus", "--sync", dialog)
        desktop.xdotool("type", "--delay", "20", (demo.pfx_dir / "password.txt").read_text())
        desktop.click(dialog, 70, 247)  # OK
        assert page.eval("window.pending") == "0"

        text = "簽章 " + "x" * 3000
        set_field(page, "text", text)
        result = page.eval("bank.flows.signPfx()")
        assert result["error"] == "0"
        verify_pkcs7(tmp_path, result["signature"], demo.pfx_dir / "ca.pem", text.encode("utf-16-le"))
    finally:
        if demo:
            demo.close()
        desktop.close()
