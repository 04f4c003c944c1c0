"""Makes docs/bank-page.png: the demo bank page in headless Chromium after the site's handshake, a
PFX signer opened and a text signed.
usage: BRISEL3_BIN=build/agent/brisel3 BRISEL3_RESOURCE_DIR=build/lib/brisel3 \
       PYTHONPATH=tests/e2e/lib /usr/bin/python3 tests/e2e/browser/screenshot_bank_page.py OUT.png"""
import pathlib
import sys
import tempfile

from chromium_cdp import Chromium
from test_demo_page import Demo, install_trust, open_page, set_field


def main(out):
    with tempfile.TemporaryDirectory(prefix="brisel3-shot-") as tmp:
        home = pathlib.Path(tmp) / "home"
        home.mkdir()
        install_trust(home)
        demo = Demo(home, 1)
        try:
            with Chromium(home, str(pathlib.Path(tmp) / "profile"), width=1000, height=1500) as browser:
                page = open_page(browser, demo)
                page.eval("bank.flows.authenticate()")
                set_field(page, "pfx-password", (demo.pfx_dir / "password.txt").read_text())
                page.eval("bank.flows.openPfx()")
                page.eval("bank.flows.signPfx()")
                page.eval("bank.flows.subject()")
                page.eval("window.scrollTo(0, 0), true")
                page.screenshot(out)
        finally:
            demo.close()


if __name__ == "__main__":
    main(sys.argv[1])
