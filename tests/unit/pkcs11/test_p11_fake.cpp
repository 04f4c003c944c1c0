// The PKCS#11 layer against the scriptable fake module: the answers no real module gives on demand.
#include "fake_cryptoki.h"
#include "p11_test_support.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

using p11test::PrintTo;

// The CKA_ID the tests give to sign objects. In the listings, a certificate or key with this
// four-byte ID is the one put first, or the only one shown.
const unsigned char SIGN_ID[] = { 'S', 'I', 'G', 'N' };

// A self-signed certificate over a fresh RSA key, as DER.
Bytes makeCertificate(EVP_PKEY* key)
{
    // The certificate has serial 7, is valid from now for one hour, and its subject CN=Fake is
    // also its issuer. It is signed with the same key and SHA-256. Results of the OpenSSL calls
    // are not checked.
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fake"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    // i2d_X509 is called twice: first with nullptr to get the length, then to write into der. The
    // second call moves p forward, so it gets a copy of the data pointer rather than der.data()
    // itself.
    int n = i2d_X509(cert.get(), nullptr);
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    i2d_X509(cert.get(), &p);
    return der;
}

// Base fixture of the tests: each one adds its own slots and objects to the fake before loading it
// through LoadedModule.
class FakeModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the fake's slots, objects, forced results and call log. Emptying OpenSSL's queue
        // too matters because firstError reads only the oldest entry; a leftover from an earlier
        // test would be read instead.
        fake_reset();
        ERR_clear_error();
    }

    // Adds a key object carrying the six listed attributes. The exponent is 65537 in three
    // big-endian bytes. The label length comes from strlen, so no terminator is sent, just as a
    // token pads its fields.
    CK_OBJECT_HANDLE addKey(CK_SLOT_ID slot, CK_OBJECT_CLASS cls, CK_KEY_TYPE type, const Bytes& id,
        const char* label, const Bytes& modulus)
    {
        static const unsigned char E[] = { 1, 0, 1 };
        CK_ATTRIBUTE attrs[] = {
            { CKA_CLASS, &cls, sizeof(cls) },
            { CKA_KEY_TYPE, &type, sizeof(type) },
            { CKA_ID, const_cast<unsigned char*>(id.data()), id.size() },
            { CKA_LABEL, const_cast<char*>(label), strlen(label) },
            { CKA_MODULUS, const_cast<unsigned char*>(modulus.data()), modulus.size() },
            { CKA_PUBLIC_EXPONENT, const_cast<unsigned char*>(E), sizeof(E) },
        };
        // The count must equal the number of entries in attrs.
        return fake_add_object(slot, attrs, 6);
    }

    // Adds an X.509 certificate object whose DER sits in CKA_VALUE, with the given ID and label.
    CK_OBJECT_HANDLE addCert(CK_SLOT_ID slot, const Bytes& id, const char* label, const Bytes& der)
    {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_ATTRIBUTE attrs[] = {
            { CKA_CLASS, &cls, sizeof(cls) },
            { CKA_CERTIFICATE_TYPE, &type, sizeof(type) },
            { CKA_ID, const_cast<unsigned char*>(id.data()), id.size() },
            { CKA_LABEL, const_cast<char*>(label), strlen(label) },
            { CKA_VALUE, const_cast<unsigned char*>(der.data()), der.size() },
        };
        return fake_add_object(slot, attrs, 5);
    }

    // Flags of a ready token. FindTokenPrefersATokenBetterInAllThreeFlags shows that a token with
    // all three wins over the ones lacking some.
    static CK_FLAGS usable()
    {
        return CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    }
};

// ---- Loading --------------------------------------------------------------------------------

struct LoadCase
{
    // name names the test instance. forcedFunction, when set, is the module call made to return
    // forcedRv. reason and text are the queued reason and its registered string.
    const char* name;
    std::string path;
    const char* forcedFunction;
    CK_RV forcedRv;
    unsigned long reason;
    const char* text;
};

class LoadFailure : public FakeModule, public ::testing::WithParamInterface<LoadCase>
{
};

// Each load failure must leave one entry from PKCS11_CTX_load in the PKCS11 library, whose reason
// maps to the expected text.
TEST_P(LoadFailure, QueuesOneEntryWithTheReason)
{
    const LoadCase& c = GetParam();
    if (c.forcedFunction != nullptr)
        fake_force_rv(c.forcedFunction, c.forcedRv);
    PKCS11_CTX* ctx = PKCS11_CTX_new();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(PKCS11_CTX_load(ctx, c.path.c_str()), -1);
    QueuedError e = firstError();
    EXPECT_EQ(ERR_GET_LIB(e.code), ERR_LIB_PKCS11);
    EXPECT_EQ(ERR_GET_REASON(e.code), c.reason);
    // The reason string is looked up with function code 0. That shows the text depends only on the
    // library and the reason.
    EXPECT_EQ(reasonText(ERR_PACK(ERR_LIB_PKCS11, 0, c.reason)), c.text);
    EXPECT_NE(e.text.find(std::string("PKCS11 library")), std::string::npos) << e.text;
    EXPECT_EQ(e.function, "PKCS11_CTX_load");
    if (c.forcedFunction == nullptr)
        EXPECT_EQ(handle, nullptr);
    else
        PKCS11_CTX_unload(ctx);
    PKCS11_CTX_free(ctx);
}

// Faults finding or opening the module share reason 1025. A module call that fails keeps its CK_RV
// as the reason: CKR_CRYPTOKI_ALREADY_INITIALIZED is 0x191 and CKR_FUNCTION_FAILED is 0x6. The
// last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Module, LoadFailure,
    ::testing::Values(LoadCase { "not_a_library", NOT_A_LIBRARY, nullptr, 0, 1025,
                          "Unable to load PKCS#11 module" },
        LoadCase { "missing_file", "/nonexistent/libnothing.so", nullptr, 0, 1025,
            "Unable to load PKCS#11 module" },
        LoadCase { "no_function_list", NO_FUNCTION_LIST_MODULE, nullptr, 0, 1025,
            "Unable to load PKCS#11 module" },
        LoadCase { "initialize_fails", FAKE_MODULE, "C_Initialize",
            CKR_CRYPTOKI_ALREADY_INITIALIZED, 0x191, "Cryptoki already initialized" },
        LoadCase { "get_info_fails", FAKE_MODULE, "C_GetInfo", CKR_FUNCTION_FAILED, 0x6,
            "Function failed" }),
    [](const auto& info) { return std::string(info.param.name); });

