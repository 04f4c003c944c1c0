// Token sessions: the operation-level error state, loading one PKCS#11 module, listing its tokens,
// choosing one, logging in and out and changing the PIN.
#include "token/p11_main.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velk {

// Keeps one process-wide PKCS#11 context, its slot list and the chosen slot in globals that each
// call here reads and replaces, and records the outcome of a call in ErrorCode and errorMsg. A
// caller loads a module with interinitialize, lists tokens with interenumerate_slots and picks one
// with interselect_slot. It then logs in or out, changes or initialises the PIN, draws random
// bytes or asks the card type on that slot. Most entry points start with beginOperation, so the
// error state afterwards belongs to that call alone. Releasing slots, logging in or out and the
// card-type query empty the certificate selection first, because it points into lists those steps
// drop.
PKCS11_CTX* ctx = nullptr;
// Array of nslots entries filled by PKCS11_enumerate_slots; it is null until a listing succeeds
// and again after each release.
PKCS11_SLOT_ENTRY* slots = nullptr;
unsigned int nslots = 0;
// Points at an entry inside slots, so it is reset to null whenever slots is released.
PKCS11_SLOT_ENTRY* slot = nullptr;
// Set to 1 once registerCrypto has run; the signing and verifying calls refuse to work while it is
// not 1.
unsigned char loadcrypto = 0;

namespace {

    // The one selection that newSelection hands out: each call returns the same address, wiped to
    // an empty value.
    CertSelection currentSelection;

    // CKR_PIN_INCORRECT and CKR_PIN_LOCKED as the reason of a queued error (its low 12 bits).
    constexpr unsigned long REASON_MASK = 0xFFF;

    // Maps a failed PIN operation to the PIN codes; anything else takes the queued text and
    // `otherCode`.
    int pinFailure(int otherCode)
    {
        // Peeks rather than pops, so the default branch can still hand the entry to
        // failWithQueuedError, which pops it and copies its text.
        unsigned long e = ERR_peek_error();
        switch (e & REASON_MASK) {
        case CKR_PIN_INCORRECT:
            setError(code::PIN_INCORRECT, msg::PIN_INCORRECT);
            return code::PIN_INCORRECT;
        case CKR_PIN_LOCKED:
            setError(code::PIN_LOCKED, msg::PIN_LOCKED);
            return code::PIN_LOCKED;
        default:
            return failWithQueuedError(otherCode);
        }
    }

} // namespace

void registerCrypto(bool layerTexts)
{
    // Initialisation runs once per process, so a call with layerTexts true that follows a first
    // call with false does not load the layer's texts.
    if (loadcrypto == 1)
        return;
    // Configuration loading is turned off, so an OpenSSL configuration file plays no part in this
    // initialisation.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS
            | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
        nullptr);
    if (layerTexts)
        ERR_load_PKCS11_strings();
    loadcrypto = 1;
}

// ---- Error state -----------------------------------------------------------------------------

void reseterrorMsg()
{
    // Zeroes every byte of the buffer, unlike resetError, which only ends the string at its first
    // byte.
    std::memset(errorMsg, 0, sizeof(errorMsg));
}

void setErrMsg(const char* text)
{
    reseterrorMsg();
    copyCut(errorMsg, text);
}

const char* getErrMsg()
{
    return errorMsg;
}

std::int64_t getErrorCode()
{
    return ErrorCode;
}

void resetError()
{
    ErrorCode = 0;
    errorMsg[0] = '\0';
}

void setError(std::int64_t code, const char* text)
{
    ErrorCode = code;
    // A null text still leaves a readable message, so a failure set here never leaves getErrMsg
    // empty.
    setErrMsg(text != nullptr ? text : "No Msg");
}

void beginOperation()
{
    ErrorCode = 0;
    reseterrorMsg();
    // Clearing the OpenSSL queue keeps errors from an earlier call from being read by pinFailure
    // or failWithQueuedError as this call's reason.
    ERR_clear_error();
}

int failWithQueuedError(int code)
{
    // Pops the oldest queued error; with an empty queue the message stays empty and only the code
    // is set.
    unsigned long e = ERR_get_error();
    reseterrorMsg();
    if (e != 0)
        ERR_error_string_n(e, errorMsg, errorMsgLen);
    // The rest of the queue is dropped so that it cannot carry into the next operation.
    ERR_clear_error();
    ErrorCode = code;
    return code;
}

