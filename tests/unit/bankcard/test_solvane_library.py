"""SolvaneCARDJNI against pcscd, the vsmartcard reader and the virtual bank card."""
import pytest

from conftest import EMPTY_READER, READER
from virtual_bankcard import TEST_KEYS, cryptogram

PIN_ADMIN, LOG_ADMIN = 0x01, 0x02


def authenticate(lib, name, ref):
    assert lib.GenRandom() == 0
    mac = cryptogram(TEST_KEYS[ref], bytes.fromhex(lib.GetRand()))
    return lib.TermAuth(name, mac.hex().upper())


def test_reader_list_names_each_reader_with_a_newline(lib):
    assert lib.GetReaderList() == READER + "\n" + EMPTY_READER + "\n"


def test_session_opens_reads_and_closes(lib, card):
    assert lib.GetCardType() == 0
    assert lib.OpenCard(READER) == 0
    assert card.app.apdus[0] == bytes.fromhex("00A4040008F0534F4C56424B0100")
    assert lib.GetCardType() == 1
    assert lib.VerifyANPin("1234") == 0
    assert lib.ReadSN() == 0
    assert lib.GetSN() == "8860012345678901"
    assert lib.GenRandom() == 0
    assert lib.GetRand() == card.app.challenge.hex().upper()
    assert lib.ChangeANPin("1234", "987654") == 0
    assert lib.VerifyANPin("1234") == 8200
    assert lib.VerifyANPin("987654") == 0
    assert lib.CloseCard() == 0
    assert (lib.GetCardType(), lib.GetSN(), lib.GetRand()) == (0, "", "")
    assert lib.CloseCard() == 8197
    assert lib.VerifyANPin("987654") == 8219


def test_pin_locks_after_three_wrong_tries_and_terminal_unlocks_it(lib, opened):
    assert [lib.VerifyANPin("0000") for _ in range(3)] == [8200, 8200, 8201]
    assert lib.VerifyANPin("1234") == 8201
    assert lib.ChangeANPin("1234", "5678") == 8201
    assert lib.UnlockPin() == 8212  # no terminal authentication yet
    assert authenticate(lib, "LOGADMIN", LOG_ADMIN) == 0
    assert lib.UnlockPin() == 8212  # the log key does not grant the PIN
    assert authenticate(lib, "PINADMIN", PIN_ADMIN) == 0
    assert lib.UnlockPin() == 0
    assert lib.VerifyANPin("1234") == 0


def test_reset_sets_a_new_pin_after_terminal_authentication(lib, opened):
    assert lib.ResetANPin("4321") == 8212
    assert authenticate(lib, "PINADMIN", PIN_ADMIN) == 0
    assert lib.ResetANPin("4321") == 0
    assert lib.VerifyANPin("1234") == 8200
    assert lib.VerifyANPin("4321") == 0


def test_clear8010_erases_the_log_only_with_the_log_key(lib, opened):
    assert lib.Clear8010() == 8215
    assert authenticate(lib, "LOGADMIN", LOG_ADMIN) == 0
    assert lib.Clear8010() == 0
    assert opened.app.log == bytes(len(opened.app.log))


def test_terminal_authentication_fails_then_locks_the_key(lib, opened):
    assert lib.TermAuth("PINADMIN", "00" * 8) == 8207  # no challenge asked for
    results = []
    for _ in range(3):
        assert lib.GenRandom() == 0
        results.append(lib.TermAuth("PINADMIN", "00" * 8))
    assert results == [8209, 8209, 8210]
    assert authenticate(lib, "PINADMIN", PIN_ADMIN) == 8210
    assert lib.GenRandom() == 0
    assert lib.TermAuth("SPARE", "00" * 8) == 8208


# (call, its arguments, status word the card answers, expected code)
STATUS_WORDS = [
    ("verify_wrong", "VerifyANPin", ("1234",), 0x63C2, 8200),
    ("verify_wrong_no_count", "VerifyANPin", ("1234",), 0x6300, 8200),
    ("verify_locked", "VerifyANPin", ("1234",), 0x6983, 8201),
    ("verify_not_initialised", "VerifyANPin", ("1234",), 0x6984, 8199),
    ("verify_other", "VerifyANPin", ("1234",), 0x6A80, 8203),
    ("change_wrong", "ChangeANPin", ("1234", "5678"), 0x63C1, 8200),
    ("change_locked", "ChangeANPin", ("1234", "5678"), 0x6983, 8201),
    ("change_other", "ChangeANPin", ("1234", "5678"), 0x6F00, 8203),
    ("random_other", "GenRandom", (), 0x6A86, 8206),
    ("termauth_key_missing", "TermAuth", ("PINADMIN", "00" * 8), 0x6A88, 8208),
    ("termauth_wrong", "TermAuth", ("PINADMIN", "00" * 8), 0x63C1, 8209),
    ("termauth_key_locked", "TermAuth", ("PINADMIN", "00" * 8), 0x6983, 8210),
    ("termauth_other", "TermAuth", ("PINADMIN", "00" * 8), 0x6985, 8207),
    ("unlock_no_security", "UnlockPin", (), 0x6982, 8212),
    ("unlock_other", "UnlockPin", (), 0x6A86, 8211),
    ("reset_no_security", "ResetANPin", ("1234",), 0x6982, 8212),
    ("reset_other", "ResetANPin", ("1234",), 0x6700, 8211),
    ("readsn_select", "ReadSN", (), 0x6A82, 8204),
    ("clear_select", "Clear8010", (), 0x6A82, 8204),
    ("success", "VerifyANPin", ("1234",), 0x9000, 0),
]


