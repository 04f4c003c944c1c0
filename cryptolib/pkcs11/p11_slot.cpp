// Slots, the token in each slot, the one session per slot, login and PIN handling.
#include "pkcs11/p11_internal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Fills one zero-filled slot entry. It reads the slot info, attaches a state holding the context
// and id, and copies the trimmed texts. It then returns the result of pkcs11_check_token, so a
// slot without a token still succeeds. A failure can leave the entry half set up.
int pkcs11_init_slot(PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slot, CK_SLOT_ID id)
{
    CK_SLOT_INFO info;
    memset(&info, 0, sizeof(info));
    CK_RV rv = pkcs11_call(CRYPTOKI(ctx)->C_GetSlotInfo, id, &info);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_ENUM_SLOTS, rv);
        return -1;
    }
    auto* state = static_cast<PKCS11_SLOT_STATE*>(pkcs11_malloc(sizeof(PKCS11_SLOT_STATE)));
    if (state == nullptr)
        return -1;
    state->parent = ctx;
    state->id = id;
    // The state is attached before later steps can fail, so releasing the entry still closes its
    // sessions and frees the state.
    slot->_private = state;
    slot->description = pkcs11_strdup(
        reinterpret_cast<const char*>(info.slotDescription), sizeof(info.slotDescription));
    slot->manufacturer = pkcs11_strdup(
        reinterpret_cast<const char*>(info.manufacturerID), sizeof(info.manufacturerID));
    slot->removable = (info.flags & CKF_REMOVABLE_DEVICE) ? 1 : 0;
    return pkcs11_check_token(ctx, slot);
}

// Drops the token's key list, as every login, logout and card-type query does.
void dropKeys(PKCS11_SLOT_ENTRY* slot)
{
    if (slot->token != nullptr)
        pkcs11_destroy_keys(slot->token);
}

bool sameLabel(const PKCS11_SLOT_ENTRY* slot, const char* label)
{
    return slot->token != nullptr && slot->token->label != nullptr
        && strcmp(slot->token->label, label) == 0;
}

} // namespace

// Lists every slot, with or without a token, in two calls to C_GetSlotList: first for the count,
// then for the ids. On success the caller owns the array and releases it with
// PKCS11_release_all_slots. Every failure returns -1 and hands out nothing.
int PKCS11_enumerate_slots(PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY** slotsp, unsigned int* countp)
{
    CK_FUNCTION_LIST* f = CRYPTOKI(ctx);
    CK_ULONG count = 0;
    CK_RV rv = pkcs11_call(f->C_GetSlotList, CK_FALSE, nullptr, &count);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_ENUM_SLOTS, rv);
        return -1;
    }
    if (count == 0)
        return -1;
    // A module that claims more slots than any reader set could hold is answering garbage.
    if (count > 0xFFFF) {
        PKCS11err(PKCS11_F_PKCS11_ENUM_SLOTS, CKR_GENERAL_ERROR);
        return -1;
    }
    std::unique_ptr<CK_SLOT_ID, velk::Deleter<velk::freeOpenSsl>> ids(
        static_cast<CK_SLOT_ID*>(pkcs11_malloc(count * sizeof(CK_SLOT_ID))));
    if (!ids)
        return -1;
    // The second answer may differ from the first; more ids than the buffer holds is rejected
    // below.
    CK_ULONG got = count;
    rv = pkcs11_call(f->C_GetSlotList, CK_FALSE, ids.get(), &got);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_ENUM_SLOTS, rv);
        return -1;
    }
    if (got > count) {
        PKCS11err(PKCS11_F_PKCS11_ENUM_SLOTS, CKR_GENERAL_ERROR);
        return -1;
    }
    count = got;
    // When the second call returned no ids, count is 0 here. One entry is still allocated, so the
    // call succeeds with *countp set to 0.
    auto* slots = static_cast<PKCS11_SLOT_ENTRY*>(
        pkcs11_malloc((count > 0 ? count : 1) * sizeof(PKCS11_SLOT_ENTRY)));
    if (slots == nullptr)
        return -1;
    for (CK_ULONG i = 0; i < count; ++i) {
        // The cleanup loop visits j = i down to 0: for i = 2 it releases entries 2, 1 and 0. The
        // entries after i are still zero-filled and are freed with the array.
        if (pkcs11_init_slot(ctx, &slots[i], ids.get()[i]) != 0) {
            // The failing entry may be half set up; release it with the ones before it.
            for (CK_ULONG j = i + 1; j-- > 0;)
                pkcs11_release_slot(ctx, &slots[j]);
            OPENSSL_free(slots);
            return -1;
        }
    }
    ids.reset();
    *slotsp = slots;
    *countp = static_cast<unsigned int>(count);
    return 0;
}

