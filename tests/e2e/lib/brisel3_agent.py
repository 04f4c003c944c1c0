"""Starts the real agent binary and talks to it over TLS, as a page's browser would.

Shared by the end-to-end tests of every area: `Agent` runs one agent process on a free port with its
own config folder, and `Agent.call` sends one request and returns the raw reply bytes.
"""
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.parse

BIN = os.environ.get("BRISEL3_BIN", "")
RESOURCE_DIR = os.environ.get("BRISEL3_RESOURCE_DIR", "")
# When set, every agent's stdout and stderr are kept there after it stops (scripts/check-secrets
# scans them); otherwise they go with the agent's temporary folder.
LOG_DIR = os.environ.get("BRISEL3_TEST_LOG_DIR", "")
# A sanitizer build's agent gets the run's sanitizer settings.
PASSED_ON = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")

HEAD = (b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: * \r\n"
        b"Access-Control-AlloW-Methods: POST, GET, OPTIONS\r\nContent-Length: ")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def reply_for(body: bytes) -> bytes:
    """The exact reply the agent must send for a body."""
    return HEAD + str(len(body)).encode() + b"\r\nContent-Type: text/plain\r\n\r\n" + body


def client_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class Agent:
    def __init__(self, variant=1, port=None, env=None, config_dir=None, args=None):
        if not BIN or not os.path.exists(BIN):
            raise RuntimeError("BRISEL3_BIN does not name the built agent: %r" % BIN)
        self.port = port or free_port()
        self.variant = variant
        self._tmp = tempfile.TemporaryDirectory(prefix="brisel3-e2e-")
        self.config_dir = config_dir or os.path.join(self._tmp.name, "config")
        self.stdout_path = os.path.join(self._tmp.name, "stdout")
        self.stderr_path = os.path.join(self._tmp.name, "stderr")
        full_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self._tmp.name,
            "QT_QPA_PLATFORM": "offscreen",
            "XDG_RUNTIME_DIR": self._tmp.name,
            "BRISEL3_CONFIG_DIR": self.config_dir,
            "LANG": "en_US.UTF-8",
        }
        if RESOURCE_DIR:
            full_env["BRISEL3_RESOURCE_DIR"] = RESOURCE_DIR
        full_env.update({k: os.environ[k] for k in PASSED_ON if k in os.environ})
        full_env.update(env or {})
        self.env = full_env
        self.args = args if args is not None else [str(self.port), str(variant)]
        self.proc = None

    def start(self, wait=True):
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([BIN] + self.args, env=self.env, stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL)
        if wait:
            self.wait_listening(self.port)
        return self

    def wait_listening(self, port, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("agent exited with %s: %s" % (self.proc.returncode, self.stderr()))
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("agent did not listen on %d: %s" % (port, self.stderr()))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if f:
                f.close()

    def close(self):
        self.stop()
        if LOG_DIR and os.path.exists(self.stdout_path):
            os.makedirs(LOG_DIR, exist_ok=True)
            keep = tempfile.mkdtemp(prefix="agent-", dir=LOG_DIR)
            for path in (self.stdout_path, self.stderr_path):
                if os.path.exists(path):
                    shutil.copy(path, keep)
        self._tmp.cleanup()

    def __enter__(self):
        # `with Agent(...)` starts it; `with agent.start()` must not start a second one.
        return self if self.proc else self.start()

    def __exit__(self, *exc):
        self.close()

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def connect(self, port=None, timeout=10):
        raw = socket.create_connection(("127.0.0.1", port or self.port), timeout=timeout)
        return client_context().wrap_socket(raw, server_hostname="localhost")

    def send_raw(self, data: bytes, port=None, timeout=10) -> bytes:
        """Sends `data` as one TLS write and reads until the agent closes."""
        with self.connect(port, timeout) as s:
            s.sendall(data)
            return read_all(s)

    def call(self, method, *params, post=False, headers=()) -> bytes:
        """One request as pages send it: GET with the query, or POST with the text body."""
        # A name alone in a request line would run on to " HTTP/1.1": pages end it with "&".
        query = "ExecMethod=" + method + ("" if params else "&") + "".join(
            "&P%d=%s" % (i + 1, urllib.parse.quote(p, safe="")) for i, p in enumerate(params))
        extra = "".join(h + "\r\n" for h in headers)
        if post:
            body = query.encode()
            req = ("POST / HTTP/1.1\r\nHost: localhost:%d\r\n%sContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                   % (self.port, extra, len(body))).encode() + body
        else:
            req = ("GET /?%s HTTP/1.1\r\nHost: localhost:%d\r\n%s\r\n" % (query, self.port, extra)).encode()
        return self.send_raw(req)

    def body(self, method, *params, **kw) -> str:
        """The reply body of one call, checked to come with the exact head."""
        reply = self.call(method, *params, **kw)
        head, sep, body = reply.partition(b"\r\n\r\n")
        assert sep, reply
        assert reply == reply_for(body), reply
        return body.decode("utf-8")


def read_all(s) -> bytes:
    chunks = []
    while True:
        try:
            data = s.recv(65536)
        except (ssl.SSLError, ConnectionResetError):
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks)
