"""The port on the command line, and one agent per port."""
import signal
import subprocess

import pytest

from brisel3_agent import BIN, Agent, free_port
from test_agent import listeners, wait_for


@pytest.mark.parametrize("port", ["65536", "70000", "99999999999", "0", "-1", "abc"])
def test_port_out_of_range_refused_with_usage(port):
    r = subprocess.run([BIN, port, "1"], capture_output=True, timeout=10)
    assert r.returncode == 2
    assert b"usage: brisel3 PORT VARIANT" in r.stderr


def test_second_agent_on_a_served_port_moves_up(tmp_path):
    config = str(tmp_path / "config")
    port = free_port()
    with Agent(variant=4, port=port, config_dir=config) as first:
        second = Agent(variant=1, port=port, config_dir=config)
        try:
            second.start(wait=False)
            assert wait_for(lambda: "can't bind port: Address already in use" in second.stderr()), second.stderr()
            # Every page reaches the first agent (no gate), never the second (its gate is closed).
            for _ in range(20):
                assert first.body("NoSuchMethod") == "||0||"
            assert len(listeners(port)) == 1
            # The second one's "Restart listener" takes the next port, as after any bind failure.
            second.proc.send_signal(signal.SIGHUP)
            second.wait_listening(port + 1)
            second.port = port + 1
            assert second.body("NoSuchMethod") == "||0||3001||"
        finally:
            second.close()