void PKCS11_release_all_slots(PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slots, unsigned int count)
{
    if (slots == nullptr)
        return;
    for (unsigned int i = 0; i < count; ++i)
        pkcs11_release_slot(ctx, &slots[i]);
    OPENSSL_free(slots);
}

// Closes the module's sessions on the slot when both a state and a function list exist, then frees
// what the entry owns. The entry is zeroed last, so a second release finds only null pointers.
void pkcs11_release_slot(PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slot)
{
    PKCS11_SLOT_STATE* state = PRIVSLOT(slot);
    if (state != nullptr && ctx != nullptr && CRYPTOKI(ctx) != nullptr)
        pkcs11_call(CRYPTOKI(ctx)->C_CloseAllSessions, state->id);
    OPENSSL_free(state);
    OPENSSL_free(slot->description);
    OPENSSL_free(slot->manufacturer);
    if (slot->token != nullptr) {
        pkcs11_destroy_token(slot->token);
        OPENSSL_free(slot->token);
    }
    memset(slot, 0, sizeof(*slot));
}

unsigned long PKCS11_get_slotid_from_slot(PKCS11_SLOT_ENTRY* slot)
{
    return PRIVSLOT(slot)->id;
}

// Takes the first slot with a token. A later slot replaces it only when its token's initialized,
// userPinSet and loginRequired flags are each strictly greater. With 0/1 flags, a pick of 0,0,0
// gives way to 1,1,1 but not to 1,1,0. If no slot has a token, it pushes PKCS11_NO_TOKEN_AVAILABLE
// and returns nullptr.
PKCS11_SLOT_ENTRY* PKCS11_find_token(PKCS11_CTX*, PKCS11_SLOT_ENTRY* slots, unsigned int count)
{
    PKCS11_SLOT_ENTRY* best = nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        PKCS11_TOKEN_ENTRY* tok = slots[i].token;
        if (tok == nullptr)
            continue;
        if (best == nullptr
            || (tok->initialized > best->token->initialized
                && tok->userPinSet > best->token->userPinSet
                && tok->loginRequired > best->token->loginRequired))
            best = &slots[i];
    }
    if (best == nullptr)
        PKCS11err(PKCS11_F_PKCS11_FIND_TOKEN, PKCS11_NO_TOKEN_AVAILABLE);
    return best;
}

// Compares the label exactly against the blank-trimmed token label, so the caller must pass it
// without padding. The last match wins, and a null label matches nothing.
PKCS11_SLOT_ENTRY* PKCS11_find_token_by_label(
    PKCS11_CTX*, PKCS11_SLOT_ENTRY* slots, unsigned int count, const char* label)
{
    PKCS11_SLOT_ENTRY* found = nullptr;
    for (unsigned int i = 0; label != nullptr && i < count; ++i) {
        if (sameLabel(&slots[i], label))
            found = &slots[i];
    }
    if (found == nullptr)
        PKCS11err(PKCS11_F_PKCS11_FIND_TOKEN, PKCS11_NO_TOKEN_AVAILABLE);
    return found;
}

// Compares the trimmed description of each slot that has a token with the reader name behind the
// literal prefix "(BAROC)". snprintf cuts the built name to 1023 characters, and the last match
// wins.
PKCS11_SLOT_ENTRY* PKCS11_find_token_by_ReaderName(
    PKCS11_CTX*, PKCS11_SLOT_ENTRY* slots, unsigned int count, const char* reader)
{
    char wanted[1024];
    snprintf(wanted, sizeof(wanted), "(BAROC)%s", reader != nullptr ? reader : "");
    PKCS11_SLOT_ENTRY* found = nullptr;
    for (unsigned int i = 0; reader != nullptr && i < count; ++i) {
        if (slots[i].token != nullptr && slots[i].description != nullptr
            && strcmp(slots[i].description, wanted) == 0)
            found = &slots[i];
    }
    if (found == nullptr)
        PKCS11err(PKCS11_F_PKCS11_FIND_TOKEN, PKCS11_NO_TOKEN_AVAILABLE);
    return found;
}

// Returns 1 when a session is already open, 0 when a read/write session was opened, and -1 on
// failure. The second parameter is not read.
int PKCS11_open_session(PKCS11_SLOT_ENTRY* slot, int)
{
    PKCS11_SLOT_STATE* state = PRIVSLOT(slot);
    if (state->haveSession)
        return 1;
    CK_RV rv = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_OpenSession, state->id,
        CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &state->session);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_OPEN_SESSION, rv);
        return -1;
    }
    state->haveSession = 1;
    return 0;
}

