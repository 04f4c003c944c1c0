/*
 * Runs the library's single bank card session over PC/SC: a context made on first use, one
 * connected card handle, and the application commands built as APDUs. Each operation builds an
 * Apdu and passes it to command, which sends it through transmit and then turns the status word
 * into a code with codeForStatus. The result is SUCCESS, a PC/SC failure already turned into a
 * code, or a code from the operation's own map. A card or reader lost during transmit ends the
 * session through dropSession, and later commands that reach the card fail with NO_CARD_PRESENT
 * until open succeeds again. The serial and challenge texts live in serial_ and random_, which are
 * cleared when a new read, open or close starts.
 */
#include "bank_card.hpp"

#include "card_codes.hpp"

#include <PCSC/reader.h>
#include <array>
#include <cstring>
#include <string_view>

namespace solvane {

namespace {

    // The bank card application: "\xF0" (proprietary) "SOLVBK" and version 1.
    constexpr uint8_t APPLICATION_ID[] = { 0xF0, 0x53, 0x4F, 0x4C, 0x56, 0x42, 0x4B, 0x01 };
    // Tags read by cardTypeFromFci: the SELECT reply must start with 6F, and inside it the
    // one-byte value under tag 80 is the card type.
    constexpr uint8_t FCI_TAG = 0x6F;
    constexpr uint8_t CARD_TYPE_TAG = 0x80;

    // Instruction bytes of the commands this file sends; every command uses class byte 00.
    constexpr uint8_t INS_SELECT = 0xA4;
    constexpr uint8_t INS_READ_BINARY = 0xB0;
    constexpr uint8_t INS_VERIFY = 0x20;
    constexpr uint8_t INS_CHANGE_REFERENCE_DATA = 0x24;
    constexpr uint8_t INS_RESET_RETRY_COUNTER = 0x2C;
    constexpr uint8_t INS_GET_CHALLENGE = 0x84;
    constexpr uint8_t INS_EXTERNAL_AUTHENTICATE = 0x82;
    constexpr uint8_t INS_ERASE_BINARY = 0x0E;

    // PIN_REFERENCE goes in P2 of every PIN command; the PIN data is always 12 bytes whatever the
    // PIN's length, with PIN_PAD filling the rest.
    constexpr uint8_t PIN_REFERENCE = 0x81;
    constexpr size_t PIN_BLOCK = 12;
    constexpr size_t PIN_MIN = 4;
    constexpr uint8_t PIN_PAD = 0xFF;

    // SERIAL_LENGTH and CHALLENGE_LENGTH are sent as Le and then required of the reply;
    // CRYPTOGRAM_LENGTH is the byte count termAuth requires of its hexadecimal input.
    constexpr uint16_t EF_SERIAL = 0x0101;
    constexpr uint16_t EF_LOG = 0x8010;
    constexpr uint8_t SERIAL_LENGTH = 8;
    constexpr uint8_t CHALLENGE_LENGTH = 8;
    constexpr size_t CRYPTOGRAM_LENGTH = 8;

    struct TerminalKey
    {
        std::string_view name;
        uint8_t reference;
    };
    // termAuth matches the key name exactly, case included, and puts the matched reference into P2
    // of EXTERNAL AUTHENTICATE; a name not listed here is refused before the card is touched.
    constexpr TerminalKey TERMINAL_KEYS[] = {
        { "PINADMIN", 0x01 },
        { "LOGADMIN", 0x02 },
        { "SPARE", 0x03 },
    };

    // A PIN block: 4 to 12 ASCII digits padded with FF; wiped on destruction.
    class PinBlock
    {
    public:
        // explicit_bzero keeps the wipe of the PIN digits from being dropped as a dead store.
        ~PinBlock() { explicit_bzero(block_.data(), block_.size()); }

        // False when the text is absent, too short or long, or not all digits.
        bool set(const char* pin)
        {
            if (!pin)
                return false;
            // strnlen stops at 13 characters, so an overlong text is read no further than needed
            // to reject it.
            const size_t n = strnlen(pin, PIN_BLOCK + 1);
            if (n < PIN_MIN || n > PIN_BLOCK)
                return false;
            for (size_t i = 0; i < n; ++i) {
                if (pin[i] < '0' || pin[i] > '9')
                    return false;
            }
            // The block is only touched once every check has passed; "1234" becomes 31 32 33 34
            // followed by eight FF bytes.
            block_.fill(PIN_PAD);
            std::memcpy(block_.data(), pin, n);
            return true;
        }
        std::span<const uint8_t> bytes() const { return block_; }

