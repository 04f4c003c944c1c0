"""The tray icon and its menu under a window manager with a system tray (jwm on Xvfb), clicked with
xdotool as a user would: "Show", "Restart listener" and "Quit"."""
import re
import shutil
import subprocess
import time

import pytest

from brisel3_agent import Agent
from desktop import Desktop


@pytest.fixture
def desktop():
    if not shutil.which("jwm"):
        raise RuntimeError("jwm is missing (scripts/bootstrap installs it)")
    d = Desktop()
    wm = subprocess.Popen(["jwm", "-display", d.display], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    yield d
    wm.terminate()
    wm.wait(10)
    d.close()


def tray_icon(desktop, agent, timeout=20):
    """The tray icon's window and its middle, in root coordinates, once the tray has embedded it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for win in desktop.xdotool("search", "--pid", str(agent.proc.pid), check=False):
            geometry = " ".join(desktop.xdotool("getwindowgeometry", win, check=False))
            m = re.search(r"Position: (\d+),(\d+).*Geometry: (\d+)x(\d+)", geometry)
            # The icon is a small window in the tray at the foot of the screen (1024x768).
            if m and int(m.group(3)) <= 64 and int(m.group(2)) > 700:
                x, y, w, h = map(int, m.groups())
                return win, x + w // 2, y + h // 2
        time.sleep(0.2)
    raise TimeoutError("the agent's icon did not appear in the tray: %s" % agent.stderr())


def menu_action(desktop, icon, downs):
    """Right-click the icon and take the menu's entry `downs` steps down."""
    _, x, y = icon
    desktop.xdotool("mousemove", str(x), str(y))
    desktop.xdotool("click", "3")
    time.sleep(0.5)
    desktop.xdotool("key", "--delay", "80", *(["Down"] * downs), "Return")


def listening_inode(port):
    out = subprocess.run(["ss", "-Hltne", "sport = :%d" % port], capture_output=True, text=True).stdout
    m = re.search(r"ino:(\d+)", out)
    return m and m.group(1)


def test_tray_menu_show_restart_quit(desktop):
    with Agent(variant=4, env=dict(desktop.env(), LANG="en_US.UTF-8")) as agent:
        assert "no system tray" not in agent.stderr()
        icon = tray_icon(desktop, agent)
        assert not desktop.windows("^Brisel3$")

        menu_action(desktop, icon, 1)  # Show
        desktop.wait_window("^Brisel3$")

        before = listening_inode(agent.port)
        assert before
        menu_action(desktop, icon, 2)  # Restart listener
        deadline = time.monotonic() + 10
        while listening_inode(agent.port) in (before, None):
            assert time.monotonic() < deadline, "the listener was not restarted"
            time.sleep(0.1)
        assert agent.body("GetErrorCode") == "||0||0||"

        menu_action(desktop, icon, 3)  # Quit (past the separator)
        assert agent.proc.wait(15) == 0
