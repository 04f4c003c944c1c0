// Documents and Id lists come from web pages. Each case runs in a child process so that a crash
// or a memory blow-up shows as a failure of that case alone, with the child's peak memory
// measured; a loopback listener and a marker file show whether the parser reached out.

#include "ifx_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>

namespace {

using ifxtest::IfxTest;

constexpr long MEMORY_BOUND_KB = 64 * 1024;
constexpr char MARKER[] = "MARKER-7f3a";

struct HostileCase
{
    const char* name;
    std::string document; // {FILE} and {PORT} are replaced by the marker file and listener
    std::string ids;
    int result;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string billionLaughs(const std::string& use)
{
    std::string dtd = "<!DOCTYPE IFX [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    return dtd + "]>" + use;
}

std::string deepNesting(int depth)
{
    std::string doc = "<IFX><A Id=\"a\">";
    for (int i = 0; i < depth; ++i)
        doc += "<d>";
    for (int i = 0; i < depth; ++i)
        doc += "</d>";
    return doc + "</A></IFX>";
}

std::vector<HostileCase> cases()
{
    const std::string twoIds = "<IFX><A Id=\"a\">1</A><B Id=\"b\">2</B></IFX>";
    return {
        // Text that would rewrite a query built by pasting the Id in.
        { "id_with_quote_matching_everything", twoIds, "x' or '1'='1", -14 },
        { "id_with_quote_and_union", twoIds, "a'] | //*[@Id='b", -14 },
        { "id_with_brackets", twoIds, "a][1", -14 },
        { "element_name_in_id", twoIds, "IFX", -14 },
        // An element whose Id really holds such characters is found and referenced.
        { "real_id_with_quotes_and_brackets",
            "<IFX><A Id=\"q'&quot;[1](x)\">1</A><B Id=\"b\">2</B></IFX>", "q'\"[1](x)", 0 },
        // Nothing outside the document is read: an entity reference inside a signed element has
        // no canonical form; one elsewhere is written back as it came.
        { "external_file_entity_signed",
            "<!DOCTYPE IFX [<!ENTITY x SYSTEM \"file://{FILE}\">]><IFX><A Id=\"a\">&x;</A></IFX>",
            "a", -14 },
        { "external_file_entity_unsigned",
            "<!DOCTYPE IFX [<!ENTITY x SYSTEM \"file://{FILE}\">]>"
            "<IFX><A Id=\"a\">1</A><B>&x;</B></IFX>",
            "a", 0 },
        { "external_http_entity",
            "<!DOCTYPE IFX [<!ENTITY x SYSTEM \"http://127.0.0.1:{PORT}/e\">]>"
            "<IFX><A Id=\"a\">&x;</A></IFX>",
            "a", -14 },
        { "external_parameter_entity",
            "<!DOCTYPE IFX [<!ENTITY % p SYSTEM \"http://127.0.0.1:{PORT}/p\">%p;]>"
            "<IFX><A Id=\"a\">1</A></IFX>",
            "a", 0 },
        { "external_dtd",
            "<!DOCTYPE IFX SYSTEM \"http://127.0.0.1:{PORT}/d.dtd\"><IFX><A Id=\"a\">1</A></IFX>",
            "a", 0 },
        { "xinclude_is_not_processed",
            "<IFX xmlns:xi=\"http://www.w3.org/2001/XInclude\"><A Id=\"a\">"
            "<xi:include href=\"file://{FILE}\" parse=\"text\"/></A></IFX>",
            "a", 0 },
        // Entity expansion bombs are refused by the parser.
        { "billion_laughs_in_text", billionLaughs("<IFX><A Id=\"a\">&l9;</A></IFX>"), "a", -11 },
        { "billion_laughs_in_attribute", billionLaughs("<IFX><A Id=\"a\" v=\"&l9;\">1</A></IFX>"),
            "a", -11 },
        { "billion_laughs_in_id", billionLaughs("<IFX><A Id=\"&l9;\">1</A></IFX>"), "a", -11 },
        // Bytes that are not UTF-8, undeclared, and a declared encoding that does not exist.
        { "invalid_utf8", "<IFX><A Id=\"a\">\xe9\xff</A></IFX>", "a", -11 },
        { "unknown_encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><IFX><A Id=\"a\"/></IFX>",
            "a", -11 },
        { "nesting_beyond_the_parser_limit", deepNesting(100000), "a", -11 },
    };
}

class Listener
{
public:
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || listen(fd_, 8) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    bool wasContacted() const
    {
        int conn = accept(fd_, nullptr, nullptr);
        if (conn >= 0)
            close(conn);
        return conn >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct ChildOutcome
{
    bool exited = false;
    int result = 0;
    long peakGrowthKb = 0;
    std::string xml;
};

// Runs one IFXSign1 call in a child and reports its result, its peak memory growth and the
// document it produced.
ChildOutcome runInChild(const std::string& doc, const std::string& ids)
{
    std::FILE* out = std::tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        int result = IFXSign1(doc.c_str(), ids.c_str(), "S1");
        rusage after {};
        getrusage(RUSAGE_SELF, &after);
        const char* xml = retIFXSign1XML();
        std::fprintf(out, "%d %ld\n%s", result, after.ru_maxrss - before.ru_maxrss, xml ? xml : "");
        std::fflush(out);
        _exit(0);
    }
    ChildOutcome outcome;
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::rewind(out);
    if (outcome.exited
        && std::fscanf(out, "%d %ld\n", &outcome.result, &outcome.peakGrowthKb) == 2) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            outcome.xml.append(buffer, n);
    } else {
        outcome.exited = false;
    }
    std::fclose(out);
    return outcome;
}

class HostileInput : public IfxTest, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileInput, GivesACodeWithoutReachingOutOrGrowing)
{
    const HostileCase& c = GetParam();
    Listener listener;
    auto markerFile = std::filesystem::temp_directory_path()
        / ("ifx-marker-" + std::to_string(getpid()) + "-" + c.name);
    std::ofstream(markerFile) << MARKER;

    std::string doc = std::regex_replace(c.document, std::regex("\\{FILE\\}"), markerFile.string());
    doc = std::regex_replace(doc, std::regex("\\{PORT\\}"), std::to_string(listener.port()));
    fflush(stdout);
    ChildOutcome outcome = runInChild(doc, c.ids);
    std::filesystem::remove(markerFile);

    ASSERT_TRUE(outcome.exited) << "the signing call crashed";
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_LT(outcome.peakGrowthKb, MEMORY_BOUND_KB);
    EXPECT_FALSE(listener.wasContacted());
    EXPECT_EQ(outcome.xml.find(MARKER), std::string::npos);
    if (c.result == 0) {
        std::string uri = "URI=\"#" + std::regex_replace(c.ids, std::regex("\""), "&quot;") + "\"";
        EXPECT_NE(outcome.xml.find(uri), std::string::npos) << uri;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(cases()),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
