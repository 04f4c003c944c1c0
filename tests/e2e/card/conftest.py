import concurrent.futures

import pytest

from brisel3_agent import Agent
from desktop import Desktop
from pcsc_wait import FIRST_READER, card_in_first_reader

READER = FIRST_READER
BOX_TITLE = "Secuity Warning"
PICKER_TITLE = "Please Select Card Reader"


@pytest.fixture(scope="session")
def desktop():
    d = Desktop()
    yield d
    d.close()


@pytest.fixture(scope="module")
def config_dir(tmp_path_factory):
    return str(tmp_path_factory.mktemp("config"))


def start_agent(desktop, config_dir, variant=4, env=None):
    full = dict(desktop.env())
    full.update(env or {})
    return Agent(variant=variant, config_dir=config_dir, env=full).start()


@pytest.fixture
def agent(desktop, config_dir):
    a = start_agent(desktop, config_dir)
    yield a
    a.close()


@pytest.fixture
def card():
    with card_in_first_reader() as c:
        yield c


@pytest.fixture
def background():
    """Runs a call whose reply comes only after a dialog has been answered."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        yield pool


@pytest.fixture
def pcscd_without_readers():
    """Swaps the tests' pcscd for one with no reader configured, and back afterwards."""
    import os
    import subprocess
    state = os.environ.get("BRISEL3_PCSCD_STATE", "")
    scripts = os.environ.get("BRISEL3_VIRTUAL_CARD_DIR", "")
    if not state or not os.path.exists(state):
        pytest.fail("this test needs the pcscd that the test fixture started (BRISEL3_PCSCD_STATE=%r); "
                    "stop any other pcscd and run it through ctest" % state)
    empty_state = state + ".empty"
    empty_conf = state + ".empty.conf"
    open(empty_conf, "w").close()
    subprocess.run([os.path.join(scripts, "pcscd_stop.sh"), state], check=True)
    try:
        subprocess.run([os.path.join(scripts, "pcscd_start.sh"), empty_state, empty_conf], check=True)
        yield
    finally:
        subprocess.run([os.path.join(scripts, "pcscd_stop.sh"), empty_state], check=True)
        subprocess.run([os.path.join(scripts, "pcscd_start.sh"), state], check=True)
