"""The bank card methods through HTTPS with variant 4 (no gate), against pcscd and the virtual card."""
import pytest

from conftest import PICKER_TITLE, start_agent
from virtual_bankcard import TEST_KEYS, cryptogram


def connect(agent, desktop, background, *keys):
    reply = background.submit(agent.body, "ConnectCard")
    window = desktop.wait_window(PICKER_TITLE)
    desktop.keys(window, *keys)
    return reply.result(30)


def call(agent, method, *params):
    # POST, as the pages send PINs; the reply body without its frame.
    return agent.body(method, *params, post=True)


def test_page_connects_verifies_changes_resets_and_reads(agent, desktop, card, background):
    assert connect(agent, desktop, background, "Down", "Tab", "space") == "||0||0||"
    assert call(agent, "VerifyANPin", "1234") == "||0||0||"
    assert call(agent, "ReadSN") == "||0||0||"
    assert call(agent, "GetSN") == "||0||8860012345678901||"
    assert call(agent, "GenRandom") == "||0||0||"
    assert call(agent, "GetRand") == "||0||%s||" % card.app.challenge.hex().upper()
    assert call(agent, "ChangeANPin", "1234", "5678") == "||0||0||"

    assert [call(agent, "VerifyANPin", "0000") for _ in range(3)] == ["||0||8200||", "||0||8200||", "||0||8201||"]
    assert call(agent, "GetErrorMsg") == "||0||USER PIN LOCKED||"
    assert call(agent, "VerifyANPin", "5678") == "||0||8201||"
    assert call(agent, "UnlockANPin") == "||0||8212||"

    assert call(agent, "GenRandom") == "||0||0||"
    challenge = bytes.fromhex(call(agent, "GetRand").split("||")[2])
    mac = cryptogram(TEST_KEYS[0x01], challenge).hex().upper()
    assert call(agent, "TermAuth", "PINADMIN", mac) == "||0||0||"
    assert call(agent, "ResetANPIN", "2468") == "||0||0||"
    assert call(agent, "VerifyANPin", "2468") == "||0||0||"
    assert call(agent, "Clear8010") == "||0||8215||"

    assert call(agent, "DisConnect") == "||0||0||"
    assert call(agent, "GetErrorCode") == "||0||0||"
    # Closing again fails; the method still answers 0 and the failure is in the error code.
    assert call(agent, "DisConnect") == "||0||0||"
    assert call(agent, "GetErrorCode") == "||0||8197||"
    assert call(agent, "VerifyANPin", "2468") == "||0||8219||"
    assert call(agent, "GetErrorMsg") == "||0||No CARD PRESENT||"


def test_closing_the_reader_picker_cancels_without_opening(agent, desktop, card, background):
    assert connect(agent, desktop, background, "Escape") == "||0||8198||"
    assert call(agent, "GetErrorMsg") == "||0||User Cancel!||"
    assert card.app.apdus == []


def test_confirming_the_prompt_entry_opens_no_reader(agent, desktop, card, background):
    assert connect(agent, desktop, background, "Down", "Up", "Tab", "space") == "||0||8195||"
    assert call(agent, "GetErrorMsg") == "||0||No Reader!||"
    assert card.app.apdus == []


BAD_INPUT = [
    ("pin_of_1000_digits", "VerifyANPin", ("1" * 1000,), 8216),
    ("non_digit_pin", "VerifyANPin", ("12ab",), 8216),
    ("missing_pin", "VerifyANPin", (), 8216),
    ("non_digit_new_pin", "ChangeANPin", ("1234", "abcd"), 8216),
    ("reset_to_long_pin", "ResetANPIN", ("9" * 1000,), 8216),
    ("unknown_key_name", "TermAuth", ("ROOT", "00" * 8), 8218),
    ("cryptogram_not_hex", "TermAuth", ("PINADMIN", "%zz" * 8), 8216),
]


@pytest.mark.parametrize("method,params,code", [r[1:] for r in BAD_INPUT], ids=[r[0] for r in BAD_INPUT])
def test_bad_input_gives_the_library_code(agent, desktop, card, background, method, params, code):
    assert connect(agent, desktop, background, "Down", "Tab", "space") == "||0||0||"
    assert call(agent, method, *params) == "||0||%d||" % code
    assert card.app.pin_tries == 3
    # The agent is still there and the card still answers.
    assert call(agent, "VerifyANPin", "1234") == "||0||0||"


def test_card_answering_garbage_and_card_pulled(agent, desktop, card, background):
    assert connect(agent, desktop, background, "Down", "Tab", "space") == "||0||0||"
    card.app.garbage = True
    assert call(agent, "VerifyANPin", "1234") == "||0||8203||"
    assert call(agent, "GenRandom") == "||0||8206||"
    assert call(agent, "GetRand") == "||0||"  # no text: the frame has no text field
    card.app.garbage = False
    card.remove()
    from pcsc_wait import wait_card
    wait_card("Virtual PCD 00 00", False)
    assert call(agent, "VerifyANPin", "1234") == "||0||8219||"


def test_methods_without_a_library_function(agent):
    assert call(agent, "countCardConnected") == "||5004||5004||"
    assert call(agent, "ConnectFirstCard") == "||5004||5004||"
    assert call(agent, "GetErrorMsg") == "||0||Not Supported||"


def test_variant_5_does_not_know_connect_card(desktop, config_dir):
    agent = start_agent(desktop, config_dir, variant=5)
    try:
        assert call(agent, "ConnectCard") == "||0||"
    finally:
        agent.close()


def test_variant_1_gates_card_methods_but_not_the_presence_check(desktop, config_dir, tmp_path):
    # No pcscd for this agent: the presence check answers 0 without a prompt.
    agent = start_agent(desktop, config_dir, variant=1,
                        env={"PCSCLITE_CSOCK_NAME": str(tmp_path / "no-pcscd.comm")})
    try:
        assert call(agent, "VerifyANPin", "1234") == "||0||3001||"
        assert call(agent, "ICCardInsertCheck", "10") == "||0||0||"
    finally:
        agent.close()


def test_no_reader(desktop, config_dir, pcscd_without_readers):
    agent = start_agent(desktop, config_dir)
    try:
        assert call(agent, "ConnectCard") == "||0||8195||"
        assert call(agent, "GetErrorMsg") == "||0||No Reader!||"
        assert call(agent, "ICCardInsertCheck", "10") == "||0||3201||"
        assert call(agent, "GetErrorMsg") == "||0||Smart card services, has stopped||"
    finally:
        agent.close()
