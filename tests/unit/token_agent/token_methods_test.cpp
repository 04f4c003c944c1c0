// The card methods and the token front-end against the scripted card library, loaded by path
// and bound by name as the agent does it with the real one.
#include "card/card_dialogs.hpp"
#include "card/token_front.hpp"
#include "core/agent_methods.hpp"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "fake_card_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace brisel3;

namespace {

constexpr int LIBRARY_CODE = 36897; // what VELK_GetErrorCode answers throughout
constexpr int EARLIER_CODE = 55; // errorCode before each case, owned by the agent

class ScriptedPin : public CardDialogs
{
public:
    // When `answer` is 0, askPin puts `typed` into the agent's global `password` before returning.
    int answer = 1; // 0 = OK with `typed`, 1 = Cancel
    std::string typed;
    int asked = 0;

    int askPin() override
    {
        ++asked;
        if (answer == 0)
            password = typed;
        return answer;
    }
    std::optional<std::string> pickReader(int, const std::string&) override
    {
        // The card methods never need a reader picker or a message box, so a call to either fails
        // the test.
        ADD_FAILURE() << "no reader picker in the card methods";
        return std::nullopt;
    }
    int showCardMessageBox(const CardMessageBoxSetup&) override
    {
        ADD_FAILURE() << "no card message box in the card methods";
        return CARD_BOX_CANCELLED;
    }
};

// The test links the fake too: dlopen by the same path finds that very copy, so the script
// below is the one the agent's bound functions read.
FakeCardLibrary& fake()
{
    // Runs once per process: both bindings are reset, opened on the one fake library and bound by
    // name lists. EXPECT is used rather than ASSERT because the lambda must return a value.
    static const bool bound = [] {
        handle1.resetForTests();
        handle3.resetForTests();
        EXPECT_TRUE(handle1.open(FAKE_CARD_LIBRARY)) << FAKE_CARD_LIBRARY;
        EXPECT_TRUE(handle3.open(FAKE_CARD_LIBRARY)) << FAKE_CARD_LIBRARY;
        handle1.bind(CARD_LIBRARY_FUNCTIONS);
        handle3.bind(BANK_CARD_FUNCTIONS);
        return true;
    }();
    (void)bound;
    return *fake_card_library();
}

class TokenAgent : public testing::Test
{
protected:
    void SetUp() override
    {
        // The script is cleared before each test, but the bindings from fake() are kept.
        fake().reset();
        fake().apiCode = LIBRARY_CODE;
        resetAgentState();
        // This module list is the exact text the SetTokenType row expects to reach
        // VELK_SetTokenType.
        std::snprintf(
            p11_dylib, sizeof p11_dylib, "%s", "/res/libHiCOSPKCS11.so,/res/libQUINMARKPKCS11.so");
        pkcs11ATXPath = p11_dylib;
        // Variant 4 answers GetCardType from the bank library, which is the GetCardTypeVariant4
        // row.
        dllnumber = 4;
        // Setting errorCode to a known earlier value lets each case tell whether the method
        // touched the error state.
        errorCode = EARLIER_CODE;
        errorFrom = ERROR_FROM_AGENT;
        setCardDialogs(&dialogs);
    }
    // Clears the dialog pointer so that no later code reaches this fixture's destroyed
    // ScriptedPin.
    void TearDown() override { setCardDialogs(nullptr); }

    DispatchResult run(std::string_view method, std::vector<std::string> params = {})
    {
        // The log is cleared just before dispatch, so the calls compared are only this method's
        // calls. Calls made in SetUp are dropped.
        fake().calls.clear();
        return agentMethodTable().dispatch(method, std::move(params), {});
    }

    ScriptedPin dialogs;
};

} // namespace

// ---- Every row: parameters, the function it reaches, reply and error-state rule -------------