int pkcs11_ensure_session(PKCS11_SLOT_ENTRY* slot)
{
    if (PRIVSLOT(slot)->haveSession)
        return 0;
    return PKCS11_open_session(slot, 1) < 0 ? -1 : 0;
}

// Returns the module's device error for a session on the slot, or the failing CK_RV, each taken as
// 32 bits and cast to int. Returns -1 when no session can be opened.
int PKCS11_CardType(PKCS11_SLOT_ENTRY* slot)
{
    dropKeys(slot);
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    PKCS11_SLOT_STATE* state = PRIVSLOT(slot);
    CK_FUNCTION_LIST* f = CRYPTOKI(SLOT2CTX(slot));
    CK_SESSION_INFO info;
    memset(&info, 0, sizeof(info));
    CK_RV rv = pkcs11_call(f->C_GetSessionInfo, state->session, &info);
    int result = rv == CKR_OK ? static_cast<int>(static_cast<uint32_t>(info.ulDeviceError))
                              : static_cast<int>(static_cast<uint32_t>(rv));
    // The session is closed even if it was open before this call, so haveSession is cleared to
    // match.
    pkcs11_call(f->C_CloseSession, state->session);
    state->haveSession = 0;
    return result;
}

// Logs out first when already logged in, and opens a session when none exists. The login is always
// as CKU_USER, so the so argument only reaches PKCS11_open_session. CKR_USER_ALREADY_LOGGED_IN
// counts as success.
int PKCS11_login(PKCS11_SLOT_ENTRY* slot, int so, const char* pin)
{
    dropKeys(slot);
    PKCS11_SLOT_STATE* state = PRIVSLOT(slot);
    if (state->loggedIn && PKCS11_logout(slot) != 0)
        return -1;
    if (!state->haveSession && PKCS11_open_session(slot, so) < 0)
        return -1;
    CK_RV rv = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_Login, state->session, CKU_USER,
        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)), pin != nullptr ? strlen(pin) : 0);
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        PKCS11err(PKCS11_F_PKCS11_LOGIN, rv);
        return -1;
    }
    state->loggedIn = 1;
    return 0;
}

// The key list is dropped even when logout fails; loggedIn is cleared only after C_Logout
// succeeds.
int PKCS11_logout(PKCS11_SLOT_ENTRY* slot)
{
    dropKeys(slot);
    PKCS11_SLOT_STATE* state = PRIVSLOT(slot);
    if (!state->haveSession) {
        PKCS11err(PKCS11_F_PKCS11_LOGOUT, PKCS11_NO_SESSION);
        return -1;
    }
    CK_RV rv = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_Logout, state->session);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_LOGOUT, rv);
        return -1;
    }
    state->loggedIn = 0;
    return 0;
}

int PKCS11_init_token(PKCS11_TOKEN_ENTRY* token, const char* pin, const char* label)
{
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    if (label == nullptr)
        label = "PKCS#11 Token";
    // The module reads the label as a 32-byte blank-padded field, so a shorter text is padded here
    // rather than letting the module read past its end; a longer one is cut to the field.
    CK_UTF8CHAR field[32];
    memset(field, ' ', sizeof(field));
    // A 5-character label fills 5 bytes and leaves 27 blanks; a 40-character label keeps only its
    // first 32.
    memcpy(field, label, std::min(strlen(label), sizeof(field)));
    CK_RV rv = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_InitToken, PRIVSLOT(slot)->id,
        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)), pin != nullptr ? strlen(pin) : 0,
        field);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_INIT_TOKEN, rv);
        return -1;
    }
    return 0;
}

// Needs a session that is already open; unlike the random-number calls, it does not open one
// itself.
int PKCS11_init_pin(PKCS11_TOKEN_ENTRY* token, const unsigned char* pin, size_t length)
{
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    PKCS11_SLOT_STATE* state = PRIVSLOT(slot);
    if (!state->haveSession) {
        PKCS11err(PKCS11_F_PKCS11_INIT_PIN, PKCS11_NO_SESSION);
        return -1;
    }
    CK_RV rv = pkcs11_call(
        CRYPTOKI(SLOT2CTX(slot))->C_InitPIN, state->session, const_cast<CK_UTF8CHAR*>(pin), length);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_INIT_PIN, rv);
        return -1;
    }
    return 0;
}