    private:
        std::array<uint8_t, PIN_BLOCK> block_ {};
    };

    // Upper-case hexadecimal, two digits per byte: { 0x1F, 0xA0 } gives "1FA0", and an empty span
    // gives "".
    std::string hexText(std::span<const uint8_t> bytes)
    {
        static constexpr char DIGITS[] = "0123456789ABCDEF";
        std::string text;
        text.reserve(bytes.size() * 2);
        for (uint8_t b : bytes) {
            text.push_back(DIGITS[b >> 4]);
            text.push_back(DIGITS[b & 0x0F]);
        }
        return text;
    }

    // Value of one hexadecimal digit in either case, or -1 for any other character, which makes
    // termAuth reject the cryptogram.
    int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // The card type announced in the application's FCI (tag 80), 0 when it has none.
    int cardTypeFromFci(std::span<const uint8_t> fci)
    {
        if (fci.size() < 2 || fci[0] != FCI_TAG)
            return 0;
        // Only a one-byte FCI length is read, and the walk is clipped to the bytes actually
        // received.
        size_t end = std::min<size_t>(fci.size(), 2 + size_t(fci[1]));
        // Walks the tag-length-value items inside the FCI. For 6F 03 80 01 02, end is 5, the item
        // at index 2 has tag 80 and length 1, and 2 is returned.
        for (size_t i = 2; i + 1 < end;) {
            uint8_t tag = fci[i];
            size_t length = fci[i + 1];
            // An item whose value would run past end stops the walk, and 0 is returned.
            if (i + 2 + length > end)
                break;
            if (tag == CARD_TYPE_TAG && length == 1)
                return fci[i + 2];
            i += 2 + length;
        }
        return 0;
    }

    // PC/SC results after which the card handle is of no further use; transmit ends the session on
    // these instead of only reporting a code.
    bool lostCard(long rv)
    {
        return rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_RESET_CARD
            || rv == SCARD_E_READER_UNAVAILABLE || rv == SCARD_W_UNPOWERED_CARD
            || rv == SCARD_E_INVALID_HANDLE || rv == SCARD_E_NO_SERVICE;
    }

} // namespace

// Establishes the context once and reuses it; a failed attempt leaves established_ false, so the
// next call tries again.
SCARDCONTEXT PcscContext::get(long& rv)
{
    rv = SCARD_S_SUCCESS;
    if (established_)
        return context_;
    rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    established_ = rv == SCARD_S_SUCCESS;
    return established_ ? context_ : 0;
}

// Also discards a context that pcscd no longer knows, so that the next get makes a new one.
void PcscContext::release()
{
    if (established_)
        SCardReleaseContext(context_);
    established_ = false;
    context_ = 0;
}

Apdu::Apdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2)
    : bytes_ { cla, ins, p1, p2 }
{
    // Room for the longest short APDU: 4 header bytes, Lc, 255 data bytes and Le (261 in all).
    // Appending within that size does not reallocate, which would free a buffer holding PIN bytes
    // without wiping it.
    bytes_.reserve(5 + 255 + 1);
}

Apdu::~Apdu()
{
    // Wipes the bytes held, which for PIN commands include the PIN block.
    explicit_bzero(bytes_.data(), bytes_.size());
}

