"""A bank page in Chromium opens the agent's gate with the help of its own site: the browser sets the
"Referer:" and "Origin:" headers itself, as it does for a real page."""
import http.server
import os
import threading

import pytest

from brisel3_agent import Agent, free_port
from bank_site import BankSite
from chromium_page import dump_dom

HERE = os.path.dirname(os.path.abspath(__file__))


class SiteHandler(http.server.BaseHTTPRequestHandler):
    site = None
    hosts = []

    def log_message(self, *args):
        pass

    def reply(self, body: bytes, content_type="text/plain"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(os.path.join(HERE, "bank_page.html"), "rb") as f:
            self.reply(f.read(), "text/html; charset=utf-8")

    def do_POST(self):
        text = self.rfile.read(int(self.headers["Content-Length"])).decode()
        if self.path == "/answer-challenge":
            self.reply(self.site.answer_challenge(text).encode())
        elif self.path == "/answer-code":
            _, host = self.site.read_code(text)
            self.hosts.append(host)
            self.reply(self.site.answer_code(text, "localhost").encode())
        else:
            self.send_error(404)


@pytest.fixture
def bank_site():
    handler = type("Handler", (SiteHandler,), {"site": BankSite(), "hosts": []})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1], handler
    server.shutdown()


@pytest.mark.parametrize("variant,step", [(1, "VERIFY ||0||0||"), (3, "CHECK ||0||0||")])
def test_bank_page_opens_the_gate(tmp_path, bank_site, variant, step):
    site_port, handler = bank_site
    agent = Agent(variant=variant)
    os.makedirs(agent.config_dir, mode=0o700)
    with open(os.path.join(agent.config_dir, "agent.conf"), "w") as f:
        f.write(handler.site.agent_conf())
    with agent:
        url = "http://localhost:%d/bank.html?port=%d&variant=%d" % (site_port, agent.port, variant)
        dom = dump_dom(url, agent, tmp_path)
    assert "<title>done</title>" in dom, dom
    assert "BEFORE ||0||3001||" in dom, dom
    assert step in dom, dom
    assert "AFTER ||0||</pre>" in dom, dom
    if variant == 3:
        assert handler.hosts == ["localhost"]