namespace {

// Says what errorCode and errorFrom must hold after a row; ServedAsListed turns each rule into a
// pair. Unchanged and SourceAgent expect the same pair: EARLIER_CODE, from the agent.
enum class Rule {
    Library, // errorCode = VELK_GetErrorCode(), errorFrom 0
    Result, // errorCode = the function's result, errorFrom 0
    Unchanged,
    SourceAgent, // errorFrom 1, errorCode as it was
    ClearedCard, // 0 from the card library
    ClearedAgent, // 0 from the agent
    NotSupported, // 5004 from the agent
};

// `name` gives the test its suffix. `access` picks the branch GateClosed checks. `calls` must
// match the fake's log exactly and in order. `replyCode` defaults to 0.
struct RowCase
{
    const char* name;
    const char* method;
    Access access;
    std::vector<std::string> params;
    std::string reply;
    Rule rule;
    std::vector<std::string> calls;
    int replyCode = 0;
};

// Scripted only for the functions listed in Row::SetUp. A reply of "7" shows that the function's
// result was passed straight through.
constexpr int RESULT = 7; // what every scripted int function returns

// Each text getter answers with its own name, so the reply shows which getter was reached.
std::string t(const char* getter)
{
    return std::string("text of ") + getter;
}

// The subject and issuer rows answer in comma form, converted from the slash form scripted in
// Row::SetUp. SignPKCS1 and SignPKCS7 answer "0" although the library returns 7, and log 4 bytes
// for the UTF-16LE "AB". SelectCert with no parameter passes 0. IFXSign passes its second and
// third parameters to IFXSign1 in swapped order, and stops after that first step's result of 7.
// Rows that reach no library log no calls.
const RowCase ROW_CASES[] = {
    { "IFXVerify", "IFXVerify", Access::Open, {}, "5004", Rule::NotSupported, {}, 5004 },
    { "SelectedB64", "GetSelectedCertB64", Access::Open, {}, t("VELK_GetSelectedCertB64"),
        Rule::Library, { "VELK_GetSelectedCertB64()" } },
    { "SelectedSerial", "GetSelectedCertSerial", Access::Open, {}, t("VELK_GetSelectedCertSerial"),
        Rule::Library, { "VELK_GetSelectedCertSerial()" } },
    { "SelectedSubject", "GetSelectedCertSubject", Access::Open, {}, "C=TW,O=Bank,CN=Wang",
        Rule::Library, { "VELK_GetSelectedCertSubject()" } },
    { "SelectedIssuer", "GetSelectedCertIssuer", Access::Open, {}, "C=TW,O=Bank,CN=Bank CA",
        Rule::Library, { "VELK_GetSelectedCertIssuer()" } },
    { "SelectedNotBefore", "GetSelectedCertNotBefore", Access::Open, {},
        t("VELK_GetSelectedCertNotBefore"), Rule::Library, { "VELK_GetSelectedCertNotBefore()" } },
    { "SelectedNotAfter", "GetSelectedCertNotAfter", Access::Open, {},
        t("VELK_GetSelectedCertNotAfter"), Rule::Library, { "VELK_GetSelectedCertNotAfter()" } },
    { "HiCertType", "GetHiCertType", Access::Open, {}, t("VELK_GetHiCertType"), Rule::Library,
        { "VELK_GetHiCertType()" } },
    { "HiCertTailCitizenID", "GetHiCertTailCitizenID", Access::Open, {},
        t("VELK_GetHiCertTailCitizenID"), Rule::Library, { "VELK_GetHiCertTailCitizenID()" } },
    { "HiCertUniformOrganizationID", "GetHiCertUniformOrganizationID", Access::Open, {},
        t("VELK_GetHiCertUniformOrganizationID"), Rule::Library,
        { "VELK_GetHiCertUniformOrganizationID()" } },
    { "SetTokenType", "SetTokenType", Access::Gated, { "2 tokens" }, "7", Rule::Library,
        { "VELK_SetTokenType(2,\"/res/libHiCOSPKCS11.so,/res/libQUINMARKPKCS11.so\")" } },
    { "GetCardStatus", "GetCardStatus", Access::Gated, {}, "7", Rule::Library,
        { "VELK_GetCardStatus()" } },
    { "GetCardTypeVariant4", "GetCardType", Access::Gated, {}, "7", Rule::SourceAgent,
        { "GetCardType()" } },
    { "GetGPKICardNo", "GetGPKICardNo", Access::Gated, {}, t("VELK_GetGPKICardNo"), Rule::Library,
        { "VELK_GetGPKICardNo()" } },
    { "LoginWithPin", "Login", Access::Gated, { "1234" }, "7", Rule::Library,
        { "VELK_Login(right pin,\"\")" } },
    { "Logout", "Logout", Access::Gated, {}, "7", Rule::Library, { "VELK_Logout()" } },
    { "SelectCert", "SelectCert", Access::Gated, { "2" }, "7", Rule::Library,
        { "VELK_SelectCert(2)" } },
    { "SelectCertWithoutParameter", "SelectCert", Access::Gated, {}, "7", Rule::Library,
        { "VELK_SelectCert(0)" } },
    { "SetProviderName", "SetProviderName", Access::Gated, { "x" }, "", Rule::Unchanged, {} },
    { "SignPKCS1", "SignPKCS1", Access::Gated, { "AB" }, "0", Rule::Library,
        { "VELK_SignPKCS1(4)" } },
    { "SignPKCS7", "SignPKCS7", Access::Gated, { "AB" }, "0", Rule::Library,
        { "VELK_SignPKCS7(4)" } },
    { "VerifyPKCS7", "VerifyPKCS7", Access::Gated, { "MIIB" }, "7", Rule::Result,
        { "VELK_VerifyPKCS7(\"MIIB\")" } },
    { "VerifiedContent", "GetVerifiedContent", Access::Gated, {}, t("VELK_GetVerifiedContent"),
        Rule::Library, { "VELK_GetVerifiedContent()" } },
    { "VerifiedB64", "GetVerifiedCertB64", Access::Gated, {}, t("VELK_GetVerifiedCertB64"),
        Rule::Library, { "VELK_GetVerifiedCertB64()" } },
    { "VerifiedSerial", "GetVerifiedCertSerial", Access::Gated, {}, t("VELK_GetVerifiedCertSerial"),
        Rule::Library, { "VELK_GetVerifiedCertSerial()" } },
    { "VerifiedSubject", "GetVerifiedCertSubject", Access::Gated, {},
        t("VELK_GetVerifiedCertSubject"), Rule::Library, { "VELK_GetVerifiedCertSubject()" } },
    { "VerifiedIssuer", "GetVerifiedCertIssuer", Access::Gated, {}, t("VELK_GetVerifiedCertIssuer"),
        Rule::Library, { "VELK_GetVerifiedCertIssuer()" } },
    { "VerifiedNotBefore", "GetVerifiedCertNotBefore", Access::Gated, {},
        t("VELK_GetVerifiedCertNotBefore"), Rule::Library, { "VELK_GetVerifiedCertNotBefore()" } },
    { "VerifiedNotAfter", "GetVerifiedCertNotAfter", Access::Gated, {},
        t("VELK_GetVerifiedCertNotAfter"), Rule::Library, { "VELK_GetVerifiedCertNotAfter()" } },
    { "PKICardInfo", "GetVELKPKICardInfo", Access::Gated, {}, "7", Rule::Result,
        { "VELK_GetVELKPKICardInfo()" } },
    { "VELKCardSN", "GetVELKCardSN", Access::Gated, {}, t("VELK_GetVELKCardSN"), Rule::ClearedCard,
        { "VELK_GetVELKCardSN()" } },
    { "VELKCardType", "GetVELKCardType", Access::Gated, {}, t("VELK_GetVELKCardType"),
        Rule::ClearedCard, { "VELK_GetVELKCardType()" } },
    { "CardPriSec", "GetCardPriSec", Access::Gated, {}, t("VELK_GetCardPriSec"), Rule::Library,
        { "VELK_GetCardPriSec()" } },
    { "readGPKIUserData", "readGPKIUserData", Access::Gated, {}, "", Rule::ClearedAgent, {} },
    { "getGPKIUserData", "getGPKIUserData", Access::Gated, {}, "", Rule::Unchanged, {} },
    { "SignPKCS7ByFile", "SignPKCS7ByFile", Access::Gated, {}, "", Rule::ClearedAgent, {} },
    { "SignPKCS7ByBigFile", "SignPKCS7ByBigFile", Access::Gated, {}, "", Rule::ClearedAgent, {} },
    { "PKCS1Data", "GetPKCS1Data", Access::Gated, {}, t("VELK_GetPKCS1Data"), Rule::Library,
        { "VELK_GetPKCS1Data()" } },
    { "PKCS7Data", "GetPKCS7Data", Access::Gated, {}, t("VELK_GetPKCS7Data"), Rule::Library,
        { "VELK_GetPKCS7Data()" } },
    { "IFXSignFirstStepFails", "IFXSign", Access::Gated, { "<IFX/>", "SIG", "A,B" }, "7",
        Rule::Result, { "IFXSign1(\"<IFX/>\",\"A,B\",\"SIG\")" } },
    { "IfxSignData", "GetIfxSignData", Access::Gated, {}, t("retIFXSign2XML"), Rule::Library,
        { "retIFXSign2XML()" } },
    { "SetXmlOutputEncoding", "SetXmlOutputEncoding", Access::Gated, {}, "", Rule::Unchanged, {} },
    { "GetPortEx", "GetPortEx", Access::Gated, {}, "", Rule::Unchanged, {} },
};

class Row : public TokenAgent, public testing::WithParamInterface<RowCase>
{
protected:
    void SetUp() override
    {
        TokenAgent::SetUp();
        // VELK_SignHashPKCS1 and VELK_GetCardType are left out of this list, so they answer 0.
        for (const char* f : { "VELK_SetTokenType", "VELK_GetCardStatus", "GetCardType",
                 "VELK_Login", "VELK_Logout", "VELK_SelectCert", "VELK_SignPKCS1", "VELK_SignPKCS7",
                 "VELK_VerifyPKCS7", "VELK_GetVELKPKICardInfo", "IFXSign1" })
            fake().results[f] = RESULT;
        // Int functions in the name list are given texts too; only the text getters ever read
        // them.
        for (const char* f : CARD_LIBRARY_FUNCTIONS)
            fake().texts[f] = t(f);
        // The library's slash form, so the rows show that the agent turns it into the comma form.
        fake().texts["VELK_GetSelectedCertSubject"] = "/C=TW/O=Bank/CN=Wang";
        fake().texts["VELK_GetSelectedCertIssuer"] = "/C=TW/O=Bank/CN=Bank CA";
        // The "1234" in the LoginWithPin row matches this, so the log reads "right pin".
        fake().expectedPin = "1234";
    }
};

TEST_P(Row, ServedAsListed)
{
    const RowCase& c = GetParam();
    auto r = run(c.method, c.params);
    ASSERT_TRUE(r.known);
    EXPECT_EQ(r.replyCode, c.replyCode);
    EXPECT_EQ(r.replyText, c.reply);
    EXPECT_EQ(fake().calls, c.calls);
    // Value-initialised, and every Rule has a case, so `expected` is always set before it is
    // compared.
    struct
    {
        int code;
        int from;
    } expected {};
    switch (c.rule) {
    case Rule::Library:
        expected = { LIBRARY_CODE, ERROR_FROM_CARD_LIBRARY };
        break;
    case Rule::Result:
        expected = { RESULT, ERROR_FROM_CARD_LIBRARY };
        break;
    case Rule::Unchanged:
    case Rule::SourceAgent:
        expected = { EARLIER_CODE, ERROR_FROM_AGENT };
        break;
    case Rule::ClearedCard:
        expected = { 0, ERROR_FROM_CARD_LIBRARY };
        break;
    case Rule::ClearedAgent:
        expected = { 0, ERROR_FROM_AGENT };
        break;
    case Rule::NotSupported:
        expected = { 5004, ERROR_FROM_AGENT };
        break;
    }
    EXPECT_EQ(errorCode, expected.code);
    EXPECT_EQ(errorFrom, expected.from);
}

// With the gate closed, the certificate getters and "IFXVerify" are still served; the rest are
// refused before they reach the library.
TEST_P(Row, GateClosed)
{
    const RowCase& c = GetParam();
    // Variant 2 with serverAuthState 3001 closes the gate. A refused method answers with that
    // state's code as text.
    dllnumber = 2;
    serverAuthState = 3001;
    auto r = run(c.method, c.params);
    // Open rows are checked only for reply and calls here; the error state is checked in
    // ServedAsListed.
    if (c.access == Access::Open) {
        EXPECT_EQ(r.replyText, c.reply);
        EXPECT_EQ(fake().calls, c.calls);
    } else {
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.replyText, "3001");
        EXPECT_TRUE(fake().calls.empty());
    }
}

