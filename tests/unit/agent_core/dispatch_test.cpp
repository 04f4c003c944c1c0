// The method table and its gate, with the information methods as the real rows.
#include "core/agent_methods.hpp"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "core/startup.hpp"

#include <gtest/gtest.h>

using namespace brisel3;

namespace {

// Gtest builds a new fixture for each test, so rows added with add stay local to that test, and
// agent state starts reset.
class Dispatch : public testing::Test
{
protected:
    void SetUp() override { resetAgentState(); }

    MethodTable table { agentMethodTable() };
    int runs = 0;
    // Three gated test rows. Acting counts its runs and echoes its parameters. NeedsLibrary looks
    // up a card-library function so the unbound case can be seen. NotForVariant5 asks the
    // dispatcher to treat it as unknown under variant 5.
    const MethodRow extra[3] = {
        { "Acting", Access::Gated,
            [this](MethodCall& call) {
                ++runs;
                // Parameters are numbered from 1. With { "12abc", "x" }, param(2) is "x" and
                // paramInt(1) reads 12 from "12abc", so the reply is "x|12".
                call.replyText = call.param(2) + "|" + std::to_string(call.paramInt(1));
            } },
        { "NeedsLibrary", Access::Gated,
            [](MethodCall&) { handle1.get<int()>("VELK_GetErrorCode"); } },
        { "NotForVariant5", Access::Gated,
            [](MethodCall& call) { call.answerAsUnknown = dllnumber == 5; } },
    };

    DispatchResult run(std::string_view method, std::vector<std::string> params = {})
    {
        // The third argument of dispatch is left empty in every test here.
        return table.dispatch(method, std::move(params), {});
    }
};

TEST_F(Dispatch, GateByVariant)
{
    table.add(extra);
    // refusedWith is the reply and error code a refused request gets (0: served).
    struct Case
    {
        int variant;
        int state;
        int state2;
        int refusedWith;
    };
    // The cases show which state each variant checks. Variant 1 is refused by serverAuthState,
    // variant 2 likewise (here with 3004), and variant 3 by serverAuthState2. Variants 4 and 7 are
    // served even with both states set.
    for (auto c : { Case { 1, 3001, 3001, 3001 }, Case { 1, 0, 3001, 0 }, Case { 2, 3004, 0, 3004 },
             Case { 2, 0, 3001, 0 }, Case { 3, 0, 3002, 3002 }, Case { 3, 3001, 0, 0 },
             Case { 4, 3001, 3001, 0 }, Case { 7, 3001, 3001, 0 } }) {
        dllnumber = c.variant;
        serverAuthState = c.state;
        serverAuthState2 = c.state2;
        // Cleared for each case so that the code checked afterwards is this case's own.
        errorCode = 0;
        auto r = run("Acting", { "12abc", "x" });
        if (c.refusedWith == 0) {
            EXPECT_EQ(r.replyText, "x|12") << c.variant;
            EXPECT_EQ(errorCode, 0);
        } else {
            // A refusal sends the code itself as reply text and stores it in errorCode, with the
            // agent as its source.
            EXPECT_EQ(r.replyText, std::to_string(c.refusedWith)) << c.variant;
            EXPECT_EQ(errorCode, c.refusedWith);
            EXPECT_EQ(errorFrom, ERROR_FROM_AGENT);
        }
    }
}

TEST_F(Dispatch, RefusedBeforeHandshakeThenErrorCodeTellsWhy)
{
    dllnumber = 1;
    // A name with a gated row of the real table, so the refusal is the gate's and not the unknown
    // name's.
    ASSERT_NE(table.find("SetTokenType"), nullptr);
    ASSERT_EQ(table.find("SetTokenType")->access, Access::Gated);
    // With the gate closed, the reply code stays 0; the refusal shows only in the text and in the
    // row pointer of the result.
    auto refused = run("SetTokenType", { "1" });
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.row, table.find("SetTokenType"));
    EXPECT_EQ(refused.replyCode, 0);
    EXPECT_EQ(refused.replyText, "3001");
    EXPECT_EQ(run("GetErrorCode").replyText, "3001");
    // Open methods are served with the gate closed; unknown names are refused like gated ones.
    EXPECT_EQ(run("GetDLLVersion").replyText, "4.2.3.25");
    // A lower-case name gets the same 3001 text under variant 1.
    EXPECT_EQ(run("getosname").replyText, "3001");
}

