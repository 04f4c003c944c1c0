#!/usr/bin/python3
"""The demo bank's server side: serves the demo page and answers the agent's site-authentication
handshake for it, with the secrets the agent is configured with (agent.conf, section [site_auth],
or the project's documented defaults). The secrets stay in this process: nothing prints them.

usage: bank_helper.py --port PORT --agent-port PORT --variant N [--pfx FILE]
"""
import argparse
import configparser
import http.server
import json
import os
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "lib"))
from bank_site import BankSite  # noqa: E402  (the bank side the agent's own tests use)

# The project's defaults: the agent uses these for every key its agent.conf does not set.
DEFAULTS = {
    "challenge_key": "5B7D977-A577CEE-814C2AE",
    "a_part": "ADA6F367F31AB132DEFF6163716F77D92CFF51A29815723C2361BD42",
    "b_part": "EEB1B6303A506E6BFA3A27FEED4103D59C17B595AF524BFEC50A0E00",
    "c_part": "DC1B6C1E",
    "response_marker": "|BRISEL3-SITE-AUTHEN-OK|",
}


def config_dir():
    if os.environ.get("BRISEL3_CONFIG_DIR"):
        return os.environ["BRISEL3_CONFIG_DIR"]
    if os.environ.get("XDG_CONFIG_HOME"):
        return os.path.join(os.environ["XDG_CONFIG_HOME"], "brisel3")
    return os.path.join(os.path.expanduser("~"), ".config", "brisel3")


def load_site():
    values = dict(DEFAULTS)
    conf = configparser.ConfigParser(interpolation=None, comment_prefixes=("#", ";"), strict=False)
    conf.optionxform = str
    conf.read(os.path.join(config_dir(), "agent.conf"), encoding="utf-8")
    if conf.has_section("site_auth"):
        values.update({k: v for k, v in conf.items("site_auth") if k in DEFAULTS})
    return BankSite.from_parts(values["challenge_key"], values["a_part"], values["b_part"],
                               values["c_part"], values["response_marker"])


class Handler(http.server.SimpleHTTPRequestHandler):
    site = None
    agent_port = 0
    variant = 0
    pfx = ("", "")

    def __init__(self, *args, **kw):
        super().__init__(*args, directory=HERE, **kw)

    def log_message(self, *args):
        pass  # the demo keeps quiet; requests may carry codes derived from the secrets

    def reply(self, status, text, kind="text/plain"):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind + "; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if urllib.parse.urlsplit(self.path).path == "/site/config":
            return self.reply(200, json.dumps({"agentPort": self.agent_port, "variant": self.variant,
                                               "pfxFolder": self.pfx[0], "pfxFile": self.pfx[1]}),
                              "application/json")
        if not self.path.startswith("/site/") and not self.path.endswith(".py"):
            return super().do_GET()
        self.reply(404, "not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 64 * 1024:
            return self.reply(413, "too large")
        text = self.rfile.read(length).decode("utf-8", "replace").strip()
        # The refusals name what failed and nothing more: what the checks saw is derived from the
        # secrets and stays here.
        if self.path == "/site/challenge":
            # Variants 1 and 2: the answer to the agent's "GetServerAuth" challenge.
            try:
                return self.reply(200, self.site.answer_challenge(text))
            except (AssertionError, ValueError):
                return self.reply(400, "the site refuses: this challenge is not from the agent")
        if self.path == "/site/code":
            # Variant 3: the agent's authentication code must name this site's own host.
            host = urllib.parse.urlsplit("//" + (self.headers.get("Host") or "")).hostname or ""
            try:
                return self.reply(200, self.site.answer_code(text, host))
            except (AssertionError, ValueError, UnicodeDecodeError):
                return self.reply(400, "the site refuses: this code is not from the agent or names "
                                       "another host than " + host)
        self.reply(404, "not found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--agent-port", type=int, required=True)
    parser.add_argument("--variant", type=int, required=True)
    parser.add_argument("--pfx", default="", help="a PKCS#12 file the page offers to open")
    args = parser.parse_args()
    Handler.site = load_site()
    Handler.agent_port = args.agent_port
    Handler.variant = args.variant
    if args.pfx:
        Handler.pfx = (os.path.dirname(os.path.abspath(args.pfx)), os.path.basename(args.pfx))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("bank page: http://localhost:%d/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