// Each instance is named from the row's `name` field, so every name in the table must be unique.
INSTANTIATE_TEST_SUITE_P(CardMethods, Row, testing::ValuesIn(ROW_CASES),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ---- The front-end's own behaviour ----------------------------------------------------------

namespace {

TEST(PageName, OneLineNamesAsPagesReadThem)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // The leading '/' is dropped and every later '/' becomes ','. This holds even inside a value:
    // "/CN=A/B Co" gives "CN=A,B Co". A lone "/" gives "". Non-ASCII UTF-8 bytes pass through
    // unchanged.
    for (auto c : { Case { "/C=TW/O=Bank/CN=Wang", "C=TW,O=Bank,CN=Wang" }, Case { "", "" },
             Case { "/", "" }, Case { "/CN=A/B Co", "CN=A,B Co" },
             Case { "/C=TW/O=中華銀行/CN=王小明", "C=TW,O=中華銀行,CN=王小明" } })
        EXPECT_EQ(pageName(c.in), c.out) << c.in;
}

// Both an empty text and a null text from the library reply as an empty string.
TEST_F(TokenAgent, EmptySubjectFromLibraryStaysEmpty)
{
    fake().texts["VELK_GetSelectedCertSubject"] = "";
    EXPECT_EQ(run("GetSelectedCertSubject").replyText, "");
    fake().texts.erase("VELK_GetSelectedCertIssuer"); // the library gives no text at all
    EXPECT_EQ(run("GetSelectedCertIssuer").replyText, "");
}

TEST_F(TokenAgent, CardSigningSignsTheUtf16leBytesAndAnswersZeroEvenWhenRefused)
{
    // The library refuses, yet the reply stays "0". The error code still comes from
    // VELK_GetErrorCode, not from the refusal's 36881.
    fake().results["VELK_SignPKCS1"] = 36881;
    auto r = run("SignPKCS1", { "AB" });
    EXPECT_EQ(r.replyText, "0");
    EXPECT_EQ(fake().lastSigned, std::string("A\0B\0", 4));
    EXPECT_EQ(errorCode, LIBRARY_CODE);

    // 8 characters become 16 bytes, two for each UTF-16 code unit.
    run("SignPKCS7", { "轉帳 1,000" });
    EXPECT_EQ(fake().lastSigned,
        std::string("\x49\x8f\x33\x5e\x20\x00\x31\x00\x2c\x00\x30\x00\x30\x00\x30\x00", 16));
    run("SignPKCS7", { "\xF0\x9F\x98\x80" }); // outside the BMP: a surrogate pair
    EXPECT_EQ(fake().lastSigned, std::string("\x3d\xd8\x00\xde", 4));
}

TEST_F(TokenAgent, LoginWithPinNeedsNoDialog)
{
    // The PIN comes as a parameter, so the dialog is never shown and the PIN goes straight to the
    // library with an empty pfx path.
    fake().expectedPin = "246810";
    EXPECT_EQ(run("Login", { "246810" }).replyText, "0");
    EXPECT_EQ(dialogs.asked, 0);
    EXPECT_EQ(fake().calls, std::vector<std::string> { "VELK_Login(right pin,\"\")" });
}

TEST_F(TokenAgent, LoginWithoutPinAsksForItAndWipesTheTypedPin)
{
    fake().expectedPin = "135790";
    fake().results["VELK_Login"] = 36897;
    dialogs.answer = 0;
    dialogs.typed = "135790";
    // An empty PIN parameter counts as no PIN: the dialog is asked once and the typed PIN reaches
    // VELK_Login. The reply is the library's result. The typed PIN is then wiped from `password`.
    auto r = run("Login", { "" });
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(r.replyText, "36897");
    EXPECT_EQ(fake().calls, std::vector<std::string> { "VELK_Login(right pin,\"\")" });
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(errorCode, LIBRARY_CODE);
    EXPECT_EQ(errorFrom, ERROR_FROM_CARD_LIBRARY);
}

TEST_F(TokenAgent, CancelledPinDialogAnswers5070WithoutCallingTheLibrary)
{
    dialogs.answer = 1;
    // With no parameters at all, the dialog is asked as well. Cancel answers 5070 and nothing
    // reaches the library.
    auto r = run("Login");
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(r.replyText, "5070");
    EXPECT_TRUE(fake().calls.empty());
    // "GetErrorCode" then tells the library's last code, not 5070.
    EXPECT_EQ(errorCode, LIBRARY_CODE);
    EXPECT_EQ(errorFrom, ERROR_FROM_CARD_LIBRARY);

    // The front-end on its own keeps 5070 as the agent's code.
    errorCode = 0;
    // dialogs.answer is still 1, so the direct call is cancelled too.
    EXPECT_EQ(Login("", ""), LOGIN_CANCELLED);
    EXPECT_EQ(errorCode, LOGIN_CANCELLED);
    EXPECT_EQ(errorFrom, ERROR_FROM_AGENT);
}

struct CardTypeCase
{
    const char* name;
    int variant;
    std::string reply;
    std::vector<std::string> calls;
    int code;
    int from;
};

class CardType : public TokenAgent, public testing::WithParamInterface<CardTypeCase>
{
};

// The two sources are scripted with different values: the card library returns 1 and the bank
// library returns 2. The reply then shows which one dllnumber chose. Variants 1 and 5 call
// neither, answer "0" and leave the error state alone. Both auth states are zeroed so the gate is
// open.
TEST_P(CardType, SourceByVariant)
{
    const auto& c = GetParam();
    dllnumber = c.variant;
    serverAuthState = serverAuthState2 = 0;
    fake().results["VELK_GetCardType"] = 1;
    fake().results["GetCardType"] = 2;
    auto r = run("GetCardType");
    EXPECT_EQ(r.replyText, c.reply);
    EXPECT_EQ(fake().calls, c.calls);
    EXPECT_EQ(errorCode, c.code);
    EXPECT_EQ(errorFrom, c.from);
}

INSTANTIATE_TEST_SUITE_P(Variants, CardType,
    testing::Values(CardTypeCase { "Variant1", 1, "0", {}, EARLIER_CODE, ERROR_FROM_AGENT },
        CardTypeCase {
            "Variant2", 2, "1", { "VELK_GetCardType()" }, LIBRARY_CODE, ERROR_FROM_CARD_LIBRARY },
        CardTypeCase {
            "Variant3", 3, "1", { "VELK_GetCardType()" }, LIBRARY_CODE, ERROR_FROM_CARD_LIBRARY },
        CardTypeCase { "Variant4", 4, "2", { "GetCardType()" }, EARLIER_CODE, ERROR_FROM_AGENT },
        CardTypeCase { "Variant5", 5, "0", {}, EARLIER_CODE, ERROR_FROM_AGENT }),
    [](const auto& info) { return std::string(info.param.name); });

class IfxSign : public TokenAgent
{
protected:
    void SetUp() override
    {
        TokenAgent::SetUp();
        fake().texts["retIFXSign1XML"] = "<IFX>prepared</IFX>";
        // SHA-256 digest of "abc", as the library gives it in Base64.
        fake().texts["retSignatureInfoHash"] = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
        // Passed to IFXSign2 unchanged as the signature value.
        fake().texts["VELK_GetPKCS1Data"] = "U0lHTkFUVVJF";
        fake().texts["VELK_GetSelectedCertIssuer"] = "/C=TW/O=Bank/CN=Bank CA";
        fake().texts["VELK_GetSelectedCertSerial"] = "80A1B2";
        fake().texts["VELK_GetSelectedCertSubject"] = "/C=TW/O=Bank/CN=Wang";
        fake().texts["VELK_GetSelectedCertB64"] = "MIIC";
    }
};

// Order of steps: prepare with IFXSign1, fetch the prepared XML and its hash, decode the hash, and
// sign the 32 decoded bytes. Then fetch the signature and the selected certificate's issuer,
// serial, subject and Base64, and finish with IFXSign2. Every scripted result is 0, so the reply
// and errorCode end at 0.
TEST_F(IfxSign, JoinsBothPhasesWithTheCardSignatureInBetween)
{
    auto r = run("IFXSign", { "<IFX/>", "SIG1", "ID1,ID2" });
    EXPECT_EQ(r.replyText, "0");
    const std::vector<std::string> expected {
        "IFXSign1(\"<IFX/>\",\"ID1,ID2\",\"SIG1\")",
        "retIFXSign1XML()",
        "retSignatureInfoHash()",
        "base64_decode()",
        "VELK_SignHashPKCS1(32)",
        "VELK_GetPKCS1Data()",
        "VELK_GetSelectedCertIssuer()",
        "VELK_GetSelectedCertSerial()",
        "VELK_GetSelectedCertSubject()",
        "VELK_GetSelectedCertB64()",
        // The library's one-line names, not the page's form.
        "IFXSign2(\"<IFX>prepared</IFX>\",\"U0lHTkFUVVJF\",\"/C=TW/O=Bank/CN=Bank CA\","
        "\"80A1B2\",\"/C=TW/O=Bank/CN=Wang\",\"MIIC\")",
    };
    EXPECT_EQ(fake().calls, expected);
    // The card receives the decoded digest bytes as they are, not the Base64 text.
    EXPECT_EQ(fake().lastSigned,
        std::string("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                    "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
            32));
    EXPECT_EQ(errorCode, 0);
}

TEST_F(IfxSign, StopsAtTheFirstFailingStep)
{
    // The failing step's result becomes both the reply and errorCode, and no call follows it.
    fake().results["VELK_SignHashPKCS1"] = 36881;
    EXPECT_EQ(run("IFXSign", { "<IFX/>", "SIG1", "ID1" }).replyText, "36881");
    EXPECT_EQ(fake().calls.back(), "VELK_SignHashPKCS1(32)");
    EXPECT_EQ(errorCode, 36881);

    fake().results["VELK_SignHashPKCS1"] = 0;
    // A negative result from the last step passes through unchanged.
    fake().results["IFXSign2"] = -11;
    EXPECT_EQ(run("IFXSign", { "<IFX/>", "SIG1", "ID1" }).replyText, "-11");
    EXPECT_EQ(errorCode, -11);
}

TEST_F(IfxSign, UndecodableDigestReachesTheCardAsNothing)
{
    // The fake's decoder cannot read "@@@" and returns 18. Signing still goes ahead, with zero
    // bytes.
    fake().texts["retSignatureInfoHash"] = "@@@";
    run("IFXSign", { "<IFX/>", "SIG1", "ID1" });
    EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), "VELK_SignHashPKCS1(0)"),
        fake().calls.end());
}