// The fake's manufacturer and description arrive blank-padded and come back trimmed. Loading into
// a context that already holds a module returns -1 and queues reason 1026.
TEST_F(FakeModule, LoadTrimsModuleTextsAndRefusesASecondLoad)
{
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.loaded);
    EXPECT_STREQ(m.ctx->manufacturer, "Brisel3 Tests");
    EXPECT_STREQ(m.ctx->description, "Fake Cryptoki");
    EXPECT_EQ(PKCS11_CTX_load(m.ctx, FAKE_MODULE), -1);
    EXPECT_EQ(ERR_GET_REASON(firstError().code), 1026);
}

// A record that does not start with the expected magic value is refused with CKR_ARGUMENTS_BAD and
// left as it was. A null record is refused the same way, and loading with null arguments gives
// null.
TEST(ModuleRecord, UnloadRefusesRecordsWithoutTheMagic)
{
    PKCS11_MODULE forged { 0x12345678, nullptr };
    EXPECT_EQ(C_UnloadModule(&forged), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(forged.magic, 0x12345678u); // untouched, not freed
    EXPECT_EQ(C_UnloadModule(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_LoadModule(nullptr, nullptr), nullptr);
}

// Registering the strings a second time must do no harm. Module codes such as CKR_PIN_INCORRECT
// get the module's texts, and the layer's own reasons, such as 1031, get its texts.
TEST(ErrorStrings, RegisteredOnceWithTheLibraryName)
{
    ERR_load_PKCS11_strings();
    ERR_load_PKCS11_strings();
    unsigned long code = ERR_PACK(ERR_LIB_PKCS11, 0, CKR_PIN_INCORRECT);
    EXPECT_STREQ(ERR_lib_error_string(code), "PKCS11 library");
    EXPECT_STREQ(ERR_reason_error_string(code), "PIN incorrect");
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_PKCS11, 0, 1031)), "no token available");
}

struct TrimCase
{
    const char* name;
    std::string field;
    const char* expected;
};

class BlankPaddedField : public ::testing::TestWithParam<TrimCase>
{
};

// pkcs11_strdup copies a fixed-length field and removes only the trailing spaces. Inner spaces and
// a tab stay, a field of spaces becomes "", and a full field comes back whole with a terminator
// added.
TEST_P(BlankPaddedField, LosesOnlyTrailingBlanks)
{
    const TrimCase& c = GetParam();
    char* text = pkcs11_strdup(c.field.data(), c.field.size());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected);
    OPENSSL_free(text);
}

