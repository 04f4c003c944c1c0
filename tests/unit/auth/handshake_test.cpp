/*
 * Tests the two site-authentication handshakes against the oracle helpers and secrets made by the
 * test. In the challenge handshake, GetServerAuth issues a SHA-256 challenge with a session
 * number. VerifyServerResponse opens serverAuthState when it gets the site's hash of the next
 * session number, and each new challenge closes it again. In the code handshake, GenAuthenCode
 * encrypts a random key and the origin's host under the key combined from parts a and b, and
 * CheckAuthenResponse accepts only the marker encrypted under that random key. SetUp resets all
 * three state groups and installs the test secrets, and TearDown puts the defaults back.
 */
#include "auth/cryptolib_authen.hpp"
#include "auth/server_auth.hpp"
#include "auth/site_auth_settings.hpp"
#include "core/agent_state.hpp"
#include "core/settings.hpp"
#include "openssl_oracle.hpp"

#include <cstdio>
#include <gtest/gtest.h>

using namespace brisel3;
using oracle::Bytes;

namespace {

// Test secrets made here, independent of the project's defaults.
struct SiteKeys
{
    // Two random 24-byte key parts; the key the code uses is their byte-wise XOR.
    Bytes a = oracle::random(24);
    Bytes b = oracle::random(24);

    Bytes combined() const
    {
        Bytes c(24);
        for (int i = 0; i < 24; ++i)
            c[i] = a[i] ^ b[i];
        return c;
    }
    static Bytes kcv(const Bytes& key)
    {
        // A check value is the first 4 bytes of the 3DES-CBC ciphertext of 8 zero bytes under the
        // key.
        auto block = oracle::tdesCbc(true, key, Bytes(8, 0), false);
        return Bytes(block.begin(), block.begin() + 4);
    }
    // aPart and bPart each hold 24 key bytes followed by their 4-byte check value, as 56 hex
    // digits. cPart holds only the combined key's check value, 8 digits.
    SiteAuthSecrets secrets() const
    {
        SiteAuthSecrets s;
        s.challengeKey = "0123ABC-4567DEF-89ABCDE";
        Bytes aPart = a, bPart = b, ka = kcv(a), kb = kcv(b);
        aPart.insert(aPart.end(), ka.begin(), ka.end());
        bPart.insert(bPart.end(), kb.begin(), kb.end());
        s.aPart = oracle::toHex(aPart);
        s.bPart = oracle::toHex(bPart);
        s.cPart = oracle::toHex(kcv(combined()));
        // 24 characters, framed by '|' at both ends; marker_short and marker_unframed below show
        // that both are checked.
        s.responseMarker = "|TEST-MARKER-0123456789|";
        return s;
    }
};

class Handshake : public testing::Test
{
protected:
    void SetUp() override
    {
        resetAgentState();
        resetServerAuth();
        resetAuthenState();
        setSiteAuthSecrets(keys.secrets());
    }
    // Puts the project's defaults back for later tests such as SiteAuthSettings.
    void TearDown() override { setSiteAuthSecrets(defaultSiteAuthSecrets()); }

    // The site's side of the challenge: SHA-256 of key + "-" + (session + 1) as 8 hex digits.
    static std::string siteAnswer(const std::string& challenge, const std::string& key)
    {
        auto dash = challenge.rfind('-');
        long session = std::stol(challenge.substr(dash + 1));
        char hex[16];
        // Example: for a challenge ending "-12345", the site hashes key + "-" + "0000303A", since
        // 12346 is 303A in upper-case hex.
        std::snprintf(hex, sizeof hex, "%08lX", session + 1);
        return oracle::toHex(oracle::sha256(key + "-" + hex));
    }

    // The site's side of the authentication code: decrypt it, check the host, take the random
    // key and answer the marker under it.
    std::string siteResponse(const std::string& code, const std::string& host,
        std::string marker = "|TEST-MARKER-0123456789|", bool underCombinedKey = false)
    {
        // Plaintext under the combined key: '|', 48 hex digits of the random key, then
        // "|AUTHENREQUEST|host|host||".
        auto request = oracle::tdesCbc(false, keys.combined(), oracle::fromHex(code));
        std::string text(request.begin(), request.end());
        EXPECT_EQ(text.substr(0, 1), "|");
        EXPECT_EQ(text.substr(49), "|AUTHENREQUEST|" + host + "|" + host + "||");
        auto randomKey = oracle::fromHex(text.substr(1, 48));
        EXPECT_EQ(oracle::toHex(randomKey), text.substr(1, 48)); // upper-case hex
        // The site's answer is the marker plus "ok", encrypted under the random key, or under the
        // combined key for the negative case.
        return oracle::toHex(oracle::tdesCbc(
            true, underCombinedKey ? keys.combined() : randomKey, oracle::bytesOf(marker + "ok")));
    }