// A null PIN is sent with length 0. Like PKCS11_init_pin, this needs an open session.
int PKCS11_change_pin(PKCS11_SLOT_ENTRY* slot, const char* old_pin, const char* new_pin)
{
    PKCS11_SLOT_STATE* state = PRIVSLOT(slot);
    if (!state->haveSession) {
        PKCS11err(PKCS11_F_PKCS11_CHANGE_PIN, PKCS11_NO_SESSION);
        return -1;
    }
    CK_RV rv = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_SetPIN, state->session,
        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(old_pin)),
        old_pin != nullptr ? strlen(old_pin) : 0,
        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(new_pin)),
        new_pin != nullptr ? strlen(new_pin) : 0);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_CHANGE_PIN, rv);
        return -1;
    }
    return 0;
}

// After seeding, pkcs11_check_token rebuilds the token entry, dropping its keys and certificates,
// and its result is returned.
int PKCS11_seed_random(PKCS11_SLOT_ENTRY* slot, const unsigned char* seed, unsigned int length)
{
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    CK_RV rv = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_SeedRandom, PRIVSLOT(slot)->session,
        const_cast<CK_BYTE*>(seed), length);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_SEED_RANDOM, rv);
        return -1;
    }
    return pkcs11_check_token(SLOT2CTX(slot), slot);
}

int PKCS11_generate_random(PKCS11_SLOT_ENTRY* slot, unsigned char* buffer, unsigned int length)
{
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    CK_RV rv = pkcs11_call(
        CRYPTOKI(SLOT2CTX(slot))->C_GenerateRandom, PRIVSLOT(slot)->session, buffer, length);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_GENERATE_RANDOM, rv);
        return -1;
    }
    return 0;
}

// Reuses the slot's token entry after clearing it, or allocates a zero-filled one. An absent or
// unrecognized token frees the entry, leaves slot->token null and returns 0. Other failures push
// the CK_RV and return -1.
int pkcs11_check_token(PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slot)
{
    PKCS11_TOKEN_ENTRY* token = slot->token;
    if (token != nullptr) {
        pkcs11_destroy_token(token);
    } else {
        token = static_cast<PKCS11_TOKEN_ENTRY*>(pkcs11_malloc(sizeof(PKCS11_TOKEN_ENTRY)));
        if (token == nullptr)
            return -1;
        slot->token = token;
    }
    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    CK_RV rv = pkcs11_call(CRYPTOKI(ctx)->C_GetTokenInfo, PRIVSLOT(slot)->id, &info);
    if (rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED) {
        OPENSSL_free(token);
        slot->token = nullptr;
        return 0;
    }
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_CHECK_TOKEN, rv);
        return -1;
    }
    auto* state = static_cast<PKCS11_TOKEN_STATE*>(pkcs11_malloc(sizeof(PKCS11_TOKEN_STATE)));
    if (state == nullptr)
        return -1;
    state->parent = slot;
    // The counts start at -1, which keeps them apart from a real count of 0.
    state->nkeys = -1;
    state->nprkeys = -1;
    state->ncerts = -1;
    token->_private = state;
    token->label = pkcs11_strdup(reinterpret_cast<const char*>(info.label), sizeof(info.label));
    token->manufacturer = pkcs11_strdup(
        reinterpret_cast<const char*>(info.manufacturerID), sizeof(info.manufacturerID));
    token->model = pkcs11_strdup(reinterpret_cast<const char*>(info.model), sizeof(info.model));
    token->serialnr = pkcs11_strdup(
        reinterpret_cast<const char*>(info.serialNumber), sizeof(info.serialNumber));
    token->initialized = (info.flags & CKF_TOKEN_INITIALIZED) ? 1 : 0;
    token->loginRequired = (info.flags & CKF_LOGIN_REQUIRED) ? 1 : 0;
    token->secureLogin = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) ? 1 : 0;
    token->userPinSet = (info.flags & CKF_USER_PIN_INITIALIZED) ? 1 : 0;
    token->readOnly = (info.flags & CKF_WRITE_PROTECTED) ? 1 : 0;
    return 0;
}

// Frees what the token entry owns, destroying keys and certificates only when its state exists.
// The entry is then zeroed so pkcs11_check_token can refill it.
void pkcs11_destroy_token(PKCS11_TOKEN_ENTRY* token)
{
    if (token->_private != nullptr) {
        pkcs11_destroy_keys(token);
        pkcs11_destroy_certs(token);
    }
    OPENSSL_free(token->label);
    OPENSSL_free(token->manufacturer);
    OPENSSL_free(token->model);
    OPENSSL_free(token->serialnr);
    OPENSSL_free(token->_private);
    memset(token, 0, sizeof(*token));
}
