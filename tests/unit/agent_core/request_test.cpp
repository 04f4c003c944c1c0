// The request grammar: one table of request texts and what the pages mean by them.
#include "core/request.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace brisel3;

namespace {

// hasMethod says whether parseRequest should yield a value at all; method and params are then
// compared exactly.
struct ParseCase {
    const char* name;
    std::string request;
    bool hasMethod;
    std::string method;
    std::vector<std::string> params;
};

// Gtest then prints a failing case by its name instead of its whole request text.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseRequest : public testing::TestWithParam<ParseCase> { };

// Only a missing marker gives no value. With the marker present, even an empty name counts, as in
// MarkerAtEnd.
TEST_P(ParseRequest, FindsMethodAndParameters)
{
    const auto& c = GetParam();
    auto parsed = parseRequest(c.request);
    ASSERT_EQ(parsed.has_value(), c.hasMethod);
    if (!parsed)
        return;
    EXPECT_EQ(parsed->method, c.method);
    EXPECT_EQ(parsed->params, c.params);
}

// The head ends with its blank line, so body cases start right after it.
const std::string POST_HEAD = "POST / HTTP/1.1\r\nHost: localhost:8443\r\nContent-Type: text/plain\r\n\r\n";

// The first "ExecMethod" anywhere wins, even inside a header, and is matched case-sensitively. The
// first token keeps spaces and the request-line version, while later tokens also split at spaces.
// The first token's name is not checked, but a later token not starting with P ends the list.
// Decoding comes before the split at the first '=': "P1%3Dx=y" decodes to "P1=x=y", giving "x=y".
// A decoded zero cuts the value, and a malformed escape keeps the raw text.
INSTANTIATE_TEST_SUITE_P(Grammar, ParseRequest,
    testing::Values(
        ParseCase { "PostBody", POST_HEAD + "ExecMethod=SetCodePage&P1=950", true, "SetCodePage", { "950" } },
        ParseCase { "RequestLineEndsAtVersion", "GET /?ExecMethod=GetOSName&P1=x&P2=y HTTP/1.1\r\nHost: a\r\n\r\n",
            true, "GetOSName", { "x", "y" } },
        ParseCase { "FirstTokenKeepsSpaceAndVersion", "GET /?ExecMethod=SetCodePage&P1=936 HTTP/1.1\r\n\r\n", true,
            "SetCodePage", { "936 HTTP/1.1" } },
        ParseCase { "NameRunsToLineEnd", "GET /?ExecMethod=GetOSName HTTP/1.1\r\n\r\n", true, "GetOSName HTTP/1.1", {} },
        ParseCase { "PlusAndPercent", POST_HEAD + "ExecMethod=M&P1=a+b%2Fc", true, "M", { "a b/c" } },
        ParseCase { "TokenWithoutEquals", POST_HEAD + "ExecMethod=M&P1&P2=v", true, "M", { "P1", "v" } },
        ParseCase { "NonPTokenEndsList", POST_HEAD + "ExecMethod=M&P1=a&Q2=b&P3=c", true, "M", { "a" } },
        ParseCase { "FirstTokenNotChecked", POST_HEAD + "ExecMethod=M&Q1=a&P2=b", true, "M", { "a", "b" } },
        ParseCase { "AmpersandRunsAreOneSeparator", POST_HEAD + "ExecMethod=&&M&&&P1=a&&P2=b", true, "M", { "a", "b" } },
        ParseCase { "SpaceSeparatesLaterTokens", POST_HEAD + "ExecMethod=M&P1=a b&P2=c P3=d", true, "M",
            { "a b", "c", "d" } },
        ParseCase { "DecodedZeroEndsValue", POST_HEAD + "ExecMethod=M&P1=ab%00cd", true, "M", { "ab" } },
        ParseCase { "ValueAfterFirstEquals", POST_HEAD + "ExecMethod=M&P1=a=b", true, "M", { "a=b" } },
        ParseCase { "EncodedEqualsInName", POST_HEAD + "ExecMethod=M&P1%3Dx=y", true, "M", { "x=y" } },
        ParseCase { "Utf8Percent", POST_HEAD + "ExecMethod=M&P1=%E4%B8%AD%E6%96%87", true, "M", { "中文" } },
        ParseCase { "MalformedEscapeKeptAsSent", POST_HEAD + "ExecMethod=M&P1=50%", true, "M", { "50%" } },
        ParseCase { "MarkerInHeaderFirst", "GET / HTTP/1.1\r\nX-A: ExecMethod=GetErrorCode\r\n\r\nExecMethod=SetCodePage&P1=1",
            true, "GetErrorCode", {} },
        ParseCase { "LeadingLineBreaksSkipped", "POST / HTTP/1.1\r\n\r\nExecMethod=\r\nM&P1=a", true, "M", { "a" } },
        ParseCase { "NameOnly", POST_HEAD + "ExecMethod=GetErrorCode", true, "GetErrorCode", {} },
        ParseCase { "MarkerAtEnd", POST_HEAD + "ExecMethod", true, "", {} },
        ParseCase { "NoMarker", POST_HEAD + "Exec=GetErrorCode", false, "", {} },
        ParseCase { "CaseMatters", POST_HEAD + "execmethod=GetErrorCode", false, "", {} }),
    [](const auto& info) { return std::string(info.param.name); });

// The result is the head length plus Content-Length, only once the blank line has arrived. In
// NameInAnyCase the head is 17 + 19 + 2 = 38 bytes, plus 7, giving 45. In ZeroForGet it is 30 + 19
// + 2 = 51, plus 0. A value too large to hold saturates to the maximum size_t.
TEST(AnnouncedLength, HeadPlusContentLengthOnceTheHeadIsComplete)
{
    const std::string head = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::optional<size_t> expected;
    };
    const Case cases[] = {
        { "BodyStillMissing", head, head.size() + 12 },
        { "BodyComplete", head + "ExecMethod=M", head.size() + 12 },
        { "NameInAnyCase", "POST / HTTP/1.1\r\ncontent-LENGTH:\t7\r\n\r\n", 45 },
        { "ZeroForGet", "GET /?ExecMethod=M& HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 51 },
        { "HeadIncomplete", "POST / HTTP/1.1\r\nContent-Length: 12\r\n", std::nullopt },
        { "NoContentLength", "GET /?ExecMethod=M& HTTP/1.1\r\nHost: a\r\n\r\n", std::nullopt },
        { "NotANumber", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", std::nullopt },
        // Only a header line counts: not the request line, not a longer name, not the body.
        { "InRequestLine", "GET /Content-Length:5 HTTP/1.1\r\n\r\n", std::nullopt },
        { "LongerName", "POST / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n", std::nullopt },
        { "InBody", "POST / HTTP/1.1\r\n\r\nContent-Length: 5\r\n\r\n", std::nullopt },
        { "Huge", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
            std::numeric_limits<size_t>::max() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(announcedLength(c.request), c.expected) << c.name;
}

// decode returns the bytes written including the terminating zero: "a+b" writes 'a', ' ', 'b' and
// the zero, giving 4, and an empty token gives 1. A truncated or non-hex escape gives -1, while
// hex digits of either case decode.
TEST(Decode, WritesTerminatorAndRejectsMalformedEscapes)
{
    struct Case {
        std::string token;
        int written;
        std::string out;
    };
    for (const auto& c : std::vector<Case> { { "a+b", 4, "a b" }, { "%41%6a%6A", 4, "Ajj" }, { "", 1, "" },
             { "%4", -1, "" }, { "%zz", -1, "" }, { "%", -1, "" } }) {
        // One byte longer than the token to hold the terminator. The filler shows whether decode
        // wrote its zero, since c_str would otherwise run to the end.
        std::string out(c.token.size() + 1, '\x7f');
        int n = decode(c.token, out.data());
        EXPECT_EQ(n, c.written) << c.token;
        if (n > 0) {
            EXPECT_EQ(std::string(out.c_str()), c.out) << c.token;
        }
    }
}

// The body is ||code||text|| and Content-Length counts its bytes. Code 0 with text "0" gives 8,
// and empty text gives "||0||", 5 bytes, with no second pair. The header lines, including the
// space after * and the capital W, must match exactly. "成功" is 6 UTF-8 bytes, so 2 + 1 + 2 + 6 + 2
// = 13.
TEST(FrameReply, HeadAndBodyByteForByte)
{
    EXPECT_EQ(frameReply(0, "0"),
        "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: * \r\nAccess-Control-AlloW-Methods: POST, GET, OPTIONS\r\n"
        "Content-Length: 8\r\nContent-Type: text/plain\r\n\r\n||0||0||");
    EXPECT_TRUE(frameReply(0, "").ends_with("Content-Length: 5\r\nContent-Type: text/plain\r\n\r\n||0||"));
    EXPECT_TRUE(frameReply(5004, "5004").ends_with("\r\n\r\n||5004||5004||"));
    // Reply texts go out as they are: no escaping, bytes counted, not characters.
    EXPECT_TRUE(frameReply(0, "a||b").ends_with("||0||a||b||"));
    EXPECT_NE(frameReply(0, "成功").find("Content-Length: 13\r\n"), std::string::npos);
}

TEST(ExtractOrigin, RefererFirstThenOrigin)
{
    struct Case {
        std::string request;
        std::string origin;
    };
    const std::string longPath(150, 'p');
    // Referer is preferred over Origin. An ftp Referer falls through to the Origin on the next
    // line, and a Host header does not count. A header without a line end is still read, and the
    // result is cut to 99 characters.
    for (const auto& c : std::vector<Case> {
             { "GET / HTTP/1.1\r\nReferer: https://bank.example/pay\r\nOrigin: https://other\r\n\r\n", "https://bank.example/pay" },
             { "GET / HTTP/1.1\r\nOrigin: http://10.1.2.3:8080\r\n\r\n", "http://10.1.2.3:8080" },
             { "GET / HTTP/1.1\r\nReferer: ftp://x\r\nHost: localhost:8443\r\n\r\n", "" },
             // "http" is looked for in the 100 characters from the header name, even past its line.
             { "GET / HTTP/1.1\r\nReferer: ftp://x\r\nOrigin: https://y\r\n\r\n", "https://y" },
             { "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "" },
             { "GET / HTTP/1.1\r\nOrigin: https://a", "https://a" },
             { "GET / HTTP/1.1\r\nOrigin: https://a/" + longPath + "\r\n", ("https://a/" + longPath).substr(0, 99) },
         })
        EXPECT_EQ(extractOrigin(c.request), c.origin) << c.request;
}

TEST(Utf8, StrictValidation)
{
    EXPECT_TRUE(isValidUtf8("plain ascii"));
    EXPECT_TRUE(isValidUtf8("中文 ✓ \xF0\x9F\x98\x80"));
    // Each listed sequence must be rejected: stray or missing continuation bytes, the malformed
    // multi-byte forms given, and a lone 0xFF.
    for (std::string bad : { "\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\xFF" })
        EXPECT_FALSE(isValidUtf8(bad)) << testing::PrintToString(bad);
}

TEST(LeadingInt, ReadsLeadingDecimal)
{
    // Leading spaces are skipped and an optional sign and digits are read, stopping at the first
    // other character. No digits give 0, and overflow saturates to 2147483647.
    EXPECT_EQ(leadingInt("936 HTTP/1.1"), 936);
    EXPECT_EQ(leadingInt("abc"), 0);
    EXPECT_EQ(leadingInt(""), 0);
    EXPECT_EQ(leadingInt("  -12x"), -12);
    EXPECT_EQ(leadingInt("99999999999999999999"), 2147483647);
}

} // namespace