Apdu& Apdu::data(std::span<const uint8_t> bytes)
{
    // Lc, the data length as one byte, then the data itself.
    bytes_.push_back(static_cast<uint8_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Apdu& Apdu::le(uint8_t expected)
{
    // Le, the reply length asked for; open's SELECT passes 0x00, which asks for up to 256 bytes.
    bytes_.push_back(expected);
    return *this;
}

BankCard::~BankCard()
{
    // Leaves the card as it is instead of resetting it, unlike close.
    dropSession(SCARD_LEAVE_CARD);
}

std::string BankCard::readerList()
{
    // At most two passes; the second runs only after the first found the context stale.
    for (int attempt = 0; attempt < 2; ++attempt) {
        long rv = 0;
        SCARDCONTEXT context = context_.get(rv);
        if (rv != SCARD_S_SUCCESS)
            return {};
        DWORD size = 0;
        // The first call only asks for the size of the list. The zero-filled extra byte keeps the
        // walk below terminated.
        rv = SCardListReaders(context, nullptr, nullptr, &size);
        std::vector<char> names(size + 1, '\0');
        if (rv == SCARD_S_SUCCESS)
            rv = SCardListReaders(context, nullptr, names.data(), &size);
        // A card handle made under the stale context is dropped along with it, because it cannot
        // be used once the context is replaced.
        if (rv == SCARD_E_NO_SERVICE || rv == SCARD_E_INVALID_HANDLE) {
            // pcscd was restarted since the context was made: make a new one once.
            if (connected_)
                dropSession(SCARD_LEAVE_CARD);
            context_.release();
            continue;
        }
        if (rv != SCARD_S_SUCCESS)
            return {};
        std::string list;
        // The list is a run of zero-terminated names ended by an empty one; each name is copied
        // with a newline after it.
        for (const char* name = names.data(); *name; name += std::strlen(name) + 1) {
            list += name;
            list += '\n';
        }
        return list;
    }
    // Reached only when both passes found the context stale.
    return {};
}

int BankCard::open(const char* readerName)
{
    // Any earlier session ends and old texts are cleared before the name is checked, so a failed
    // open leaves no card open.
    dropSession(SCARD_LEAVE_CARD);
    serial_.clear();
    random_.clear();
    // A null or empty name, or one of MAX_READERNAME characters or more, is refused as NO_READER
    // without calling PC/SC.
    if (!readerName || !*readerName || strnlen(readerName, MAX_READERNAME) >= MAX_READERNAME)
        return NO_READER;

    long rv = SCARD_S_SUCCESS;
    // Retries once with a fresh context when pcscd has gone away or the context handle is no
    // longer valid; any other result ends the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCARDCONTEXT context = context_.get(rv);
        if (rv != SCARD_S_SUCCESS)
            return codeForPcsc(rv);
        rv = SCardConnect(context, readerName, SCARD_SHARE_SHARED,
            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
        if (rv != SCARD_E_NO_SERVICE && rv != SCARD_E_INVALID_HANDLE)
            break;
        context_.release();
    }
    if (rv != SCARD_S_SUCCESS)
        return codeForPcsc(rv);
    // From here transmit may use card_; the SELECT result decides whether the session is kept.
    connected_ = true;

    // SELECT by application identifier (P1 04), asking with Le 00 for the FCI that carries the
    // card type.
    Apdu select(0x00, INS_SELECT, 0x04, 0x00);
    select.data(APPLICATION_ID).le(0x00);
    Response response;
    int code = command(select, SELECT_APPLICATION_STATUS, &response);
    if (code != SUCCESS) {
        // Not our card (or no card any more): nothing stays open.
        dropSession(SCARD_LEAVE_CARD);
        return code == NO_CARD_PRESENT ? code : INVALID_CARD;
    }
    // A card whose FCI lacks tag 80 still opens, with card type 0.
    cardType_ = cardTypeFromFci(response.data);
    return SUCCESS;
}

int BankCard::close()
{
    // The texts are cleared even when no card is open.
    serial_.clear();
    random_.clear();
    if (!connected_)
        return CLOSE_CARD_ERROR;
    // Resetting the card leaves no verified PIN or terminal right behind for the next user.
    long rv = SCardDisconnect(card_, SCARD_RESET_CARD);
    connected_ = false;
    card_ = 0;
    cardType_ = 0;
    // A card already taken out counts as closed. Any other PC/SC failure gives CLOSE_CARD_ERROR,
    // but the session is ended either way.
    if (rv == SCARD_S_SUCCESS || rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD)
        return SUCCESS;
    return CLOSE_CARD_ERROR;
}

// Ends the session without a result. The disposition reaches SCardDisconnect only while a card is
// connected, and the state is cleared in every case.
void BankCard::dropSession(DWORD disposition)
{
    if (connected_)
        SCardDisconnect(card_, disposition);
    connected_ = false;
    card_ = 0;
    cardType_ = 0;
}

int BankCard::transmit(const Apdu& apdu, Response& response)
{
    if (!connected_)
        return NO_CARD_PRESENT;
    // 258 bytes hold the longest short reply: 256 data bytes and the two status bytes.
    std::array<uint8_t, 258> buffer {};
    DWORD length = buffer.size();
    // The protocol negotiated in open chooses the PCI; anything other than T0 is sent as T1.
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    auto bytes = apdu.bytes();
    long rv = SCardTransmit(card_, pci, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
        buffer.data(), &length);
    if (rv != SCARD_S_SUCCESS) {
        // A lost card ends the session here. A lost reader is reported as NO_READER, every other
        // loss as NO_CARD_PRESENT.
        if (lostCard(rv)) {
            dropSession(SCARD_LEAVE_CARD);
            return rv == SCARD_E_READER_UNAVAILABLE ? NO_READER : NO_CARD_PRESENT;
        }
        return codeForPcsc(rv);
    }
    if (length < 2) {
        // Too short to carry a status word: the operation's own failure code applies.
        response.data.clear();
        response.sw = SW_NONE;
        return SUCCESS;
    }
    // The last two bytes are the status word (63 C2 gives 0x63C2); the bytes before them are the
    // data.
    response.sw = static_cast<uint16_t>(buffer[length - 2] << 8 | buffer[length - 1]);
    response.data.assign(buffer.begin(), buffer.begin() + (length - 2));
    return SUCCESS;
}

int BankCard::command(const Apdu& apdu, const StatusMap& map, Response* response)
{
    // Callers that need no reply data pass null, and the reply goes to a local that is then
    // discarded.
    Response local;
    Response& r = response ? *response : local;
    int code = transmit(apdu, r);
    if (code != SUCCESS)
        return code;
    return codeForStatus(map, r.sw);
}

int BankCard::selectFile(uint16_t fileId)
{
    // The identifier is sent high byte first: 0x8010 becomes 80 10.
    const uint8_t id[] = { static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId) };
    // P1 02 selects an elementary file by identifier and P2 0C asks for no reply data, so no Le is
    // sent.
    Apdu select(0x00, INS_SELECT, 0x02, 0x0C);
    select.data(id);
    return command(select, SELECT_FILE_STATUS);
}

int BankCard::pinCommand(uint8_t ins, uint8_t p1, const char* pin, const StatusMap& map)
{
    // Checked before the PIN, so a closed session gives NO_CARD_PRESENT even when the PIN is
    // malformed.
    if (!connected_)
        return NO_CARD_PRESENT;
    PinBlock block;
    if (!block.set(pin))
        return PARA_DATA_LEN_ERROR;
    // P1 is 00 for VERIFY and 02 when resetPin sets a new PIN with RESET RETRY COUNTER.
    Apdu apdu(0x00, ins, p1, PIN_REFERENCE);
    apdu.data(block.bytes());
    return command(apdu, map);
}

int BankCard::verifyPin(const char* pin)
{
    return pinCommand(INS_VERIFY, 0x00, pin, PIN_STATUS);
}

int BankCard::changePin(const char* oldPin, const char* newPin)
{
    if (!connected_)
        return NO_CARD_PRESENT;
    PinBlock oldBlock;
    PinBlock newBlock;
    // Both PINs are checked before anything is sent; the data is the old block followed by the new
    // one, 24 bytes.
    if (!oldBlock.set(oldPin) || !newBlock.set(newPin))
        return PARA_DATA_LEN_ERROR;
    std::array<uint8_t, 2 * PIN_BLOCK> both {};
    std::memcpy(both.data(), oldBlock.bytes().data(), PIN_BLOCK);
    std::memcpy(both.data() + PIN_BLOCK, newBlock.bytes().data(), PIN_BLOCK);
    Apdu change(0x00, INS_CHANGE_REFERENCE_DATA, 0x00, PIN_REFERENCE);
    change.data(both);
    // The stack copy is wiped once the Apdu holds its own copy, which the Apdu's destructor wipes
    // in turn.
    explicit_bzero(both.data(), both.size());
    return command(change, PIN_STATUS);
}

int BankCard::genRandom()
{
    // Cleared first, so GetRand gives "" after any failed GenRandom.
    random_.clear();
    Apdu challenge(0x00, INS_GET_CHALLENGE, 0x00, 0x00);
    challenge.le(CHALLENGE_LENGTH);
    Response response;
    int code = command(challenge, CHALLENGE_STATUS, &response);
    if (code != SUCCESS)
        return code;
    // A reply of other than 8 bytes is refused even with status 9000; 8 bytes make 16 hexadecimal
    // digits.
    if (response.data.size() != CHALLENGE_LENGTH)
        return GEN_RANDOM_ERROR;
    random_ = hexText(response.data);
    return SUCCESS;
}

int BankCard::termAuth(const char* keyName, const char* cryptogram)
{
    const TerminalKey* key = nullptr;
    // A null keyName matches nothing. The name is checked before the session, so a wrong name
    // gives 8218 even with no card open.
    for (const auto& k : TERMINAL_KEYS) {
        if (keyName && k.name == keyName)
            key = &k;
    }
    if (!key)
        return TERM_AUTH_KEY_NAME_ERROR;
    if (!connected_)
        return NO_CARD_PRESENT;
    std::array<uint8_t, CRYPTOGRAM_LENGTH> bytes {};
    // The text must be exactly 16 characters; strnlen stops at 17, so a longer text is refused
    // without being read to its end.
    if (!cryptogram || strnlen(cryptogram, 2 * CRYPTOGRAM_LENGTH + 1) != 2 * CRYPTOGRAM_LENGTH)
        return PARA_DATA_LEN_ERROR;
    for (size_t i = 0; i < CRYPTOGRAM_LENGTH; ++i) {
        int high = hexDigit(cryptogram[2 * i]);
        int low = hexDigit(cryptogram[2 * i + 1]);
        if (high < 0 || low < 0)
            return PARA_DATA_LEN_ERROR;
        // Two digits per byte, high digit first, either case: "0a" gives 0x0A.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    Apdu authenticate(0x00, INS_EXTERNAL_AUTHENTICATE, 0x00, key->reference);
    authenticate.data(bytes);
    return command(authenticate, TERM_AUTH_STATUS);
}

int BankCard::unlockPin()
{
    // P1 03 carries no data, so only the retry counter of the PIN under PIN_REFERENCE is reset;
    // with no card open, transmit gives NO_CARD_PRESENT.
    Apdu unblock(0x00, INS_RESET_RETRY_COUNTER, 0x03, PIN_REFERENCE);
    return command(unblock, PIN_ADMIN_STATUS);
}

int BankCard::resetPin(const char* newPin)
{
    // Uses the same PIN_ADMIN_STATUS map as unlockPin, so both report the same codes.
    return pinCommand(INS_RESET_RETRY_COUNTER, 0x02, newPin, PIN_ADMIN_STATUS);
}

int BankCard::readSerial()
{
    // Cleared first, so GetSN gives "" unless this read succeeds.
    serial_.clear();
    int code = selectFile(EF_SERIAL);
    if (code != SUCCESS)
        return code;
    Apdu read(0x00, INS_READ_BINARY, 0x00, 0x00);
    // Reads 8 bytes from offset 0 (P1 P2 00 00) of the file just selected; any other reply length
    // gives READ_REC_ERROR.
    read.le(SERIAL_LENGTH);
    Response response;
    code = command(read, READ_BINARY_STATUS, &response);
    if (code != SUCCESS)
        return code;
    if (response.data.size() != SERIAL_LENGTH)
        return READ_REC_ERROR;
    serial_ = hexText(response.data);
    return SUCCESS;
}

int BankCard::clearLog()
{
    // The log file must be selected first; ERASE BINARY with offset 0 then erases it from its
    // start.
    int code = selectFile(EF_LOG);
    if (code != SUCCESS)
        return code;
    Apdu erase(0x00, INS_ERASE_BINARY, 0x00, 0x00);
    return command(erase, ERASE_LOG_STATUS);
}

} // namespace solvane