// ---- Selection -------------------------------------------------------------------------------

CertSelection* newSelection()
{
    // The static selection is reset before its address is given out, so a caller still holding an
    // earlier pointer sees the reset too.
    currentSelection = CertSelection {};
    v_setectCert = &currentSelection;
    return v_setectCert;
}

void clearSelection()
{
    // The selection points into the token's object lists; whenever those go, it goes too.
    if (v_setectCert != nullptr)
        *v_setectCert = CertSelection {};
}

int cardTypeFromPath(const char* path)
{
    // A null path gets the same result as a path that matches none of the substrings below.
    if (path == nullptr)
        return 3;
    // The first substring found decides, so a path that contains several of them gets the result
    // of the earliest check.
    if (std::strstr(path, "VELKPKCS11") != nullptr)
        return 2;
    if (std::strstr(path, "HiCOSPKCS11") != nullptr)
        return 1;
    if (std::strstr(path, "eToken") != nullptr)
        return 4;
    return 3;
}

// ---- Module and slots ------------------------------------------------------------------------

void setCtxNULL()
{
    ctx = nullptr;
}

namespace {

    // Releases the slot list, then the module, then the context.
    int finalizeContext(bool unload)
    {
        // With nothing loaded there is nothing to release, which makes a repeated finalise call a
        // no-op.
        if (ctx == nullptr)
            return 0;
        // The selection is emptied before the slots it points into are released.
        clearSelection();
        PKCS11_release_all_slots(ctx, slots, nslots);
        slots = nullptr;
        nslots = 0;
        slot = nullptr;
        // interfinalize2 skips the unload for paths that lack its substring, then frees the
        // context either way.
        if (unload)
            PKCS11_CTX_unload(ctx);
        PKCS11_CTX_free(ctx);
        ctx = nullptr;
        return 0;
    }

} // namespace

int interinitialize(const char* modulePath)
{
    beginOperation();
    registerCrypto(true);
    if (modulePath == nullptr || *modulePath == '\0') {
        setError(code::MODULE_INIT, msg::NO_PKCS11_DRIVER_LOWER);
        return code::MODULE_INIT;
    }
    // Loading a new module finalises the current one first, so only one context exists at a time.
    if (ctx != nullptr)
        interfinalize();
    ctx = PKCS11_CTX_new();
    if (ctx == nullptr) {
        setError(code::MODULE_INIT, msg::CTX_NEW);
        return code::MODULE_INIT;
    }
    if (PKCS11_CTX_load(ctx, modulePath) != 0) {
        // A module that loaded but failed to initialise is unloaded again; one that never loaded
        // leaves nothing to unload.
        if (PRIVCTX(ctx)->module != nullptr)
            PKCS11_CTX_unload(ctx);
        PKCS11_CTX_free(ctx);
        ctx = nullptr;
        // The layer's own queued errors are dropped in favour of the fixed load message.
        ERR_clear_error();
        setError(code::MODULE_INIT, msg::CTX_LOAD);
        return code::MODULE_INIT;
    }
    return 0;
}

int interfinalize()
{
    return finalizeContext(true);
}

int interfinalize2(const char* modulePath)
{
    return finalizeContext(
        modulePath != nullptr && std::strstr(modulePath, "VELKPKCS11") != nullptr);
}

