"""The bank card taken out of the reader in the middle of an operation, over HTTPS with variant 4:
the card drops its link to the reader when a chosen command reaches it, before it answers (a PIN
check, the read of the serial after its file was selected, a PIN change). The method answers a
code, the agent stays alive and serves the next request, and once the card is back a new session
works with the PIN tries untouched."""
import socket

import pytest

from conftest import PICKER_TITLE, background, card, config_dir, desktop, start_agent  # noqa: F401
from pcsc_wait import FIRST_READER, wait_card

INS_VERIFY, INS_READ_BINARY, INS_CHANGE = 0x20, 0xB0, 0x24
NO_CARD = "||0||8219||"


@pytest.fixture
def agent(desktop, config_dir):  # noqa: F811
    a = start_agent(desktop, config_dir)
    yield a
    a.close()


def connect(agent, desktop, background):  # noqa: F811
    reply = background.submit(agent.body, "ConnectCard")
    desktop.keys(desktop.wait_window(PICKER_TITLE), "Down", "Tab", "space")
    return reply.result(30)


def call(agent, method, *params):
    return agent.body(method, *params, post=True)


def pull_on(card, ins):  # noqa: F811
    """The card leaves the reader when the first command with that instruction reaches it."""
    answer = card.app.answer

    def cut(apdu):
        if len(apdu) >= 2 and apdu[1] == ins:
            card.app.answer = answer
            card._sock.shutdown(socket.SHUT_RDWR)  # gone before it answers
            return b""
        return answer(apdu)
    card.app.answer = cut


CASES = {
    "during_pin_check": (INS_VERIFY, "VerifyANPin", ("1234",)),
    "between_select_and_read": (INS_READ_BINARY, "ReadSN", ()),
    "during_pin_change": (INS_CHANGE, "ChangeANPin", ("1234", "5678")),
}


@pytest.mark.parametrize("ins,method,params", CASES.values(), ids=CASES.keys())
def test_card_pulled_during_an_operation(agent, desktop, card, background, ins, method, params):  # noqa: F811
    assert connect(agent, desktop, background) == "||0||0||"
    pull_on(card, ins)
    reply = call(agent, method, *params)
    assert reply != "||0||0||" and reply.startswith("||0||"), reply
    card.remove()
    wait_card(FIRST_READER, False)

    # Alive, serving, and the session is over.
    assert agent.proc.poll() is None, agent.stderr()
    assert call(agent, "GetDLLVersion").startswith("||0||")
    assert call(agent, "VerifyANPin", "1234") == NO_CARD
    assert call(agent, "GetSN") == "||0||"

    # The card back: a new session works and no PIN try was spent.
    card.insert()
    wait_card(FIRST_READER, True)
    assert connect(agent, desktop, background) == "||0||0||"
    assert call(agent, "VerifyANPin", "1234") == "||0||0||"
    assert card.app.pin_tries == 3
    assert call(agent, "DisConnect") == "||0||0||"
