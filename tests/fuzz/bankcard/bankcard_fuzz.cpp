// Fuzz target for the bank card library's answer parsing: a PC/SC stand-in feeds the card's
// answers from the input while one session runs every operation (open with its FCI, VERIFY, the
// serial, the challenge, terminal authentication, PIN change, unlock and reset, log clearing,
// close). Each answer is one length byte and that many bytes (data and status word); the length
// 255 instead makes the transmission fail with a PC/SC code picked by the next byte; when the
// input runs out the card is gone. Whatever the card answers, the library must not crash, and the
// texts it keeps must stay hex.
#include "bank_card.hpp"

#include <PCSC/winscard.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

const uint8_t* input = nullptr;
size_t left = 0;

bool isHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

} // namespace

extern "C" {

const SCARD_IO_REQUEST g_rgSCardT0Pci { SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST) };
const SCARD_IO_REQUEST g_rgSCardT1Pci { SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST) };

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context)
{
    *context = 1;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT)
{
    return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR names, LPDWORD size)
{
    static const char LIST[] = "Virtual PCD 00 00\0";
    if (names != nullptr) {
        if (*size < sizeof LIST)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(names, LIST, sizeof LIST);
    }
    *size = sizeof LIST;
    return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol)
{
    *card = 2;
    *protocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD)
{
    return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*,
    LPBYTE received, LPDWORD length)
{
    static const LONG FAILURES[] = { SCARD_W_REMOVED_CARD, SCARD_E_NO_SMARTCARD, SCARD_W_RESET_CARD,
        SCARD_E_READER_UNAVAILABLE, SCARD_E_NO_SERVICE, SCARD_E_INVALID_HANDLE, SCARD_E_TIMEOUT,
        SCARD_F_COMM_ERROR, SCARD_E_SHARING_VIOLATION };
    if (left == 0)
        return SCARD_W_REMOVED_CARD;
    size_t n = *input++;
    --left;
    if (n == 255) {
        LONG rv = left ? FAILURES[*input % std::size(FAILURES)] : SCARD_F_COMM_ERROR;
        if (left) {
            ++input;
            --left;
        }
        return rv;
    }
    n = std::min(n, left);
    if (n > *length)
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(received, input, n);
    *length = static_cast<DWORD>(n);
    input += n;
    left -= n;
    return SCARD_S_SUCCESS;
}

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input = data;
    left = size;
    solvane::BankCard card;
    card.readerList();
    if (card.open("Virtual PCD 00 00") != 0)
        return 0;
    card.verifyPin("1234");
    card.readSerial();
    card.genRandom();
    card.termAuth("PINADMIN", "0011223344556677");
    card.changePin("1234", "5678");
    card.unlockPin();
    card.resetPin("2468");
    card.readSerial();
    card.clearLog();
    if (!isHex(card.serialText()) || !isHex(card.randomText()))
        std::abort();
    card.cardType();
    card.close();
    return 0;
}
