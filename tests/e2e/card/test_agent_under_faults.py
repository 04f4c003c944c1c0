"""The agent when things around it change mid-way: the listener restarted while a dialog is open, and
pcscd restarted while the agent runs. The card message box is the dialog: it ends by itself."""
import concurrent.futures
import os
import signal
import subprocess
import time

import pytest

from conftest import BOX_TITLE, READER
from pcsc_wait import card_present


@pytest.fixture
def second_page():
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        yield pool


def test_restart_listener_while_a_dialog_is_open(agent, desktop, background, second_page):
    assert not card_present(READER)
    first = background.submit(agent.body, "ICCardInsertCheck", "3", post=True)
    desktop.wait_window(BOX_TITLE)
    agent.proc.send_signal(signal.SIGHUP)  # the tray's "Restart listener"
    time.sleep(0.5)
    second = second_page.submit(agent.body, "GetErrorCode", post=True)
    # The second page waits for the first request instead of running inside its dialog: it is
    # served after the box timed out, and reads the code that the first request left.
    assert first.result(20) == "||0||3202||"
    assert second.result(20) == "||0||3202||"
    assert agent.proc.poll() is None, agent.stderr()
    assert agent.body("GetErrorCode", post=True) == "||0||3202||"


def restart_pcscd(tmp_path):
    """Stops pcscd and starts it again, as a package upgrade or a crash would. The pcscd that this
    run's fixture started stays the fixture's; one that was already running (another run's) is
    restarted in place and left running, as it was found."""
    scripts = os.environ.get("BRISEL3_VIRTUAL_CARD_DIR", "")
    state = os.environ.get("BRISEL3_PCSCD_STATE", "")
    if not state or not os.path.exists(state):
        with open("/run/pcscd/pcscd.pid") as f:
            pid = f.read().strip()
        state = str(tmp_path / "pcscd.state")
        with open(state, "w") as f:
            f.write(pid)
    subprocess.run([os.path.join(scripts, "pcscd_stop.sh"), state], check=True)
    subprocess.run([os.path.join(scripts, "pcscd_start.sh"), state], check=True)
    deadline = time.monotonic() + 10
    while True:
        try:
            card_present(READER)
            return
        except RuntimeError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def test_card_presence_check_asks_again_after_pcscd_restarts(agent, desktop, background, tmp_path):
    # The agent's PC/SC context is in use before the restart.
    assert agent.body("ICCardInsertCheck", "1", post=True) == "||0||3202||"
    restart_pcscd(tmp_path)
    reply = background.submit(agent.body, "ICCardInsertCheck", "2", post=True)
    # Not "done" without asking: the box asks for the card, and the time runs out.
    desktop.wait_window(BOX_TITLE)
    assert reply.result(20) == "||0||3202||"
    assert agent.body("GetErrorMsg", post=True) == "||0||Smart card operation timed out||"
