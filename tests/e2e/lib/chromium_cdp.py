"""Debian's Chromium, headless, driven over the DevTools protocol with python3-websocket: open a
page, run its scripts, grant permissions, take screenshots. The browser runs with the HOME it is
given, so it trusts exactly what that home's NSS database trusts: certificate errors are never
ignored."""
import base64
import json
import os
import shutil
import subprocess
import time

try:
    import websocket
except ImportError as e:  # never skip: say what is missing
    raise RuntimeError("driving Chromium needs python3-websocket (scripts/bootstrap installs it): %s" % e)

CHROMIUM = shutil.which("chromium")
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-port=0"]


class JavaScriptError(Exception):
    pass


class Chromium:
    def __init__(self, home, profile, extra_args=(), width=1100, height=1400):
        assert CHROMIUM, "chromium is not installed (scripts/bootstrap installs it)"
        os.makedirs(profile, exist_ok=True)
        self.size = (width, height)
        self.proc = subprocess.Popen(
            [CHROMIUM, *FLAGS, "--user-data-dir=%s" % profile, "--window-size=%d,%d" % self.size,
             *extra_args, "about:blank"],
            env=dict(os.environ, HOME=str(home)), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while True:
            if os.path.exists(port_file):
                lines = open(port_file).read().split()
                if len(lines) == 2:
                    break
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("chromium did not open its DevTools port")
            time.sleep(0.05)
        self.ws = websocket.create_connection("ws://127.0.0.1:%s%s" % tuple(lines), timeout=120,
                                              suppress_origin=True)
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None, timeout=120):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        self.ws.settimeout(timeout)
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply["result"]
            self.events.append(reply)

    def wait_event(self, name, session=None, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == name and (session is None or event.get("sessionId") == session):
                    return self.events.pop(i)
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %s within %d s" % (name, timeout))
            self.ws.settimeout(left)
            self.events.append(json.loads(self.ws.recv()))

    def open(self, url):
        """A new tab showing `url`, once loaded; gives its Page."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.send("Page.enable", session=session)
        self.send("Network.enable", session=session)  # failed requests say why (cors_errors)
        self.send("Emulation.setDeviceMetricsOverride", {"width": self.size[0], "height": self.size[1],
                                                         "deviceScaleFactor": 1, "mobile": False}, session)
        self.events.clear()
        self.send("Page.navigate", {"url": url}, session)
        self.wait_event("Page.loadEventFired", session)
        return Page(self, session)

    def cors_errors(self):
        """Why requests failed, as Chromium tells it ("LocalNetworkAccessPermissionDenied", ...)."""
        return [e["params"]["corsErrorStatus"]["corsError"] for e in self.events
                if e.get("method") == "Network.loadingFailed" and "corsErrorStatus" in e["params"]]

    def grant(self, origin, permissions):
        """Permissions hold for documents loaded after the grant."""
        self.send("Browser.grantPermissions", {"origin": origin, "permissions": permissions})

    def close(self):
        try:
            if getattr(self, "ws", None):
                self.send("Browser.close", timeout=10)
        except Exception:
            pass
        if self.proc.poll() is None:
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def eval(self, expression, timeout=120):
        """The value of a JavaScript expression, awaited when it is a promise."""
        result = self.browser.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                        "returnByValue": True}, self.session, timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise JavaScriptError(details.get("exception", {}).get("description") or details.get("text"))
        return result["result"].get("value")

    def screenshot(self, path):
        data = self.browser.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": False},
                                 self.session)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
