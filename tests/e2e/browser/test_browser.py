"""A page in Chromium calls the agent with fetch(), as the bank's pages do."""
import functools
import http.server
import os
import shutil
import subprocess
import threading

import pytest

from brisel3_agent import Agent, free_port

CHROMIUM = shutil.which("chromium")


@pytest.fixture
def page_server():
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=os.path.dirname(__file__))
    handler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1]
    server.shutdown()


def test_page_reads_replies_through_cors(tmp_path, page_server):
    assert CHROMIUM, "chromium is not installed (scripts/bootstrap installs it)"
    assert shutil.which("certutil"), "certutil is not installed (libnss3-tools)"
    with Agent(variant=4) as agent:
        # The browser trusts the agent's own certificate, as a user's import of it does.
        home = tmp_path / "home"
        nssdb = home / ".pki" / "nssdb"
        nssdb.mkdir(parents=True)
        subprocess.run(["certutil", "-d", "sql:%s" % nssdb, "-N", "--empty-password"], check=True)
        subprocess.run(["certutil", "-d", "sql:%s" % nssdb, "-A", "-n", "brisel3", "-t", "P,,", "-i",
                        os.path.join(agent.config_dir, "cert.pem")], check=True)
        url = "http://localhost:%d/page.html?port=%d" % (page_server, agent.port)
        dom = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=%s" % (tmp_path / "profile"), "--virtual-time-budget=15000", "--dump-dom", url],
            env=dict(os.environ, HOME=str(home)), capture_output=True, timeout=120).stdout.decode()
    assert "<title>done</title>" in dom, dom
    assert "GET 200 ||0||4.2.3.25||" in dom
    assert "POST 200 ||0||0||" in dom
    assert "MSG ||0||成功||" in dom