int interenumerate_slots(char* list, std::size_t listSize)
{
    beginOperation();
    if (list == nullptr || listSize == 0) {
        setError(code::SLOT_LISTING, msg::PARA_P);
        return code::SLOT_LISTING;
    }
    if (ctx == nullptr) {
        setError(code::SLOT_LISTING, msg::NO_LOAD_CTX);
        return code::SLOT_LISTING;
    }
    // A second listing first releases the previous slot array and the chosen slot; the selection
    // goes with them.
    if (slots != nullptr) {
        clearSelection();
        PKCS11_release_all_slots(ctx, slots, nslots);
        slots = nullptr;
        slot = nullptr;
    }
    nslots = 0;
    if (PKCS11_enumerate_slots(ctx, &slots, &nslots) < 0) {
        slots = nullptr;
        nslots = 0;
        return failWithQueuedError(code::SLOT_LISTING);
    }
    bool any = false;
    for (unsigned int i = 0; i < nslots; ++i) {
        const PKCS11_TOKEN_ENTRY* token = slots[i].token;
        if (token == nullptr)
            continue;
        any = true;
        const char* label = token->label != nullptr ? token->label : "";
        // Appends after any text the buffer already holds, so it should start as an empty string;
        // each label ends with a comma, e.g. labels A and BC give A,BC,.
        std::size_t used = strnlen(list, listSize);
        std::size_t need = std::strlen(label) + 1;
        // A list too long for its buffer keeps the labels that fit.
        if (used + need < listSize) {
            // A label needs used + need + 1 bytes: the label, the comma and the terminator at
            // index used + need. With listSize 4, label AB fits exactly into an empty buffer.
            std::memcpy(list + used, label, need - 1);
            list[used + need - 1] = ',';
            list[used + need] = '\0';
        }
    }
    // Slots without a token do not count, so a module whose slots all lack a token fails here.
    if (!any) {
        setError(code::SLOT_LISTING, msg::NO_TOKEN_LOWER);
        return code::SLOT_LISTING;
    }
    return 0;
}

int interselect_slot(const char* tokenLabel)
{
    beginOperation();
    if (tokenLabel == nullptr) {
        setError(code::TOKEN_CHOICE, msg::NO_PARA_SLOT_DATA);
        return code::TOKEN_CHOICE;
    }
    if (ctx == nullptr || slots == nullptr) {
        setError(code::TOKEN_CHOICE, msg::NO_LOAD_SLOTS);
        return code::TOKEN_CHOICE;
    }
    // A failed search stores null as well, so no slot stays chosen for later calls.
    slot = PKCS11_find_token_by_label(ctx, slots, nslots, tokenLabel);
    if (slot == nullptr)
        return failWithQueuedError(code::TOKEN_CHOICE);
    return 0;
}

// ---- Login -----------------------------------------------------------------------------------

int interlogin(const char* pin)
{
    beginOperation();
    if (pin == nullptr) {
        setError(code::MISSING_INPUT, msg::NO_PARA_LOGIN_PWD);
        return code::MISSING_INPUT;
    }
    if (slot == nullptr) {
        setError(code::NO_SLOT, msg::NO_SLOT);
        return code::NO_SLOT;
    }
    // The layer drops the token's key list on login, and with it what a selection pointed to.
    clearSelection();
    // A wrong or locked PIN maps to its own code; any other failure becomes code::LOGIN with the
    // queued text.
    if (PKCS11_login(slot, 0, pin) != 0)
        return pinFailure(code::LOGIN);
    return 0;
}

int interlogout()
{
    beginOperation();
    if (slot == nullptr) {
        setError(code::NO_SLOT, msg::NO_SLOT);
        return code::NO_SLOT;
    }
    clearSelection();
    if (PKCS11_logout(slot) != 0)
        return failWithQueuedError(code::LOGOUT);
    return 0;
}

int interChangePIN(const char* oldPin, const char* newPin)
{
    beginOperation();
    if (oldPin == nullptr || newPin == nullptr) {
        setError(code::MISSING_INPUT, msg::NO_PARA);
        return code::MISSING_INPUT;
    }
    if (slot == nullptr) {
        setError(code::NO_SLOT, msg::NO_SLOT);
        return code::NO_SLOT;
    }
    if (PKCS11_change_pin(slot, oldPin, newPin) != 0)
        return pinFailure(code::PIN_CHANGE);
    return 0;
}

int change_pin(const char* oldPin, const char* newPin)
{
    beginOperation();
    // Unlike interChangePIN, each missing input reports code::PIN_CHANGE with its own message,
    // checked in order: old PIN, new PIN, then context and slot.
    const char* missing = oldPin == nullptr ? msg::NO_OLD_PIN
        : newPin == nullptr                 ? msg::NO_NEW_PIN
        : ctx == nullptr || slot == nullptr ? msg::NO_LOAD_CTX
                                            : nullptr;
    if (missing != nullptr) {
        setError(code::PIN_CHANGE, missing);
        return code::PIN_CHANGE;
    }
    if (PKCS11_change_pin(slot, oldPin, newPin) == 0)
        return 0;
    // A wrong or locked PIN keeps code::PIN_CHANGE but gets its own message, and the queue is
    // cleared because its text is not used.
    unsigned long reason = ERR_peek_error() & REASON_MASK;
    if (reason == CKR_PIN_INCORRECT || reason == CKR_PIN_LOCKED) {
        ERR_clear_error();
        setError(code::PIN_CHANGE,
            reason == CKR_PIN_INCORRECT ? msg::PIN_ERROR_LOWER : msg::PIN_LOCK_LOWER);
        return code::PIN_CHANGE;
    }
    return failWithQueuedError(code::PIN_CHANGE);
}

