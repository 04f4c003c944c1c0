// The certificate filter as one table: filter text, names in the PFX library's one-line form,
// and whether some group accepts them.
#include "pfx/cert_filter.hpp"

#include <gtest/gtest.h>

using namespace brisel3;

namespace {

// O=中華銀行 as the library writes it: the UTF-8 bytes escaped.
constexpr const char* CHINESE_O
    = "/C=TW/O=\\xE4\\xB8\\xAD\\xE8\\x8F\\xAF\\xE9\\x8A\\x80\\xE8\\xA1\\x8C/CN=WANG XIAO MING";
constexpr const char* SUBJECT = "/C=TW/O=ACME BANK/OU=Retail/CN=WANG XIAO MING";
constexpr const char* ISSUER = "/C=TW/O=ACME/CN=ROOT CA";

struct FilterCase
{
    const char* name;
    const char* filter;
    const char* subject;
    const char* issuer;
    bool accepted;
};

class Filter : public testing::TestWithParam<FilterCase>
{
};

// A filter is accepted when the callback returns true for any group. Here each group's conditions
// are checked against the case's subject and issuer.
TEST_P(Filter, AcceptsOrRejects)
{
    const FilterCase& c = GetParam();
    bool accepted = anyFilterGroupHolds(c.filter, [&](const std::vector<std::string>& conditions) {
        return conditionsHold(conditions, c.subject, c.issuer);
    });
    EXPECT_EQ(accepted, c.accepted) << c.filter;
}

// Traces: groups are the text between "//" marks, so a single marker forms no group, and neither
// does text before the first mark or after the last. Conditions split at commas, and all of them
// must hold. S_ or I_ picks the side, in either case and also with ":". CN matches by containment
// in any CN component; other keys match only a whole component. An unknown side counts as holding.
// Plain UTF-8 in a condition matches the \x-escaped bytes of the name.
const FilterCase FILTER_CASES[] = {
    { "NoMarker", "S_CN=WANG", SUBJECT, ISSUER, false },
    { "OneMarker", "//S_CN=WANG", SUBJECT, ISSUER, false },
    { "EmptyFilter", "", SUBJECT, ISSUER, false },
    { "EmptyGroup", "////", SUBJECT, ISSUER, false },
    { "OnlyCommas", "//,,//", SUBJECT, ISSUER, false },
    { "CnContained", "//S_CN=WANG//", SUBJECT, ISSUER, true },
    { "SideAndSeparatorAnyCase", "//s:cn=wang xiao//", SUBJECT, ISSUER, true },
    { "CnNotInOtherKeys", "//S_CN=BANK//", SUBJECT, ISSUER, false },
    { "CnOnIssuerSide", "//I_CN=ROOT//", SUBJECT, ISSUER, true },
    { "SideMatters", "//I_CN=WANG//", SUBJECT, ISSUER, false },
    { "UnknownSideIgnored", "//X_Q=1//", SUBJECT, ISSUER, true },
    { "WholeComponent", "//S_O=ACME BANK//", SUBJECT, ISSUER, true },
    { "PartOfComponentIsNotEnough", "//S_O=ACME//", SUBJECT, ISSUER, false },
    { "BothConditionsOfAGroup", "//S_O=ACME BANK,I_CN=ROOT CA//", SUBJECT, ISSUER, true },
    { "OneConditionFails", "//S_O=ACME BANK,I_CN=OTHER//", SUBJECT, ISSUER, false },
    { "SecondGroupAccepts", "//S_O=NOPE//I_CN=ROOT CA//", SUBJECT, ISSUER, true },
    { "TextOutsideGroupsIgnored", "S_O=NOPE//S_C=TW//I_O=NOPE", SUBJECT, ISSUER, true },
    { "TwoCnComponents", "//S_CN=SECOND//", "/CN=FIRST ONE/CN=THE SECOND", ISSUER, true },
    { "PlainUtf8MatchesEscaped", "//S_O=中華銀行//", CHINESE_O, ISSUER, true },
    { "PlainUtf8OtherText", "//S_O=中華//", CHINESE_O, ISSUER, false },
    { "EscapedNeedsSameKey", "//S_OU=中華銀行//", CHINESE_O, ISSUER, false },
    { "MixedAsciiAndEscaped", "//S_O=ACME 銀行//", "/O=ACME \\xE9\\x8A\\x80\\xE8\\xA1\\x8C", ISSUER,
        true },
    { "CnPlainUtf8InEscaped", "//S_CN=王//", "/CN=\\xE7\\x8E\\x8B\\xE5\\xB0\\x8F\\xE6\\x98\\x8E",
        ISSUER, true },
    { "CnEscapedCondition", "//I_CN=\\xE7\\x8E\\x8B//", SUBJECT, "/CN=\\xE7\\x8E\\x8B CA", true },
};

INSTANTIATE_TEST_SUITE_P(Cases, Filter, testing::ValuesIn(FILTER_CASES),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterPieces, SplitUpperCaseAndHex)
{
    // getFilters splits at the separator, drops empty pieces and upper-cases ASCII letters only. A
    // null text, or one made only of separators, gives nothing.
    EXPECT_EQ(
        getFilters("/c=tw//o=Acme 中/", "/"), (std::vector<std::string> { "C=TW", "O=ACME 中" }));
    EXPECT_TRUE(getFilters(nullptr, ",").empty());
    EXPECT_TRUE(getFilters(",,,", ",").empty());
    // tohex writes each byte as two uppercase hex digits, the three UTF-8 bytes of the CJK
    // character included.
    EXPECT_EQ(tohex("A中\x01"), "41E4B8AD01");
}

TEST(FilterPieces, LargeFilterIsJustNoMatch)
{
    // Each group "S_O=NOPE,I_CN=X//" is 17 characters, so 100 KiB takes about 6024 groups, well
    // over the 5000 the callback must see. The trailing slashes add nothing that holds.
    std::string filter = "//";
    while (filter.size() < 100 * 1024)
        filter += "S_O=NOPE,I_CN=X//";
    filter += "/////";
    int groups = 0;
    EXPECT_FALSE(anyFilterGroupHolds(filter, [&](const std::vector<std::string>& conditions) {
        ++groups;
        return conditionsHold(conditions, SUBJECT, ISSUER);
    }));
    EXPECT_GT(groups, 5000);
}

} // namespace