TEST_F(TokenAgent, GetCardStatusGivesTheCardASecondFirst)
{
    // Measured with steady_clock, so a change to the wall clock cannot shorten or stretch the
    // wait.
    const auto start = std::chrono::steady_clock::now();
    run("GetCardStatus");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(TokenAgent, IFXVerifyAnswers5004WhateverTheGate)
{
    // The answer is the same for each variant, even with both auth states set to the refusal code.
    for (int variant : { 1, 3, 4 }) {
        dllnumber = variant;
        serverAuthState = serverAuthState2 = 3001;
        auto r = run("IFXVerify");
        EXPECT_EQ(r.replyCode, 5004);
        EXPECT_EQ(r.replyText, "5004");
        EXPECT_EQ(errorCode, 5004);
    }
}

TEST_F(TokenAgent, UnboundLibraryAnswers5004WithoutCrashing)
{
    // Only the card library binding is dropped; handle3 stays bound.
    handle1.resetForTests();
    auto r = run("Login", { "1234" });
    EXPECT_EQ(r.replyText, "");
    EXPECT_EQ(errorCode, 5004);
    EXPECT_TRUE(fake().calls.empty());
    // Bind again for the cases that follow.
    handle1.open(FAKE_CARD_LIBRARY);
    handle1.bind(CARD_LIBRARY_FUNCTIONS);
}

} // namespace