// Under variant 4 the gate does not refuse, so an unknown name gets empty text and known false,
// and errorCode keeps its earlier 77.
TEST_F(Dispatch, UnknownMethodWithoutGateAnswersNothing)
{
    dllnumber = 4;
    errorCode = 77;
    auto r = run("NoSuchMethod", { "a" });
    EXPECT_EQ(r.replyCode, 0);
    EXPECT_EQ(r.replyText, "");
    EXPECT_FALSE(r.known);
    EXPECT_EQ(errorCode, 77);
}

TEST_F(Dispatch, UnboundFunctionAnswers5004WithoutCalling)
{
    table.add(extra);
    dllnumber = 4;
    // Unbinds every function, so the handler's lookup fails; dispatch then answers empty text and
    // records 5004 from the agent.
    handle1.resetForTests();
    auto r = run("NeedsLibrary");
    EXPECT_EQ(r.replyText, "");
    EXPECT_EQ(errorCode, 5004);
    EXPECT_EQ(errorFrom, ERROR_FROM_AGENT);
}

TEST_F(Dispatch, HandlerThatThrowsIsAnsweredAndTheNextRequestServed)
{
    struct Case
    {
        const char* name;
        std::function<void()> raise;
        int code;
    };
    // bad_alloc maps to 5002, and any other exception, standard or not, maps to 5001.
    const Case cases[] = {
        { "OutOfMemory", [] { throw std::bad_alloc(); }, 5002 },
        { "StandardException", [] { throw std::out_of_range("index"); }, 5001 },
        { "AnythingElse", [] { throw 42; }, 5001 },
    };
    dllnumber = 4;
    for (const auto& c : cases) {
        const MethodRow throwing[] = {
            { "Throws", Access::Gated,
                [&](MethodCall& call) {
                    call.replyText = "half";
                    c.raise();
                } },
        };
        // A fresh table per case, so each loop pass adds a Throws row that captures that case's
        // raise.
        MethodTable t { agentMethodTable() };
        t.add(throwing);
        errorCode = 0;
        DispatchResult r;
        ASSERT_NO_THROW(r = t.dispatch("Throws", { "x" }, {})) << c.name;
        EXPECT_EQ(r.replyCode, 0) << c.name;
        EXPECT_EQ(r.replyText, "") << c.name; // nothing of what the method had begun
        EXPECT_TRUE(r.known) << c.name;
        EXPECT_EQ(errorCode, c.code) << c.name;
        EXPECT_EQ(errorFrom, ERROR_FROM_AGENT) << c.name;
        // The same table still serves the next request, and GetErrorCode reports the code the
        // exception left.
        EXPECT_EQ(t.dispatch("GetErrorCode", {}, {}).replyText, std::to_string(c.code)) << c.name;
    }
}

TEST_F(Dispatch, VariantCanTreatRowAsUnknown)
{
    table.add(extra);
    // The row sets answerAsUnknown from dllnumber inside its handler, so the result is unknown
    // under variant 5 but known under variant 4.
    dllnumber = 5;
    EXPECT_FALSE(run("NotForVariant5").known);
    dllnumber = 4;
    EXPECT_TRUE(run("NotForVariant5").known);
}

TEST_F(Dispatch, MissingParametersReadAsEmpty)
{
    table.add(extra);
    dllnumber = 4;
    // Without parameters, param(2) is empty and paramInt(1) is 0, so Acting replies "|0" instead
    // of failing.
    EXPECT_EQ(run("Acting").replyText, "|0");
}

