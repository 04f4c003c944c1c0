"""An Xvfb display for the agent's dialogs, driven with xdotool as a user would."""
import os
import shutil
import subprocess
import time


class Desktop:
    def __init__(self):
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                raise RuntimeError("%s is missing (scripts/bootstrap installs xvfb and xdotool)" % tool)
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def env(self):
        return {"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb"}

    def xdotool(self, *args, check=True):
        out = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                             capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(args), out.stderr))
        return out.stdout.split()

    def windows(self, name):
        """Visible windows whose title contains `name`."""
        return self.xdotool("search", "--onlyvisible", "--name", name, check=False)

    def wait_window(self, name, timeout=15, other_than=()):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [w for w in self.windows(name) if w not in other_than]
            if found:
                return found[0]
            time.sleep(0.1)
        raise TimeoutError("no window %r within %.0f s" % (name, timeout))

    def wait_no_window(self, name, timeout=15):
        deadline = time.monotonic() + timeout
        while self.windows(name):
            if time.monotonic() > deadline:
                raise TimeoutError("window %r still open after %.0f s" % (name, timeout))
            time.sleep(0.1)

    def click(self, window, x, y):
        """A click at (x, y) from the window's top-left corner."""
        self.xdotool("mousemove", "--window", window, str(x), str(y))
        self.xdotool("click", "1")

    def keys(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        # Typed through XTEST into the focused window: a window that closes on a key press does
        # not turn the key release into an error.
        self.xdotool("key", "--delay", "50", *keys)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
