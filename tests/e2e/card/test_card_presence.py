"""The pull-out and re-insert prompt ("ICCardInsertCheck") through HTTPS, under Xvfb."""
import time

from conftest import BOX_TITLE, READER, start_agent
from pcsc_wait import wait_card

CANCEL_BUTTON = (460, 12)  # the middle of Cancel, from the box's top-left corner


def test_pull_out_then_reinsert(agent, desktop, card, background):
    reply = background.submit(agent.body, "ICCardInsertCheck", "10", post=True)
    pull_out = desktop.wait_window(BOX_TITLE)
    card.remove()
    insert = desktop.wait_window(BOX_TITLE, other_than=(pull_out,))
    assert not reply.done()
    card.insert()
    assert reply.result(15) == "||0||0||"
    desktop.wait_no_window(BOX_TITLE)
    assert agent.body("GetErrorCode", post=True) == "||0||0||"


def test_seconds_0_waits_for_the_card_without_a_limit(agent, desktop, card, background):
    reply = background.submit(agent.body, "ICCardInsertCheck", "0", post=True)
    pull_out = desktop.wait_window(BOX_TITLE)
    card.remove()
    desktop.wait_window(BOX_TITLE, other_than=(pull_out,))
    card.insert()
    assert reply.result(15) == "||0||0||"


def test_no_card_and_default_time_asks_for_the_card(agent, desktop, background):
    from virtual_bankcard import VirtualBankCard
    reply = background.submit(agent.body, "ICCardInsertCheck", "", post=True)
    desktop.wait_window(BOX_TITLE)
    card = VirtualBankCard().insert()
    try:
        assert reply.result(15) == "||0||0||"
    finally:
        card.remove()
        wait_card(READER, False)


def test_time_running_out(agent, desktop, card, background):
    started = time.monotonic()
    reply = background.submit(agent.body, "ICCardInsertCheck", "2", post=True)
    assert reply.result(20) == "||0||3202||"
    assert time.monotonic() - started < 15  # the box ends by itself
    assert agent.body("GetErrorMsg", post=True) == "||0||Smart card operation timed out||"


def test_cancel(agent, desktop, card, background):
    reply = background.submit(agent.body, "ICCardInsertCheck", "30", post=True)
    box = desktop.wait_window(BOX_TITLE)
    started = time.monotonic()
    desktop.click(box, *CANCEL_BUTTON)
    assert reply.result(10) == "||0||3201||"
    assert time.monotonic() - started < 15  # well before the box's 30 s
    desktop.wait_no_window(BOX_TITLE)
    # The stopped watcher must not end the next box: that one waits for the card as asked.
    reply = background.submit(agent.body, "ICCardInsertCheck", "3", post=True)
    desktop.wait_window(BOX_TITLE)
    assert reply.result(20) == "||0||3202||"


def test_pcscd_not_running_answers_0_without_prompt(desktop, config_dir, tmp_path, background):
    agent = start_agent(desktop, config_dir, env={"PCSCLITE_CSOCK_NAME": str(tmp_path / "none.comm")})
    try:
        reply = background.submit(agent.body, "ICCardInsertCheck", "10", post=True)
        assert reply.result(10) == "||0||0||"
        assert desktop.windows(BOX_TITLE) == []
    finally:
        agent.close()