@pytest.mark.parametrize("call,args,sw,code", [r[1:] for r in STATUS_WORDS],
                         ids=[r[0] for r in STATUS_WORDS])
def test_status_word_mapping(lib, opened, call, args, sw, code):
    opened.app.forced = sw
    assert getattr(lib, call)(*args) == code


# (name, call, arguments, instruction whose answer is replaced, the answer, expected code)
MALFORMED_ANSWERS = [
    ("read_refused_after_select", "ReadSN", (), 0xB0, b"\x69\x86", 8213),
    ("serial_too_short", "ReadSN", (), 0xB0, b"\x88\x60\x01\x90\x00", 8213),
    ("challenge_without_data", "GenRandom", (), 0x84, b"\x90\x00", 8206),
    ("challenge_too_long", "GenRandom", (), 0x84, bytes(9) + b"\x90\x00", 8206),
    ("one_byte_answer", "VerifyANPin", ("1234",), 0x20, b"\x90", 8203),
    ("data_before_success", "VerifyANPin", ("1234",), 0x20, b"\x01\x02\x90\x00", 0),
    ("long_answer", "VerifyANPin", ("1234",), 0x20, bytes(256) + b"\x63\xc1", 8200),
]


@pytest.mark.parametrize("call,args,ins,reply,code", [r[1:] for r in MALFORMED_ANSWERS],
                         ids=[r[0] for r in MALFORMED_ANSWERS])
def test_malformed_answers(lib, opened, call, args, ins, reply, code):
    app = opened.app
    original = app.answer
    app.answer = lambda apdu: reply if apdu[1] == ins else original(apdu)
    assert getattr(lib, call)(*args) == code
    assert lib.GetSN() == "" and lib.GetRand() == ""


BAD_PINS = [
    ("too_long", "1" * 1000),
    ("thirteen_digits", "1" * 13),
    ("too_short", "123"),
    ("empty", ""),
    ("letters", "12a4"),
    ("space", "12 34"),
    ("utf8", "１２３４"),
    ("null", None),
]


@pytest.mark.parametrize("pin", [p for _, p in BAD_PINS], ids=[n for n, _ in BAD_PINS])
def test_bad_pins_are_refused_before_the_card_sees_them(lib, opened, pin):
    sent = len(opened.app.apdus)
    assert lib.VerifyANPin(pin) == 8216
    assert lib.ChangeANPin("1234", pin) == 8216
    assert lib.ChangeANPin(pin, "1234") == 8216
    assert lib.ResetANPin(pin) == 8216
    assert len(opened.app.apdus) == sent
    assert opened.app.pin_tries == 3


@pytest.mark.parametrize("name,mac,code", [
    ("UNKNOWN", "00" * 8, 8218),
    ("", "00" * 8, 8218),
    (None, "00" * 8, 8218),
    ("pinadmin", "00" * 8, 8218),
    ("PINADMIN", "00" * 7, 8216),
    ("PINADMIN", "00" * 9, 8216),
    ("PINADMIN", "zz" * 8, 8216),
    ("PINADMIN", None, 8216),
], ids=["unknown", "empty", "null", "lowercase", "short", "long", "not_hex", "null_mac"])
def test_bad_terminal_authentication_input(lib, opened, name, mac, code):
    assert lib.TermAuth(name, mac) == code


@pytest.mark.parametrize("reader", [
    "No Such Reader", "x" * 1000, "", None, "Please Select Card Reader\n", READER + "\n",
], ids=["unknown", "very_long", "empty", "null", "prompt_entry", "trailing_newline"])
def test_unknown_reader_names(lib, card, reader):
    assert lib.OpenCard(reader) == 8195
    assert lib.VerifyANPin("1234") == 8219


def test_reader_without_card(lib, card):
    assert lib.OpenCard(EMPTY_READER) == 8219


def test_card_removed_mid_session_is_reported_until_reopened(lib, opened):
    opened.remove()
    from pcsc_wait import wait_card
    wait_card(READER, False)
    assert lib.VerifyANPin("1234") == 8219
    assert lib.GenRandom() == 8219
    assert lib.GetCardType() == 0
    opened.insert()
    wait_card(READER, True)
    # The session ended with the removal: the card put back needs a new OpenCard.
    assert lib.VerifyANPin("1234") == 8219
    assert lib.OpenCard(READER) == 0
    assert lib.VerifyANPin("1234") == 0


def test_card_that_answers_garbage(lib, opened):
    opened.app.garbage = True
    assert lib.VerifyANPin("1234") == 8203
    assert lib.GenRandom() == 8206
    assert lib.GetRand() == ""
    assert lib.ReadSN() == 8204
    assert lib.TermAuth("PINADMIN", "00" * 8) == 8207
    assert lib.CloseCard() == 0
    assert lib.OpenCard(READER) == 8196
    assert lib.GetCardType() == 0


def test_foreign_card_is_invalid(lib, card):
    card.app.forced = 0x6A82
    assert lib.OpenCard(READER) == 8196
    assert lib.VerifyANPin("1234") == 8219