// Every field is 32 bytes, like a token's text fields; for example "Manufacturer" is 12 letters
// plus 20 spaces.
INSTANTIATE_TEST_SUITE_P(Texts, BlankPaddedField,
    ::testing::Values(
        TrimCase { "twelve_letters", "Manufacturer" + std::string(20, ' '), "Manufacturer" },
        TrimCase { "all_blanks", std::string(32, ' '), "" },
        TrimCase { "inner_blank_kept", "Card  One" + std::string(23, ' '), "Card  One" },
        TrimCase { "tab_is_not_a_blank", "Tab\t" + std::string(28, ' '), "Tab\t" },
        TrimCase { "full_field", std::string(32, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Slots and tokens -----------------------------------------------------------------------

TEST_F(FakeModule, AbsentAndUnrecognisedTokensAreListedWithoutAToken)
{
    // Four slots with their own token answers. CKR_TOKEN_NOT_PRESENT and CKR_TOKEN_NOT_RECOGNIZED
    // still give a slot entry, with a null token.
    fake_add_slot("Reader A", "ABCDEFGH", CKR_OK, usable());
    fake_add_slot("Reader B", nullptr, CKR_TOKEN_NOT_PRESENT, 0);
    fake_add_slot("Reader C", nullptr, CKR_TOKEN_NOT_RECOGNIZED, 0);
    fake_add_slot("Reader D", "ABCDEFGH", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    ASSERT_EQ(m.count, 4u);
    EXPECT_NE(m.slots[0].token, nullptr);
    EXPECT_EQ(m.slots[1].token, nullptr);
    EXPECT_EQ(m.slots[2].token, nullptr);
    EXPECT_STREQ(m.slots[3].description, "Reader D");
    EXPECT_STREQ(m.slots[3].token->label, "ABCDEFGH");
    EXPECT_STREQ(m.slots[3].token->serialnr, "00003");
    EXPECT_EQ(m.slots[3].removable, 1);
    // The same label twice: the later slot wins.
    EXPECT_EQ(PKCS11_find_token_by_label(m.ctx, m.slots, m.count, "ABCDEFGH"), &m.slots[3]);
    // A label must match in full. A prefix finds nothing and queues reason 1031.
    EXPECT_EQ(PKCS11_find_token_by_label(m.ctx, m.slots, m.count, "ABCDEFG"), nullptr);
    EXPECT_EQ(ERR_GET_REASON(firstError().code), 1031);
    // Here the slot ID of an entry equals its index in the list.
    EXPECT_EQ(PKCS11_get_slotid_from_slot(&m.slots[2]), 2u);
}

// Any other token-info failure, here CKR_DEVICE_ERROR on the second slot, fails the whole listing.
// The module stays loaded, but listed is false and the module's code is queued from
// PKCS11_check_token.
TEST_F(FakeModule, OtherTokenInfoFailuresFailTheListing)
{
    fake_add_slot("Reader A", "Card", CKR_OK, usable());
    fake_add_slot("Reader B", nullptr, CKR_DEVICE_ERROR, 0);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.loaded);
    EXPECT_FALSE(m.listed);
    QueuedError e = firstError();
    EXPECT_EQ(ERR_GET_REASON(e.code), CKR_DEVICE_ERROR);
    EXPECT_EQ(e.function, "PKCS11_check_token");
}

// A reader name matches a slot description once the "(BAROC)" in front of it is left out. The full
// description with its prefix matches nothing. A named slot without a token gives null and queues
// 1031.
TEST_F(FakeModule, ReaderNameMatchesOnlySlotsHoldingAToken)
{
    fake_add_slot("(BAROC)Reader One", "Card", CKR_OK, usable());
    fake_add_slot("(BAROC)Reader Two", nullptr, CKR_TOKEN_NOT_PRESENT, 0);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    EXPECT_EQ(PKCS11_find_token_by_ReaderName(m.ctx, m.slots, m.count, "Reader One"), &m.slots[0]);
    EXPECT_EQ(PKCS11_find_token_by_ReaderName(m.ctx, m.slots, m.count, "Reader Two"), nullptr);
    EXPECT_EQ(ERR_GET_REASON(firstError().code), 1031);
    EXPECT_EQ(
        PKCS11_find_token_by_ReaderName(m.ctx, m.slots, m.count, "(BAROC)Reader One"), nullptr);
}

// Slot C holds all three flags and is chosen. Searching only the first two slots gives slot 0: B
// holds two of the flags, not all three, so it does not replace the earlier A.
TEST_F(FakeModule, FindTokenPrefersATokenBetterInAllThreeFlags)
{
    fake_add_slot("A", "Blank", CKR_OK, 0);
    fake_add_slot("B", "Half", CKR_OK, CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED);
    fake_add_slot("C", "Ready", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    EXPECT_EQ(PKCS11_find_token(m.ctx, m.slots, m.count), &m.slots[2]);
    EXPECT_EQ(PKCS11_find_token(m.ctx, m.slots, 2), &m.slots[0]);
}

struct LoginCase
{
    const char* name;
    const char* pin;
    // Tries left on the fake's PIN before it locks.
    int tries;
    CK_RV forced;
    int rc;
    // Expected reason bits of the queued error; 0 means nothing is queued.
    unsigned long reason;
    const char* text;
};

class Login : public FakeModule, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(Login, ReportsThePinStateInTheReason)
{
    const LoginCase& c = GetParam();
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    fake_set_pin("1234", c.tries);
    if (c.forced != CKR_OK)
        fake_force_rv("C_Login", c.forced);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    EXPECT_EQ(PKCS11_login(&m.slots[0], 0, c.pin), c.rc);
    QueuedError e = firstError();
    // The low 12 bits of the error code hold the reason.
    EXPECT_EQ(e.code & 0xFFF, c.reason);
    if (c.reason != 0) {
        EXPECT_EQ(reasonText(e.code), c.text);
        EXPECT_EQ(e.function, "PKCS11_login");
        EXPECT_NE(e.text.find(c.text), std::string::npos) << e.text;
    }
}

// With one try left, a wrong PIN gives CKR_PIN_LOCKED (0xA4), not CKR_PIN_INCORRECT (0xA0).
// CKR_USER_ALREADY_LOGGED_IN counts as success and queues nothing.
INSTANTIATE_TEST_SUITE_P(Pins, Login,
    ::testing::Values(LoginCase { "right_pin", "1234", 3, CKR_OK, 0, 0, "" },
        LoginCase { "wrong_pin", "9999", 3, CKR_OK, -1, 0xA0, "PIN incorrect" },
        LoginCase { "last_try_locks", "9999", 1, CKR_OK, -1, 0xA4, "PIN locked" },
        LoginCase { "already_logged_in_counts", "1234", 3, CKR_USER_ALREADY_LOGGED_IN, 0, 0, "" },
        LoginCase { "device_error", "1234", 3, CKR_DEVICE_ERROR, -1, 0x30, "Device error" }),
    [](const auto& info) { return std::string(info.param.name); });

// Once locked, even the right PIN fails with CKR_PIN_LOCKED. The queue is cleared between the
// calls, so the second call's entry is the one read.
TEST_F(FakeModule, LockedPinStaysLockedForTheRightPin)
{
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    fake_set_pin("1234", 1);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    EXPECT_EQ(PKCS11_login(&m.slots[0], 0, "0000"), -1);
    ERR_clear_error();
    EXPECT_EQ(PKCS11_login(&m.slots[0], 0, "1234"), -1);
    EXPECT_EQ(firstError().code & 0xFFF, 0xA4u);
}

// A second login on a logged-in slot calls C_Logout then C_Login and nothing else, so no second
// session is opened. After logout the session stays open: the PIN change succeeds, and the new PIN
// is then accepted.
TEST_F(FakeModule, SecondLoginLogsOutFirstAndKeepsOneSession)
{
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    ASSERT_EQ(PKCS11_login(&m.slots[0], 0, "1234"), 0);
    fake_clear_log();
    ASSERT_EQ(PKCS11_login(&m.slots[0], 0, "1234"), 0);
    EXPECT_STREQ(fake_call_log(), "C_Logout,C_Login");
    EXPECT_EQ(PKCS11_logout(&m.slots[0]), 0);
    EXPECT_EQ(PKCS11_change_pin(&m.slots[0], "1234", "5678"), 0);
    EXPECT_EQ(PKCS11_login(&m.slots[0], 0, "5678"), 0);
}

// Without a login no session is open. Each of the three calls returns -1, queues reason 1029 under
// its own function name, and none of them reaches C_SetPIN.
TEST_F(FakeModule, SessionlessCallsFailWithNoSessionOpen)
{
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    const unsigned char pin[10] = { 0x00, 0xC7 };
    struct Row
    {
        const char* function;
        std::function<int()> call;
    } rows[] = {
        { "PKCS11_change_pin", [&] { return PKCS11_change_pin(&m.slots[0], "1234", "5678"); } },
        { "PKCS11_logout", [&] { return PKCS11_logout(&m.slots[0]); } },
        { "PKCS11_init_pin", [&] { return PKCS11_init_pin(m.slots[0].token, pin, sizeof(pin)); } },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), -1) << row.function;
        QueuedError e = firstError();
        EXPECT_EQ(ERR_GET_REASON(e.code), 1029) << row.function;
        EXPECT_EQ(reasonText(e.code), "No session open");
        EXPECT_EQ(e.function, row.function);
    }
    EXPECT_EQ(std::string(fake_call_log()).find("C_SetPIN"), std::string::npos);
}

// Random generation and seeding work before any login; the first call opens the session it needs.
// The token entry is still there afterwards.
TEST_F(FakeModule, RandomNumbersOpenTheirSession)
{
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    unsigned char random[8] = {};
    ASSERT_EQ(PKCS11_generate_random(&m.slots[0], random, sizeof(random)), 0);
    // Checks the byte the fake writes last, showing that the whole buffer was filled.
    EXPECT_EQ(random[7], 8);
    const unsigned char seed[4] = { 1, 2, 3, 4 };
    ASSERT_EQ(PKCS11_seed_random(&m.slots[0], seed, sizeof(seed)), 0);
    ASSERT_NE(m.slots[0].token, nullptr);
    EXPECT_STREQ(m.slots[0].token->label, "Card");
}

// The label sent to C_InitToken is always 32 bytes. A null label becomes "PKCS#11 Token", 13
// characters plus 19 spaces. A 40-character label is cut to its first 32.
TEST_F(FakeModule, TokenLabelIsPaddedToItsField)
{
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    ASSERT_EQ(PKCS11_init_token(m.slots[0].token, "so-pin", nullptr), 0);
    EXPECT_EQ(std::string(fake_last_init_label()), "PKCS#11 Token" + std::string(19, ' '));
    ASSERT_EQ(PKCS11_init_token(m.slots[0].token, "so-pin", std::string(40, 'L').c_str()), 0);
    EXPECT_EQ(std::string(fake_last_init_label()), std::string(32, 'L'));
}

struct CardTypeCase
{
    const char* name;
    CK_ULONG deviceError;
    CK_RV sessionInfoRv;
    int expected;
};

class CardType : public FakeModule, public ::testing::WithParamInterface<CardTypeCase>
{
};

// PKCS11_CardType opens a session, reads its device-error field, closes the session and returns
// the value as an int. The log proves the session is closed even when C_GetSessionInfo fails.
TEST_P(CardType, PassesOnTheDeviceErrorAndClosesTheSession)
{
    const CardTypeCase& c = GetParam();
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    fake_set_device_error(c.deviceError);
    if (c.sessionInfoRv != CKR_OK)
        fake_force_rv("C_GetSessionInfo", c.sessionInfoRv);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    fake_clear_log();
    EXPECT_EQ(PKCS11_CardType(&m.slots[0]), c.expected);
    EXPECT_STREQ(fake_call_log(), "C_OpenSession,C_GetSessionInfo,C_CloseSession");
    // The next operation opens a fresh session.
    fake_clear_log();
    unsigned char random[8];
    EXPECT_EQ(PKCS11_generate_random(&m.slots[0], random, sizeof(random)), 0);
    EXPECT_STREQ(fake_call_log(), "C_OpenSession,C_GenerateRandom");
}

// Only the low 32 bits survive: 0x100000007 gives 7, and 0x80000001 becomes a negative int. A
// failing C_GetSessionInfo returns its CK_RV instead, e.g. 0xB3 for CKR_SESSION_HANDLE_INVALID.
INSTANTIATE_TEST_SUITE_P(DeviceErrors, CardType,
    ::testing::Values(CardTypeCase { "zero", 0, CKR_OK, 0 }, CardTypeCase { "four", 4, CKR_OK, 4 },
        CardTypeCase { "cut_to_32_bits", 0x100000007UL, CKR_OK, 7 },
        CardTypeCase { "high_bit", 0x80000001UL, CKR_OK, static_cast<int>(0x80000001u) },
        CardTypeCase { "session_info_fails", 0, CKR_SESSION_HANDLE_INVALID, 0xB3 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Certificates and keys ------------------------------------------------------------------

struct ListCase
{
    const char* name;
    // Certificates to add, all sharing one DER, given as ID and label pairs.
    std::vector<std::pair<Bytes, const char*>> certs; // id, label
    // Labels the listing must return, in order.
    std::vector<const char*> listed;
};

class CertificateListing : public FakeModule, public ::testing::WithParamInterface<ListCase>
{
};

// If one certificate carries SIGN_ID, only that certificate is listed; otherwise all of them are,
// in the order added.
TEST_P(CertificateListing, SignCertificatesHideTheOthers)
{
    const ListCase& c = GetParam();
    CK_SLOT_ID slot = fake_add_slot("Reader", "Card", CKR_OK, usable());
    PkeyPtr key(EVP_RSA_gen(1024));
    Bytes der = makeCertificate(key.get());
    for (const auto& [id, label] : c.certs)
        addCert(slot, id, label, der);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    // A second listing must give the same answer as the first, whether it reuses the stored list
    // or searches the token again.
    for (int pass = 0; pass < 2;
         ++pass) { // the second call answers from the list or searches again
        PKCS11_CERT_ENTRY* certs = nullptr;
        unsigned int count = 0;
        ASSERT_EQ(PKCS11_enumerate_certs(m.slots[0].token, &certs, &count), 0);
        ASSERT_EQ(count, c.listed.size());
        for (unsigned int i = 0; i < count; ++i) {
            EXPECT_STREQ(certs[i].label, c.listed[i]);
            EXPECT_NE(certs[i].x509, nullptr);
        }
    }
}

// The three-byte ID 'S','I','G' is not SIGN_ID, so it hides nothing.
INSTANTIATE_TEST_SUITE_P(Tokens, CertificateListing,
    ::testing::Values(
        ListCase { "sign_one_of_two",
            { { Bytes { 1 }, "ENC" }, { Bytes(SIGN_ID, SIGN_ID + 4), "SIGN" } }, { "SIGN" } },
        ListCase { "no_sign_three_others",
            { { Bytes { 1 }, "A" }, { Bytes { 2 }, "B" }, { Bytes { 'S', 'I', 'G' }, "C" } },
            { "A", "B", "C" } },
        ListCase { "none", {}, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// A 5000-byte value still gives an entry with its label and one-byte ID, but no parsed
// certificate. The listing itself still succeeds.
TEST_F(FakeModule, OversizedCertificateIsListedWithoutItsCertificate)
{
    CK_SLOT_ID slot = fake_add_slot("Reader", "Card", CKR_OK, usable());
    addCert(slot, Bytes { 9 }, "BIG", Bytes(5000, 0x30));
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(PKCS11_enumerate_certs(m.slots[0].token, &certs, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(certs[0].x509, nullptr);
    EXPECT_STREQ(certs[0].label, "BIG");
    ASSERT_EQ(certs[0].id_len, 1u);
    EXPECT_EQ(certs[0].id[0], 9);
}

// The EC key is skipped and the public key is not counted. That leaves three entries: the sign key
// first, then the keys in the order added, so the sign key shows twice and both entries point at
// one object.
TEST_F(FakeModule, KeyListingPutsSignKeysFirstAndSkipsOtherKeyTypes)
{
    CK_SLOT_ID slot = fake_add_slot("Reader", "Card", CKR_OK, usable());
    Bytes modulus(128, 0xC3);
    addKey(slot, CKO_PRIVATE_KEY, CKK_EC, Bytes { 7 }, "EC", Bytes(32, 1));
    addKey(slot, CKO_PRIVATE_KEY, CKK_RSA, Bytes { 1 }, "ENC", modulus);
    addKey(slot, CKO_PRIVATE_KEY, CKK_RSA, Bytes(SIGN_ID, SIGN_ID + 4), "SIGN", modulus);
    addKey(slot, CKO_PUBLIC_KEY, CKK_RSA, Bytes { 1 }, "ENC", modulus);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(PKCS11_enumerate_keys(m.slots[0].token, &keys, &count), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(keys[0].label, "SIGN");
    EXPECT_STREQ(keys[1].label, "ENC");
    EXPECT_STREQ(keys[2].label, "SIGN");
    EXPECT_EQ(PRIVKEY(&keys[0])->object, PRIVKEY(&keys[2])->object);
    for (unsigned int i = 0; i < count; ++i)
        EXPECT_EQ(keys[i].isPrivate, 1);
    // With a third argument of 1, only private keys are searched, so "ENC" is found; with 0 it is
    // not. "EC" was never listed, so it is not found either.
    EXPECT_EQ(PKCS11_find_key_by_label(m.slots[0].token, "ENC", 1), &keys[1]);
    EXPECT_EQ(PKCS11_find_key_by_label(m.slots[0].token, "ENC", 0), nullptr);
    EXPECT_EQ(PKCS11_find_key_by_label(m.slots[0].token, "EC", 1), nullptr);
    // An ID made of the first three bytes of SIGN_ID is enough to find the sign entry.
    EXPECT_EQ(PKCS11_find_key_by_id(m.slots[0].token, SIGN_ID, 3, 1), &keys[0]);
    // The size is in bytes: a 128-byte modulus gives 128.
    EXPECT_EQ(PKCS11_get_key_size(&keys[1]), 128);
    EXPECT_EQ(PKCS11_get_key_type(&keys[1]), EVP_PKEY_RSA);
    // A login drops the key list; the next listing reads the token again.
    ASSERT_EQ(PKCS11_login(&m.slots[0], 0, "1234"), 0);
    // nkeys of -1 marks the list as unread.
    EXPECT_EQ(PRIVTOKEN(m.slots[0].token)->nkeys, -1);
}

struct StoreCase
{
    const char* name;
    CK_RV rv;
};

class CertificateStore : public FakeModule, public ::testing::WithParamInterface<StoreCase>
{
};

// Both store calls return the module's CK_RV as an int, so vendor codes above 0x80000000 come back
// negative.
TEST_P(CertificateStore, ReturnsTheModulesResult)
{
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    fake_force_rv("C_CreateObject", GetParam().rv);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    const Bytes der(300, 0x30), subject { 0x30, 1, 2 }, issuer { 0x30, 3, 4 };
    const unsigned char id[] = { 'L', 'B' };
    EXPECT_EQ(PKCS11_store_certificate2(m.slots[0].token, der.data(), der.size(), "LB", id, 2,
                  subject.data(), subject.size(), issuer.data(), issuer.size()),
        static_cast<int>(GetParam().rv));
    CK_ATTRIBUTE_TYPE types[16];
    // The full call sends eight attributes in this order. The shorter call, with no label, ID,
    // subject or issuer, sends four.
    ASSERT_EQ(fake_last_template_types(2, types, 16), 8u);
    const CK_ATTRIBUTE_TYPE order[] = { CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_ID, CKA_SUBJECT,
        CKA_ISSUER, CKA_CERTIFICATE_TYPE, CKA_VALUE };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(types[i], order[i]) << i;
    // Nothing is queued: the caller turns the returned CK_RV into its own error.
    EXPECT_EQ(ERR_peek_error(), 0u); // the caller maps the result; nothing is queued
    EXPECT_EQ(
        PKCS11_store_certificate(m.slots[0].token, der.data(), der.size(), nullptr, nullptr, 0),
        static_cast<int>(GetParam().rv));
    EXPECT_EQ(fake_last_template_types(2, types, 16), 4u);
}

INSTANTIATE_TEST_SUITE_P(Results, CertificateStore,
    ::testing::Values(StoreCase { "stored", CKR_OK }, StoreCase { "vendor_6608", 0x80006608UL },
        StoreCase { "vendor_6620", 0x80006620UL },
        StoreCase { "device_memory", CKR_DEVICE_MEMORY }),
    [](const auto& info) { return std::string(info.param.name); });

struct KeygenCase
{
    // Each case sets the global v_CardType, asks for a usage, and lists the attribute types
    // expected in the public and private templates, in order.
    const char* name;
    int cardType;
    int usage;
    std::vector<CK_ATTRIBUTE_TYPE> publicTypes;
    std::vector<CK_ATTRIBUTE_TYPE> privateTypes;
};

class KeyPairTemplate : public FakeModule, public ::testing::WithParamInterface<KeygenCase>
{
};

TEST_P(KeyPairTemplate, SendsTheCardTypesTemplateAndABigEndianExponent)
{
    const KeygenCase& c = GetParam();
    fake_add_slot("Reader", "Card", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    // v_CardType is global, so it is put back to 0 right after the call, so later tests do not see
    // this case's card type.
    v_CardType = c.cardType;
    EXPECT_EQ(PKCS11_generateRSAKey(m.slots[0].token, 2048, "LBL", c.usage), 0);
    v_CardType = 0;
    CK_ATTRIBUTE_TYPE types[16];
    size_t n = fake_last_template_types(0, types, 16);
    EXPECT_EQ(std::vector<CK_ATTRIBUTE_TYPE>(types, types + n), c.publicTypes);
    n = fake_last_template_types(1, types, 16);
    EXPECT_EQ(std::vector<CK_ATTRIBUTE_TYPE>(types, types + n), c.privateTypes);
    unsigned char value[16];
    size_t length = sizeof(value);
    ASSERT_EQ(fake_last_template_attr(0, CKA_PUBLIC_EXPONENT, value, &length), 1);
    // The exponent 65537 is sent as three big-endian bytes, while CKA_MODULUS_BITS is a native
    // CK_ULONG holding 2048.
    EXPECT_EQ(Bytes(value, value + length), (Bytes { 0x01, 0x00, 0x01 }));
    length = sizeof(value);
    ASSERT_EQ(fake_last_template_attr(0, CKA_MODULUS_BITS, value, &length), 1);
    CK_ULONG bits = 0;
    ASSERT_EQ(length, sizeof(bits));
    memcpy(&bits, value, sizeof(bits));
    EXPECT_EQ(bits, 2048u);
}

// Types 1 and 3 send one usage per key. Type 4 sends both usages, the requested one first, and
// adds CKA_EXTRACTABLE to the private key and CKA_ID to both keys.
INSTANTIATE_TEST_SUITE_P(CardTypes, KeyPairTemplate,
    ::testing::Values(
        KeygenCase { "type3_signing", 3, 1,
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_VERIFY, CKA_MODULUS_BITS,
                CKA_PUBLIC_EXPONENT },
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_SIGN } },
        KeygenCase { "type1_encryption", 1, 2,
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ENCRYPT, CKA_MODULUS_BITS,
                CKA_PUBLIC_EXPONENT },
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_DECRYPT } },
        KeygenCase { "type4_signing", 4, 1,
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_VERIFY, CKA_ENCRYPT,
                CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT, CKA_ID },
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_SIGN, CKA_DECRYPT,
                CKA_EXTRACTABLE, CKA_ID } },
        KeygenCase { "type4_encryption", 4, 2,
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ENCRYPT, CKA_VERIFY,
                CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT, CKA_ID },
            { CKA_LABEL, CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_DECRYPT, CKA_SIGN,
                CKA_EXTRACTABLE, CKA_ID } }),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer is filled with 0xEE first. A search that finds nothing still returns 0 and leaves all
// 255 bytes zero.
TEST_F(FakeModule, DataObjectReadLeavesZerosWhenNoneMatches)
{
    CK_SLOT_ID slot = fake_add_slot("Reader", "Card", CKR_OK, usable());
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    unsigned char out[255];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(PKCS11_find_Data_by_label(m.slots[0].token, "BasicData", out), 0);
    EXPECT_EQ(Bytes(out, out + sizeof(out)), Bytes(255, 0));

    CK_OBJECT_CLASS cls = CKO_DATA;
    const char value[] = "B-0001";
    // The label and the value are sent without a terminator (9 and 6 bytes). The zeros after the
    // copied value end the string STREQ reads.
    CK_ATTRIBUTE attrs[]
        = { { CKA_CLASS, &cls, sizeof(cls) }, { CKA_LABEL, const_cast<char*>("BasicData"), 9 },
              { CKA_VALUE, const_cast<char*>(value), 6 } };
    fake_add_object(slot, attrs, 3);
    EXPECT_EQ(PKCS11_find_Data_by_label(m.slots[0].token, "BasicData", out), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "B-0001");
}

// ---- Signing and decryption -----------------------------------------------------------------

class CardKey : public FakeModule
{
protected:
    // Each CardKey test starts logged in, holding the first listed key: the sign key, with a
    // 128-byte modulus. An ASSERT that fails stops only SetUp, and gtest then skips the test body.
    void SetUp() override
    {
        FakeModule::SetUp();
        CK_SLOT_ID slot = fake_add_slot("Reader", "Card", CKR_OK, usable());
        addKey(
            slot, CKO_PRIVATE_KEY, CKK_RSA, Bytes(SIGN_ID, SIGN_ID + 4), "SIGN", Bytes(128, 0xC3));
        module = std::make_unique<LoadedModule>(FAKE_MODULE);
        ASSERT_TRUE(module->listed);
        ASSERT_EQ(PKCS11_login(&module->slots[0], 0, "1234"), 0);
        unsigned int count = 0;
        PKCS11_KEY_ENTRY* keys = nullptr;
        ASSERT_EQ(PKCS11_enumerate_keys(module->slots[0].token, &keys, &count), 0);
        ASSERT_GE(count, 1u);
        key = &keys[0];
    }
    // Releases the slots and unloads the module. key points into the token's key list, so it is
    // not used after this.
    void TearDown() override { module.reset(); }

    std::unique_ptr<LoadedModule> module;
    PKCS11_KEY_ENTRY* key = nullptr;
};

// The hash bytes are 0 to 19. The card receives 35 bytes: a 15-byte DigestInfo prefix followed by
// the 20 hash bytes. The signature is 128 bytes, the modulus size.
TEST_F(CardKey, Sha1DigestGoesToTheCardAsDigestInfo)
{
    unsigned char hash[20];
    for (int i = 0; i < 20; ++i)
        hash[i] = static_cast<unsigned char>(i);
    unsigned char sig[512];
    unsigned int siglen = 0;
    ASSERT_EQ(PKCS11_sign(NID_sha1, hash, 20, sig, &siglen, key), 1);
    EXPECT_EQ(siglen, 128u);
    unsigned char sent[64];
    ASSERT_EQ(fake_last_sign_input(sent, sizeof(sent)), 35u);
    const Bytes prefix { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05,
        0x00, 0x04, 0x14 };
    EXPECT_EQ(Bytes(sent, sent + 15), prefix);
    EXPECT_EQ(Bytes(sent + 15, sent + 35), Bytes(hash, hash + 20));
}

struct RefusedSignCase
{
    const char* name;
    int nid;
    unsigned int length;
};

class SignRefusedBeforeTheCard : public CardKey,
                                 public ::testing::WithParamInterface<RefusedSignCase>
{
};

// Each refused input returns 0 and never reaches C_Sign, and a null key is refused the same way.
TEST_P(SignRefusedBeforeTheCard, NeverCallsTheModule)
{
    Bytes message(GetParam().length, 0x11);
    unsigned char sig[512];
    unsigned int siglen = 0;
    fake_clear_log();
    EXPECT_EQ(PKCS11_sign(GetParam().nid, message.data(), message.size(), sig, &siglen, key), 0);
    EXPECT_EQ(std::string(fake_call_log()).find("C_Sign"), std::string::npos) << fake_call_log();
    EXPECT_EQ(PKCS11_sign(NID_sha1, message.data(), 20, sig, &siglen, nullptr), 0);
}

// An md5_sha1 digest of 35 bytes, SHA-256 with a 100-byte digest, and a NID with no object are all
// stopped before the card.
INSTANTIATE_TEST_SUITE_P(Inputs, SignRefusedBeforeTheCard,
    ::testing::Values(RefusedSignCase { "md5_sha1_of_35_bytes", NID_md5_sha1, 35 },
        RefusedSignCase { "digest_info_too_long", NID_sha256, 100 },
        RefusedSignCase { "nid_without_object", NID_undef, 20 }),
    [](const auto& info) { return std::string(info.param.name); });

// The fake returns a 100-byte signature for a 128-byte key. The sign call refuses it with a PKCS11
// error, and private_encrypt also fails with -1.
TEST_F(CardKey, ShortSignatureIsRefused)
{
    const Bytes shortSig(100, 0x42);
    fake_set_signature(shortSig.data(), shortSig.size());
    unsigned char hash[32] = {};
    unsigned char sig[512];
    unsigned int siglen = 0;
    EXPECT_EQ(PKCS11_sign(NID_sha256, hash, 32, sig, &siglen, key), 0);
    EXPECT_EQ(ERR_GET_LIB(firstError().code), ERR_LIB_PKCS11);
    EXPECT_EQ(PKCS11_private_encrypt(51, sig, sig, key, RSA_PKCS1_PADDING), -1);
}

// A card refusal keeps the module's code in the reason bits, under PKCS11_rsa_sign or
// PKCS11_rsa_decrypt.
TEST_F(CardKey, CardRefusalCarriesTheModulesReason)
{
    fake_force_rv("C_Sign", CKR_PIN_LOCKED);
    unsigned char hash[32] = {};
    unsigned char sig[512];
    unsigned int siglen = 0;
    EXPECT_EQ(PKCS11_sign(NID_sha256, hash, 32, sig, &siglen, key), 0);
    QueuedError e = firstError();
    EXPECT_EQ(e.code & 0xFFF, 0xA4u);
    EXPECT_EQ(e.function, "PKCS11_rsa_sign");
    fake_force_rv("C_Decrypt", CKR_ENCRYPTED_DATA_INVALID);
    unsigned char cipher[128] = {};
    unsigned char plain[128];
    EXPECT_EQ(PKCS11_private_decrypt(128, cipher, plain, key, RSA_PKCS1_PADDING), 0);
    e = firstError();
    EXPECT_EQ(ERR_GET_REASON(e.code), CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(e.function, "PKCS11_rsa_decrypt");
}

// RSA_NO_PADDING is refused with -1 before the card. Decryption also prints the message on stdout.
// PKCS11_verify takes no arguments and fails with reason 1028.
TEST_F(CardKey, OnlyPkcs1PaddingReachesTheCard)
{
    unsigned char in[128] = {};
    unsigned char out[128];
    testing::internal::CaptureStdout();
    EXPECT_EQ(PKCS11_private_decrypt(128, in, out, key, RSA_NO_PADDING), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "pkcs11 engine: only RSA_PKCS1_PADDING allowed so far\n");
    EXPECT_EQ(PKCS11_private_encrypt(20, in, out, key, RSA_NO_PADDING), -1);
    EXPECT_EQ(PKCS11_verify(), -1);
    EXPECT_EQ(ERR_GET_REASON(firstError().code), 1028);
}

TEST_F(CardKey, EvpKeyCarriesTheCardModulus)
{
    // The private and the public key are the same EVP_PKEY. Its size is the card modulus, 128
    // bytes.
    EVP_PKEY* pk = PKCS11_get_private_key(key);
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(PKCS11_get_public_key(key), pk);
    EXPECT_EQ(EVP_PKEY_get_size(pk), 128);
    BIGNUM* n = nullptr;
    EXPECT_EQ(PKCS11_get_key_modulus(key, &n), -1);
    EXPECT_EQ(BN_num_bytes(n), 128);
    BN_free(n);
}

// ---- Garbage from the module ----------------------------------------------------------------

struct GarbageCase
{
    const char* name;
    int mode;
    // Runs the operation on a loaded module (null when listing itself must fail); true = failed.
    std::function<bool(LoadedModule&, PKCS11_KEY_ENTRY*)> fails;
};

class Garbage : public FakeModule, public ::testing::WithParamInterface<GarbageCase>
{
};

// The token gets a key, a certificate and a data object. Keys are listed and the EVP key is built
// before garbage is switched on, so only the operation under test sees the bad answers.
TEST_P(Garbage, FailsWithAQueuedErrorAndNoCrash)
{
    CK_SLOT_ID slot = fake_add_slot("Reader", "Card", CKR_OK, usable());
    addKey(slot, CKO_PRIVATE_KEY, CKK_RSA, Bytes { 1 }, "K", Bytes(128, 0xC3));
    PkeyPtr certKey(EVP_RSA_gen(1024));
    addCert(slot, Bytes { 1 }, "C", makeCertificate(certKey.get()));
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE data[] = { { CKA_CLASS, &dataClass, sizeof(dataClass) },
        { CKA_LABEL, const_cast<char*>("D"), 1 }, { CKA_VALUE, const_cast<char*>("value"), 5 } };
    fake_add_object(slot, data, 3);
    LoadedModule m(FAKE_MODULE);
    ASSERT_TRUE(m.listed);
    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(PKCS11_enumerate_keys(m.slots[0].token, &keys, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_NE(PKCS11_get_private_key(&keys[0]), nullptr);
    fake_set_garbage(GetParam().mode);
    EXPECT_TRUE(GetParam().fails(m, &keys[0]));
    QueuedError e = firstError();
    EXPECT_EQ(ERR_GET_LIB(e.code), ERR_LIB_PKCS11) << e.text;
    // Switched off in the test, and fake_reset in SetUp clears it again if an ASSERT stopped the
    // test early.
    fake_set_garbage(FAKE_GARBAGE_NONE);
}

// Each helper returns true when the operation failed, judged by its own convention: -1 for
// listings and decryption, 0 for signing.
bool relistFails(LoadedModule& m, PKCS11_KEY_ENTRY*)
{
    PKCS11_SLOT_ENTRY* slots = nullptr;
    unsigned int count = 0;
    return PKCS11_enumerate_slots(m.ctx, &slots, &count) == -1;
}

bool certListFails(LoadedModule& m, PKCS11_KEY_ENTRY*)
{
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    return PKCS11_enumerate_certs(m.slots[0].token, &certs, &count) == -1;
}

bool signFails(LoadedModule&, PKCS11_KEY_ENTRY* key)
{
    unsigned char hash[32] = {};
    unsigned char sig[2048];
    unsigned int siglen = 0;
    return PKCS11_sign(NID_sha256, hash, 32, sig, &siglen, key) == 0;
}

bool decryptFails(LoadedModule&, PKCS11_KEY_ENTRY* key)
{
    unsigned char cipher[128] = {};
    unsigned char plain[2048];
    return PKCS11_private_decrypt(128, cipher, plain, key, RSA_PKCS1_PADDING) == -1;
}

// out is not set beforehand, so a true result means the failing read itself wrote the leading
// zero.
bool dataReadLeavesNothing(LoadedModule& m, PKCS11_KEY_ENTRY*)
{
    unsigned char out[255];
    return PKCS11_find_Data_by_label(m.slots[0].token, "D", out) == -1 && out[0] == 0;
}

// Failure here is a 0 result that leaves n null.
bool modulusFails(LoadedModule&, PKCS11_KEY_ENTRY* key)
{
    BIGNUM* n = nullptr;
    return PKCS11_get_key_modulus(key, &n) == 0 && n == nullptr;
}

// "slot_count_2_pow_40" has the module report 2^40 slots. The other modes send a slot count that
// grows, attributes longer than the buffer or unavailable with CKR_OK, more handles than asked
// for, and output longer than the key.
INSTANTIATE_TEST_SUITE_P(Answers, Garbage,
    ::testing::Values(GarbageCase { "slot_count_2_pow_40", FAKE_GARBAGE_SLOT_COUNT, relistFails },
        GarbageCase { "slot_count_grows", FAKE_GARBAGE_SLOT_GROWS, relistFails },
        GarbageCase { "attribute_longer_than_buffer", FAKE_GARBAGE_ATTR_LONG, certListFails },
        GarbageCase {
            "attribute_unavailable_with_ok", FAKE_GARBAGE_ATTR_UNAVAILABLE, certListFails },
        GarbageCase { "modulus_longer_than_buffer", FAKE_GARBAGE_ATTR_LONG, modulusFails },
        GarbageCase { "more_handles_than_asked", FAKE_GARBAGE_FIND_COUNT, certListFails },
        GarbageCase { "data_search_more_handles", FAKE_GARBAGE_FIND_COUNT, dataReadLeavesNothing },
        GarbageCase { "signature_longer_than_modulus", FAKE_GARBAGE_SIGN_LONG, signFails },
        GarbageCase { "plain_text_longer_than_cipher", FAKE_GARBAGE_SIGN_LONG, decryptFails }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ---- The exported module --------------------------------------------------------------------

TEST(ExportedModule, OffersTheLayerByNameAndLoadsAModuleThroughIt)
{
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so each dlsym below finds
    // what this library itself exports.
    void* lib = dlopen(VELKCRYPTOLIB_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = { "PKCS11_CTX_new", "PKCS11_CTX_init_args", "PKCS11_CTX_load",
        "PKCS11_CTX_unload", "PKCS11_CTX_free", "ERR_load_PKCS11_strings", "PKCS11_enumerate_slots",
        "PKCS11_release_all_slots", "PKCS11_get_slotid_from_slot", "PKCS11_find_token",
        "PKCS11_find_token_by_label", "PKCS11_find_token_by_ReaderName", "PKCS11_open_session",
        "PKCS11_CardType", "PKCS11_login", "PKCS11_logout", "PKCS11_init_token", "PKCS11_init_pin",
        "PKCS11_change_pin", "PKCS11_seed_random", "PKCS11_generate_random",
        "PKCS11_enumerate_certs", "PKCS11_find_certificate", "PKCS11_findCert_by_X509Cert",
        "PKCS11_store_certificate", "PKCS11_store_certificate2", "pkcs11_Del_cert",
        "pkcs11_Del_key", "PKCS11_enumerate_keys", "PKCS11_find_key", "PKCS11_find_Privatekey",
        "PKCS11_find_key_by_label", "PKCS11_find_key_by_id", "PKCS11_find_by_X509Cert",
        "PKCS11_get_private_key", "PKCS11_get_public_key", "PKCS11_get_key_type",
        "PKCS11_get_key_modulus", "PKCS11_get_key_exponent", "PKCS11_get_key_size",
        "PKCS11_get_key_value", "PKCS11_generateRSAKey", "PKCS11_generate_key",
        "PKCS11_store_private_key", "PKCS11_store_public_key", "PKCS11_find_Data_by_label",
        "PKCS11_get_rsa_method", "PKCS11_sign", "PKCS11_private_encrypt", "PKCS11_private_decrypt",
        "PKCS11_verify" };
    for (const char* name : names)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "C_LoadModule"), nullptr); // the loader's helpers stay inside

    fake_reset();
    fake_add_slot("Reader", "Card", CKR_OK, CKF_TOKEN_INITIALIZED);
    // The pointers are cast to the types of the test's own declarations, so the exported
    // signatures must match those declarations.
    auto ctxNew = reinterpret_cast<decltype(&PKCS11_CTX_new)>(dlsym(lib, "PKCS11_CTX_new"));
    auto ctxLoad = reinterpret_cast<decltype(&PKCS11_CTX_load)>(dlsym(lib, "PKCS11_CTX_load"));
    auto ctxUnload
        = reinterpret_cast<decltype(&PKCS11_CTX_unload)>(dlsym(lib, "PKCS11_CTX_unload"));
    auto ctxFree = reinterpret_cast<decltype(&PKCS11_CTX_free)>(dlsym(lib, "PKCS11_CTX_free"));
    PKCS11_CTX* ctx = ctxNew();
    ASSERT_NE(ctx, nullptr);
    // Loading through the library's exported functions must work just as the direct calls do, and
    // unloading returns CKR_OK.
    ASSERT_EQ(ctxLoad(ctx, FAKE_MODULE), 0);
    EXPECT_STREQ(ctx->description, "Fake Cryptoki");
    EXPECT_EQ(ctxUnload(ctx), CKR_OK);
    ctxFree(ctx);
    // The module stays loaded: OpenSSL keeps pointers to the error texts it registered.
}