void ACSII2BYTE(const char* text, unsigned char* out, std::size_t count)
{
    // Only digits and upper-case A to F are read; lower-case letters and any other character count
    // as 0, e.g. 1a gives 0x10.
    auto nibble = [](char c) -> unsigned char {
        if (c >= '0' && c <= '9')
            return static_cast<unsigned char>(c - '0');
        if (c >= 'A' && c <= 'F')
            return static_cast<unsigned char>(c - 'A' + 10);
        return 0;
    };
    // Reads 2 * count characters from text, so text must hold at least that many.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
}

namespace {

    // An operation that finds no module queues "No init library" and reports it.
    int noInitLibrary()
    {
        // The layer's texts are loaded here because registerCrypto may have skipped them, so the
        // queued error carries a readable message.
        ERR_load_PKCS11_strings();
        PKCS11err(0, PKCS11_NO_INIT_LIBRARY);
        return failWithQueuedError(code::NO_INIT_LIBRARY);
    }

} // namespace

int Init_PIN(const char* hexPin)
{
    beginOperation();
    if (hexPin == nullptr) {
        ErrorCode = code::INIT_PIN_NO_INPUT;
        return code::INIT_PIN_NO_INPUT;
    }
    // Two fixed bytes, then at most 8 bytes from the text: the block the token takes is 10 bytes,
    // and a longer text is cut rather than written past it.
    unsigned char pin[10] = { 0x00, 0xC7 };
    // An odd final character is dropped and unfilled bytes stay zero: ABC gives the single byte
    // 0xAB, and 20 characters give 8 bytes with the rest ignored.
    std::size_t count = std::min<std::size_t>(std::strlen(hexPin) / 2, sizeof(pin) - 2);
    ACSII2BYTE(hexPin, pin + 2, count);
    // Checked after the conversion; a missing context, slot or token reports
    // code::NO_INIT_LIBRARY.
    if (ctx == nullptr || slot == nullptr || slot->token == nullptr)
        return noInitLibrary();
    int rc = PKCS11_init_pin(slot->token, pin, sizeof(pin));
    // The PIN bytes are wiped before the result is examined.
    OPENSSL_cleanse(pin, sizeof(pin));
    return rc == 0 ? 0 : failWithQueuedError(code::INIT_PIN_FAILED);
}

int GenRandomNumber(char** randomHex, int* length)
{
    beginOperation();
    // Without a module or a slot, the call fails with the queued no-init-library error.
    if (ctx == nullptr || slot == nullptr)
        return noInitLibrary();
    unsigned char bytes[8];
    if (PKCS11_generate_random(slot, bytes, sizeof(bytes)) < 0)
        return failWithQueuedError(code::RANDOM_FAILED);
    // The eight bytes become text through ByteToStr; length reports the byte count, 8, not the
    // length of the text.
    std::string hex = ByteToStr(bytes, sizeof(bytes));
    if (randomHex != nullptr) {
        *randomHex = static_cast<char*>(std::malloc(hex.size() + 1));
        if (*randomHex != nullptr)
            std::memcpy(*randomHex, hex.c_str(), hex.size() + 1);
    }
    if (length != nullptr)
        *length = static_cast<int>(sizeof(bytes));
    return 0;
}

int GetCardType()
{
    beginOperation();
    if (slot == nullptr) {
        setError(code::NO_SLOT, msg::NO_SLOT);
        // Returns 0 rather than an error code, so a caller tells this case apart only through
        // getErrorCode.
        return 0;
    }
    // The query drops the token's key list, and with it the selection.
    clearSelection();
    return PKCS11_CardType(slot);
}

} // namespace velk