TEST_F(Dispatch, InformationMethods)
{
    struct Case
    {
        int variant;
        const char* method;
        std::vector<std::string> params;
        const char* text;
    };
    for (const auto& c : std::vector<Case> {
             { 1, "GetDLLVersion", {}, "4.2.3.25" },
             { 4, "GetDllVersion", {}, "4.2.3.25" },
             { 2, "GetDLLVersion", {}, "2.0.0.25" },
             { 3, "GetDllVersion", {}, "2.0.0.25" },
             { 6, "GetDLLVersion", {}, "" },
             { 1, "GetErrorCode", {}, "0" },
             { 1, "GetCapiErrorCode", {}, "0" },
             { 1, "GetMacAddress", {}, "" },
             { 1, "RegReadHKCU", {}, "" },
             { 1, "RegWriteHKCUInt", {}, "" },
             { 1, "RegWriteHKCUStr", {}, "" },
             { 1, "RegReadHKLM", {}, "" },
             { 1, "SetCodePage", { "437" }, "0" },
         }) {
        // Reset per case so that no code left by one method shows in the next one's GetErrorCode.
        resetAgentState();
        dllnumber = c.variant;
        auto r = run(c.method, c.params);
        EXPECT_TRUE(r.known) << c.method;
        EXPECT_EQ(r.replyCode, 0) << c.method;
        EXPECT_EQ(r.replyText, c.text) << c.method << " variant " << c.variant;
    }
}

TEST_F(Dispatch, SetCodePageChoosesLanguage)
{
    dllnumber = 1;
    // Only 936 and 437 are kept; any other value, 1252 and empty included, selects 950. The value
    // is read by its leading integer, so "936 HTTP/1.1" counts as 936.
    for (auto [param, expected] :
        std::vector<std::pair<std::string, int>> { { "936", 936 }, { "437", 437 }, { "950", 950 },
            { "1252", 950 }, { "936 HTTP/1.1", 936 }, { "", 950 } }) {
        // Preset to a card-library error so the loop can see SetCodePage reset both the code and
        // its source.
        errorCode = 5;
        errorFrom = ERROR_FROM_CARD_LIBRARY;
        EXPECT_EQ(run("SetCodePage", { param }).replyText, "0");
        EXPECT_EQ(language, expected) << param;
        EXPECT_EQ(errorCode, 0);
        EXPECT_EQ(errorFrom, ERROR_FROM_AGENT);
    }
}

// Both port and variant are needed (argc 3), and each is read by its leading digits, so "443x" and
// "1x" pass as 443 and 1. A port outside 1 to 65535, or one with no digits, is refused.
TEST(CommandLine, PortAndVariantOrUsage)
{
    const char* full[] = { "brisel3", "8443", "3" };
    auto cl = parseCommandLine(3, full);
    ASSERT_TRUE(cl);
    EXPECT_EQ(cl->port, 8443);
    EXPECT_EQ(cl->dllnumber, 3);
    const char* variantNotNumber[] = { "brisel3", "443x", "1x" };
    cl = parseCommandLine(3, variantNotNumber);
    ASSERT_TRUE(cl);
    EXPECT_EQ(cl->port, 443);
    EXPECT_EQ(cl->dllnumber, 1);
    // A port that no listener can have is refused rather than wrapped.
    for (const char* port : { "abc", "0", "-1", "65536", "70000", "99999999999" }) {
        const char* outOfRange[] = { "brisel3", port, "1" };
        EXPECT_FALSE(parseCommandLine(3, outOfRange)) << port;
    }
    const char* highest[] = { "brisel3", "65535", "1" };
    ASSERT_TRUE(parseCommandLine(3, highest));
    EXPECT_EQ(parseCommandLine(3, highest)->port, 65535);
    const char* one[] = { "brisel3", "8443" };
    EXPECT_FALSE(parseCommandLine(2, one));
    EXPECT_FALSE(parseCommandLine(1, one));
}

} // namespace