    SiteKeys keys;
};

// --- server challenge ---------------------------------------------------------------------------

TEST_F(Handshake, ChallengeAnsweredBySiteOpensAndNextChallengeCloses)
{
    std::string key = keys.secrets().challengeKey;
    std::string challenge = GetServerAuth();
    ASSERT_EQ(challenge.size() > 65, true) << challenge;
    auto dash = challenge.rfind('-');
    // 64 hex digits of hash, then a dash, then the session number in decimal.
    ASSERT_EQ(dash, 64u);
    long session = std::stol(challenge.substr(65));
    EXPECT_EQ(session & 0x80008000L, 0); // two 15-bit halves
    char hex[16];
    // The hash covers the session as 8 upper-case hex digits, not the decimal text sent.
    std::snprintf(hex, sizeof hex, "%08lX", session);
    EXPECT_EQ(challenge.substr(0, 64), oracle::toHex(oracle::sha256(key + "-" + hex)));
    EXPECT_EQ(serverAuthState, AUTH_NOT_YET);

    std::string answer = siteAnswer(challenge, key);
    // Text after a correct answer does not stop it from opening the gate.
    EXPECT_EQ(VerifyServerResponse(answer + "anything after"), 0);
    EXPECT_EQ(serverAuthState, 0);
    EXPECT_EQ(errorCode, 0);

    // A new challenge closes the gate without setting errorCode. The spent answer then fails, and
    // 3004 is stored in both the state and errorCode.
    GetServerAuth();
    EXPECT_EQ(serverAuthState, AUTH_NOT_YET);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(VerifyServerResponse(answer), 3004) << "the first challenge's answer is spent";
    EXPECT_EQ(serverAuthState, 3004);
    EXPECT_EQ(errorCode, 3004);
}

TEST_F(Handshake, ChallengeAnswersThatFail)
{
    std::string key = keys.secrets().challengeKey;
    std::string answer = siteAnswer(GetServerAuth(), key);
    std::string lower = answer;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lower-case hex, 63 digits, empty text, a 100000-character text and an answer under another
    // key all fail with 3004.
    for (const auto& wrong : { lower, answer.substr(0, 63), std::string(), std::string(100000, 'A'),
             siteAnswer(GetServerAuth(), "FFFFFFF-FFFFFFF-FFFFFFF") })
        EXPECT_EQ(VerifyServerResponse(wrong), 3004);
    EXPECT_EQ(serverAuthState, 3004);

    // A good answer after a bad one still opens, and a bad one after it closes again.
    std::string challenge = GetServerAuth();
    EXPECT_EQ(VerifyServerResponse(siteAnswer(challenge, key)), 0);
    EXPECT_EQ(VerifyServerResponse(lower), 3004);
    EXPECT_EQ(serverAuthState, 3004);
}

TEST_F(Handshake, UnusableChallengeKeyFailsWith3002)
{
    // Each key differs from the good 7-7-7 form in length, case or dash position. GetServerAuth
    // then issues no challenge, and any answer fails with 3002.
    for (const char* bad : { "", "0123ABC-4567DEF-89ABCD", "0123abc-4567def-89abcde",
             "0123ABC--567DEF-89ABCDE", "-123ABC-4567DEF-89ABCDE", "0123ABC-4567DEF-89ABCDEF" }) {
        auto s = keys.secrets();
        s.challengeKey = bad;
        setSiteAuthSecrets(s);
        EXPECT_EQ(GetServerAuth(), "") << bad;
        EXPECT_EQ(VerifyServerResponse(std::string(64, '0')), 3002) << bad;
        EXPECT_EQ(serverAuthState, 3002);
    }
}

// --- authentication code ------------------------------------------------------------------------

struct OriginCase
{
    const char* name;
    const char* origin;
    // Expected from GenAuthenCode and, after it, from GetErrorCode_w.
    int code;
    const char* host; // the host the site must find, for code 0
};

void PrintTo(const OriginCase& c, std::ostream* os)
{
    *os << c.name;
}

class AuthenOrigin : public Handshake, public testing::WithParamInterface<OriginCase>
{
};

TEST_P(AuthenOrigin, HostTakenFromTheOrigin)
{
    const auto& c = GetParam();
    EXPECT_EQ(GenAuthenCode(c.origin), c.code);
    EXPECT_EQ(GetErrorCode_w(), c.code);
    // A failed code leaves nothing pending, so any response gets 3002.
    if (c.code != 0) {
        EXPECT_EQ(CheckAuthenResponse("00"), 3002);
        return;
    }
    std::string code = GetAuthenCodeData();
    // Whole 8-byte blocks, 16 hex digits each.
    EXPECT_EQ(code.size() % 16, 0u);
    EXPECT_EQ(CheckAuthenResponse(siteResponse(code, c.host)), 0);
    EXPECT_EQ(GetAuthenState(), 0);
}

INSTANTIATE_TEST_SUITE_P(Handshake, AuthenOrigin,
    testing::Values(OriginCase { "ipv4_port_path", "https://10.1.2.3:8443/x", 0, "10.1.2.3" },
        OriginCase { "ipv4_http", "http://10.0.0.1/", 0, "10.0.0.1" },
        OriginCase { "host_name", "https://bank.example.com/pay?x=1", 0, "bank.example.com" },
        OriginCase { "host_name_no_path", "https://localhost", 0, "localhost" },
        OriginCase { "upper_case_scheme", "HTTPS://Bank.Example/", 0, "Bank.Example" },
        OriginCase { "backslashes", "http:\\\\10.0.0.1\\x", 0, "10.0.0.1" },
        OriginCase { "ftp", "ftp://10.0.0.1/", 3003, "" },
        OriginCase { "too_short", "http:", 3002, "" }, OriginCase { "empty", "", 3002, "" },
        OriginCase { "no_colon", "http//10.0.0.1/", 3002, "" },
        OriginCase { "no_host", "https:///", 3002, "" },
        OriginCase { "only_scheme", "https://", 3002, "" },
        OriginCase { "field_separator_in_host", "https://bank|10.0.0.1/", 3002, "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handshake, AuthenticatedOnceForTheProcess)
{
    EXPECT_EQ(CheckAuthenResponse("00"), 3002) << "no code issued yet";
    EXPECT_EQ(GetAuthenState(), 3001);
    ASSERT_EQ(GenAuthenCode("https://10.0.0.1/"), 0);
    std::string response = siteResponse(GetAuthenCodeData(), "10.0.0.1");
    // Issuing a code does not change the state; only a checked response does.
    EXPECT_EQ(GetAuthenState(), 3001);
    EXPECT_EQ(CheckAuthenResponse(response), 0);
    EXPECT_EQ(GetAuthenState(), 0);
    // Once authenticated, a new code is refused with 3005, and replaying the response gets 3002
    // while the state stays 0.
    EXPECT_EQ(GenAuthenCode("https://10.0.0.1/"), 3005);
    EXPECT_EQ(CheckAuthenResponse(response), 3002) << "already authenticated";
    EXPECT_EQ(GetAuthenState(), 0);
}

TEST_F(Handshake, OnlyTheLatestCodeCanBeAnswered)
{
    ASSERT_EQ(GenAuthenCode("https://10.0.0.1/"), 0);
    std::string first = GetAuthenCodeData();
    // The second code replaces the pending random key, so a response to the first no longer
    // decrypts to the marker.
    ASSERT_EQ(GenAuthenCode("https://10.0.0.1/"), 0);
    std::string second = GetAuthenCodeData();
    EXPECT_NE(first, second);
    EXPECT_EQ(CheckAuthenResponse(siteResponse(first, "10.0.0.1")), 3002);
    EXPECT_EQ(CheckAuthenResponse(siteResponse(second, "10.0.0.1")), 0);
}

TEST_F(Handshake, ResponsesThatFail)
{
    ASSERT_EQ(GenAuthenCode("https://bank.example/"), 0);
    std::string code = GetAuthenCodeData();
    std::string good = siteResponse(code, "bank.example");
    std::string lower = good;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case
    {
        const char* name;
        std::string response;
    } cases[] = {
        { "combined_key", siteResponse(code, "bank.example", "|TEST-MARKER-0123456789|", true) },
        { "wrong_marker", siteResponse(code, "bank.example", "|TEST-MARKER-0123456780|") },
        { "short_plaintext", siteResponse(code, "bank.example", "|TEST-MARKER-0123456", false) },
        { "empty", "" },
        { "odd_length", good.substr(1) },
        { "not_hex", "ZZ" + good.substr(2) },
        { "huge", std::string(100 * 1024, 'A') },
        { "one_block", good.substr(0, 16) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAuthenResponse(c.response), 3002) << c.name;
    // Unlike the challenge answer, this hex is accepted in lower case.
    EXPECT_EQ(CheckAuthenResponse(lower), 0) << "hex of either case decodes";
}

// Another hex digit in place of the one at `i`: the text stays hex, the value changes.
void flipDigit(std::string& hex, size_t i)
{
    hex[i] = hex[i] == '0' ? '1' : '0';
}

struct BrokenSetting
{
    const char* name;
    void (*spoil)(SiteAuthSecrets&);
};

void PrintTo(const BrokenSetting& c, std::ostream* os)
{
    *os << c.name;
}

class AuthenBrokenSettings : public Handshake, public testing::WithParamInterface<BrokenSetting>
{
};

// Any setting that fails its checks makes GenAuthenCode fail with 3002, leaves no code to answer,
// and keeps the state at 3001.
TEST_P(AuthenBrokenSettings, FailWith3002)
{
    auto s = keys.secrets();
    GetParam().spoil(s);
    setSiteAuthSecrets(s);
    EXPECT_EQ(GenAuthenCode("https://10.0.0.1/"), 3002);
    EXPECT_EQ(CheckAuthenResponse("00"), 3002);
    EXPECT_EQ(GetAuthenState(), 3001);
}

// Each part has 56 digits with the check value in digits 48 to 55, so digits 55 and 50 change a's
// and b's check values. Digit 2 is the high nibble of key byte 1. Cutting to 54 shortens the check
// value, and 55 leaves an odd count.
INSTANTIATE_TEST_SUITE_P(Handshake, AuthenBrokenSettings,
    testing::Values(
        BrokenSetting { "a_check_value", [](SiteAuthSecrets& s) { flipDigit(s.aPart, 55); } },
        BrokenSetting { "b_check_value", [](SiteAuthSecrets& s) { flipDigit(s.bPart, 50); } },
        BrokenSetting { "c_check_value", [](SiteAuthSecrets& s) { flipDigit(s.cPart, 0); } },
        // A high nibble: DES ignores the low bit of each key byte, so a low-nibble change may not change the key.
        BrokenSetting { "a_key_changed", [](SiteAuthSecrets& s) { flipDigit(s.aPart, 2); } },
        BrokenSetting {
            "halves_swapped_with_c", [](SiteAuthSecrets& s) { std::swap(s.aPart, s.cPart); } },
        BrokenSetting { "a_short", [](SiteAuthSecrets& s) { s.aPart.resize(54); } },
        BrokenSetting { "a_odd", [](SiteAuthSecrets& s) { s.aPart.resize(55); } },
        BrokenSetting { "b_not_hex", [](SiteAuthSecrets& s) { s.bPart[0] = 'x'; } },
        BrokenSetting { "c_empty", [](SiteAuthSecrets& s) { s.cPart.clear(); } },
        BrokenSetting { "c_long", [](SiteAuthSecrets& s) { s.cPart += "00"; } },
        BrokenSetting { "marker_short", [](SiteAuthSecrets& s) { s.responseMarker.pop_back(); } },
        BrokenSetting { "marker_unframed", [](SiteAuthSecrets& s) { s.responseMarker[0] = 'X'; } }),
    [](const auto& info) { return std::string(info.param.name); });

// --- settings -----------------------------------------------------------------------------------

TEST(SiteAuthSettings, DefaultsPassTheirOwnChecks)
{
    // This test runs outside the fixture, so it resets the state itself, before and after, to
    // leave no pending code behind.
    resetAuthenState();
    setSiteAuthSecrets(defaultSiteAuthSecrets());
    EXPECT_TRUE(challengeKeyValid(defaultSiteAuthSecrets().challengeKey));
    EXPECT_EQ(GenAuthenCode("https://10.0.0.1/"), 0);
    // After a successful code, the flags for all three check values are set.
    EXPECT_TRUE(aCodeChecked && bCodeChecked && cCodeChecked);
    resetAuthenState();
}

TEST(SiteAuthSettings, ReadFromTheSiteAuthSectionWithDefaultsForTheRest)
{
    Settings settings;
    settings.set("site_auth", "challenge_key", "AAAAAAA-BBBBBBB-CCCCCCC");
    settings.set("site_auth", "response_marker", "|0123456789012345678901|");
    settings.set("other", "a_part", "00");
    // Only keys in the site_auth section are read: a_part under another section is ignored, and
    // unset keys keep their defaults.
    auto s = siteAuthSecretsFrom(settings);
    auto d = defaultSiteAuthSecrets();
    EXPECT_EQ(s.challengeKey, "AAAAAAA-BBBBBBB-CCCCCCC");
    EXPECT_EQ(s.responseMarker, "|0123456789012345678901|");
    EXPECT_EQ(s.aPart, d.aPart);
    EXPECT_EQ(s.bPart, d.bPart);
    EXPECT_EQ(s.cPart, d.cPart);
}

} // namespace
