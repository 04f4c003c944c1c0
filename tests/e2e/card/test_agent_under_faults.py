"""The agent when things around it change mid-way: pcscd restarted while the agent runs."""
import os
import subprocess
import time

import pytest

from conftest import BOX_TITLE, READER
from pcsc_wait import card_present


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
