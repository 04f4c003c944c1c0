// The certificate-text helpers of the token operations: certificate times and their UTC+8 date
// texts, object identifiers, the subject-directory-attribute walk, one-line names and the key usage
// tests. The same tests run on a host in UTC and on one in UTC+8.
#include "token/p11_main.hpp"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Deleters for unique_ptr: an early return from a failed ASSERT still frees the OpenSSL object at
// the end of the scope.
struct AsnStringFree
{
    void operator()(ASN1_STRING* s) const { ASN1_STRING_free(s); }
};
struct NameFree
{
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};

// ---- Times -----------------------------------------------------------------------------------

struct TimeRow
{
    const char* name;
    // ASN.1 string type the text is stored under: UTCTime, GeneralizedTime, or another type that
    // must be rejected.
    int type;
    const char* text;
    // Expected seconds since the epoch; 0 for every text the conversion rejects.
    std::int64_t value;
    // Expected YYYYMMDDhhmmss text of value at UTC+8, so a rejected time (0) reads 19700101080000.
    const char* dateText;
};

// Lets gtest print a parameter by its row name in test output instead of as raw bytes.
void PrintTo(const TimeRow& row, std::ostream* os)
{
    *os << row.name;
}

class CertificateTimes : public ::testing::TestWithParam<TimeRow>
{
};

TEST_P(CertificateTimes, ValueAndUtc8Text)
{
    const TimeRow& row = GetParam();
    // The string is built with row.type even for the OCTET STRING row, so the conversion has to
    // reject a time by its type as well as by its text.
    std::unique_ptr<ASN1_STRING, AsnStringFree> time(ASN1_STRING_type_new(row.type));
    // The length comes from strlen, so no terminating zero is part of the ASN.1 content.
    ASSERT_EQ(ASN1_STRING_set(time.get(), row.text, static_cast<int>(std::strlen(row.text))), 1);
    const std::int64_t value = velk::getTimeFromASN1(time.get());
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(velk::dateTextUtc8(value), row.dateText);
}

constexpr int UTC = V_ASN1_UTCTIME;
constexpr int GEN = V_ASN1_GENERALIZEDTIME;

// Worked row: "491231160000Z" has two-digit year 49, read as 2049 (50 reads as 1950), 2049-12-31
// 16:00 UTC is 2524579200, and eight hours later the UTC+8 text is 20500101000000. Offsets are
// subtracted: 08:00 at +0800 and 22:30 the day before at -0130 are both 2020-01-01 00:00 UTC.
INSTANTIATE_TEST_SUITE_P(Token, CertificateTimes,
    ::testing::Values(TimeRow { "UtcTime2020", UTC, "200101000000Z", 1577836800, "20200101080000" },
        TimeRow { "UtcTimeYear49Is2049", UTC, "491231160000Z", 2524579200, "20500101000000" },
        TimeRow { "UtcTimeYear50Is1950", UTC, "500101000000Z", -631152000, "19500101080000" },
        TimeRow { "GeneralizedTime2050", GEN, "20500101000000Z", 2524608000, "20500101080000" },
        TimeRow { "UtcTimeWithoutSeconds", UTC, "2001010000Z", 1577836800, "20200101080000" },
        TimeRow {
            "PositiveOffsetMovesBack", UTC, "200101080000+0800", 1577836800, "20200101080000" },
        TimeRow {
            "NegativeOffsetMovesForward", UTC, "191231223000-0130", 1577836800, "20200101080000" },
        TimeRow {
            "FractionOfSecondsSkipped", GEN, "20200101000000.125Z", 1577836800, "20200101080000" },
        TimeRow { "LeapDay", GEN, "20240229235959Z", 1709251199, "20240301075959" },
        TimeRow { "NoZone", GEN, "20200101000000", 0, "19700101080000" },
        TimeRow { "TextAfterZone", UTC, "200101000000Zx", 0, "19700101080000" },
        TimeRow { "NotDigits", UTC, "2O0101000000Z", 0, "19700101080000" },
        TimeRow { "MonthThirteen", UTC, "201301000000Z", 0, "19700101080000" },
        TimeRow { "UtcTimeTooLong", UTC, "200101000000+08000", 0, "19700101080000" },
        TimeRow { "UtcTimeTooShort", UTC, "2001010000", 0, "19700101080000" },
        TimeRow { "GeneralizedTimeTooShort", GEN, "202001010000", 0, "19700101080000" },
        TimeRow { "NotATime", V_ASN1_OCTET_STRING, "200101000000Z", 0, "19700101080000" }),
    [](const ::testing::TestParamInfo<TimeRow>& info) { return std::string(info.param.name); });

// ---- Object identifiers ----------------------------------------------------------------------

TEST(TokenOid, DottedText)
{
    // der holds only the OID's content bytes, without tag or length; text is the expected dotted
    // form.
    struct Row
    {
        Bytes der;
        const char* text;
    };
    // The first byte packs two arcs as 40*X+Y: 0x2B is 43, giving 1.3; 0x27 is 39, below 40,
    // giving 0.39; 0x88 0x37 is the 7-bit value 1079, at least 80, giving 2 and 1079-80=999. In
    // 0x2B 0x86 the second byte still has its high bit set, so no sub-identifier ends there.
    const Row rows[] = {
        { { 0x2B, 0x06, 0x01, 0x04, 0x01 }, "1.3.6.1.4.1" },
        { { 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01 }, "2.16.840.1.101.3.4.2.1" },
        { { 0x60, 0x86, 0x76, 0x01, 0x64, 0x02, 0x33 }, "2.16.886.1.100.2.51" },
        { { 0x27 }, "0.39" },
        { { 0x28 }, "1.0" },
        { { 0x88, 0x37 }, "2.999" },
        { { 0x2B, 0x86 }, "1.3" }, // an unfinished last sub-identifier is left out
        { {}, "" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(velk::DERObjectIdentifier(row.der.data(), row.der.size()), row.text);
}

// ---- Subject directory attributes ------------------------------------------------------------

Bytes tlv(unsigned char tag, const Bytes& content)
{
    // Builds one DER tag-length-value. Short-form length below 0x80, otherwise two-byte long form,
    // so the helper covers contents up to 65535 bytes; 300 bytes gives 0x82 0x01 0x2C.
    Bytes out { tag };
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(content.size() >> 8));
        out.push_back(static_cast<unsigned char>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes text(const std::string& s)
{
    // Raw bytes without a terminator; UTF-8 text such as 測試 stays as its multi-byte sequence.
    return Bytes(s.begin(), s.end());
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Attribute ::= SEQUENCE { type OID, values SET { value } }; the OID is 2.16.886.1.100.2.<arc>.
Bytes attribute(unsigned char arc, unsigned char valueTag, const Bytes& value)
{
    // The arc goes in as a single sub-identifier byte, so only arcs below 128 encode correctly
    // here; every table row uses such arcs.
    return tlv(0x30,
        concat({ tlv(0x06, { 0x60, 0x86, 0x76, 0x01, 0x64, 0x02, arc }),
            tlv(0x31, tlv(valueTag, value)) }));
}

// Value-initialised entries, so every slot starts with empty type and value texts and an unfilled
// slot reads as "".
struct Area
{
    velk::CHT_DSA_st entries[velk::CHT_ENTRY_COUNT] {};
};

// One attribute of a walk row: its arc under 2.16.886.1.100.2, the value's tag and text.
struct WalkAttribute
{
    // Last arc of the attribute's OID under 2.16.886.1.100.2.
    unsigned char arc;
    // DER tag of the value: 0x13 PrintableString, 0x0C UTF8String, 0x18 GeneralizedTime.
    unsigned char tag;
    const char* value;
};

// The entries the walk fills, in order; an entry not listed stays empty.
struct WalkEntry
{
    const char* type;
    const char* value;
};

struct WalkRow
{
    const char* name;
    std::vector<WalkAttribute> attributes;
    std::vector<WalkEntry> entries;
};

void PrintTo(const WalkRow& row, std::ostream* os)
{
    *os << row.name;
}

class AttributeWalk : public ::testing::TestWithParam<WalkRow>
{
};

// Every one of the CHT_ENTRY_COUNT slots is checked, so a walk that writes an unexpected extra
// entry also fails.
TEST_P(AttributeWalk, FillsTheEntriesInOrder)
{
    const WalkRow& row = GetParam();
    Bytes content;
    for (const WalkAttribute& a : row.attributes) {
        Bytes one = attribute(a.arc, a.tag, text(a.value));
        content.insert(content.end(), one.begin(), one.end());
    }
    // The attributes are wrapped in one outer SEQUENCE, the shape the walk is handed.
    Bytes ext = tlv(0x30, content);
    Area area;
    EXPECT_TRUE(velk::parseExtSDA(ext.data(), ext.size(), area.entries));
    for (std::size_t i = 0; i < velk::CHT_ENTRY_COUNT; ++i) {
        const WalkEntry expected = i < row.entries.size() ? row.entries[i] : WalkEntry { "", "" };
        EXPECT_STREQ(area.entries[i].type, expected.type) << "entry " << i;
        EXPECT_STREQ(area.entries[i].value, expected.value) << "entry " << i;
    }
}

// The first row shows a GeneralizedTime-tagged value skipped without taking a slot; the second
// shows the fourth attribute dropped once three entries are filled; an empty SEQUENCE still counts
// as success.
INSTANTIATE_TEST_SUITE_P(Token, AttributeWalk,
    ::testing::Values(WalkRow { "GeneralizedTimeIsWalkedPast",
                          { { 1, 0x13, "1" }, { 9, 0x18, "19800101000000Z" }, { 51, 0x13, "5678" },
                              { 102, 0x0C, "測試" } },
                          { { "2.16.886.1.100.2.1", "1" }, { "2.16.886.1.100.2.51", "5678" },
                              { "2.16.886.1.100.2.102", "測試" } } },
        WalkRow { "AtMostThreeEntries",
            { { 1, 0x13, "a" }, { 2, 0x13, "b" }, { 3, 0x13, "c" }, { 4, 0x13, "d" } },
            { { "2.16.886.1.100.2.1", "a" }, { "2.16.886.1.100.2.2", "b" },
                { "2.16.886.1.100.2.3", "c" } } },
        WalkRow { "OneAttribute", { { 51, 0x13, "5678" } }, { { "2.16.886.1.100.2.51", "5678" } } },
        WalkRow { "EmptyExtension", {}, {} }),
    [](const ::testing::TestParamInfo<WalkRow>& info) { return std::string(info.param.name); });

// Values are never cut: one of 300 characters comes back whole; one longer than any certificate
// could carry fails the walk instead.
TEST(TokenAttributes, LongValuesComeBackWholeOrFail)
{
    // 300 bytes forces the long-form length 0x82 0x01 0x2C on the value and on the enclosing SET
    // and SEQUENCE.
    const std::string longValue(300, 'x');
    Bytes ext = tlv(
        0x30, concat({ attribute(1, 0x0C, text(longValue)), attribute(2, 0x13, text("next")) }));
    Area area;
    EXPECT_TRUE(velk::parseExtSDA(ext.data(), ext.size(), area.entries));
    EXPECT_EQ(std::string(area.entries[0].value), longValue);
    EXPECT_STREQ(area.entries[1].value, "next") << "a long-form length is read as such";

    // A value of CHT_TEXT_SIZE characters must make the walk return false rather than store a
    // shortened text.
    const std::string tooLong(velk::CHT_TEXT_SIZE, 'y');
    Bytes huge = tlv(0x30, attribute(1, 0x0C, text(tooLong)));
    Area other;
    EXPECT_FALSE(velk::parseExtSDA(huge.data(), huge.size(), other.entries));
    // The failed walk leaves the first entry empty rather than holding part of the value.
    EXPECT_STREQ(other.entries[0].value, "");
}

TEST(TokenAttributes, ElementsRunningPastTheEndStopTheWalk)
{
    // The first attribute takes 17 bytes (OID 9, value 4, SET header 2, SEQUENCE header 2), and
    // the outer header adds 2.
    Bytes whole
        = tlv(0x30, concat({ attribute(1, 0x13, text("ok")), attribute(2, 0x13, text("lost")) }));
    // Every cut of the extension: the walk never reads past the end (the sanitizers would see it)
    // and keeps what it read before the cut.
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        Area area;
        velk::parseExtSDA(cut.data(), cut.size(), area.entries);
        // By the count above, the "ok" attribute is whole from 19 bytes on, even though the outer
        // length still claims more.
        if (n >= 19) {
            EXPECT_STREQ(area.entries[0].value, "ok") << n;
        }
        // No cut holds the second attribute whole, so its slot must stay empty at every length.
        EXPECT_STREQ(area.entries[1].value, "") << n;
    }
    // A length field that claims more bytes than there are.
    Bytes lying = { 0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x01, 0x2B };
    Area area;
    velk::parseExtSDA(lying.data(), lying.size(), area.entries);
    // No result is checked for these two calls; the test only needs them to return without a read
    // past the buffer or through the null pointer.
    velk::parseExtSDA(nullptr, 10, area.entries);
}

// ---- One-line names --------------------------------------------------------------------------

using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

// Appends a new entry at the end (-1) in its own RDN (0); a failed ASSERT here returns only from
// this helper, so the calling test keeps running.
void add(X509_NAME* name, const char* field, int type, const std::string& value)
{
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field, type,
                  reinterpret_cast<const unsigned char*>(value.data()),
                  static_cast<int>(value.size()), -1, 0),
        1)
        << field;
}

TEST(TokenNames, OneLineText)
{
    // A null name gives a fixed text, cut to size-1 characters: size 6 leaves "NO X5".
    EXPECT_EQ(velk::X509_NAME_oneline1(nullptr, 4096), "NO X509_NAME");
    EXPECT_EQ(velk::X509_NAME_oneline1(nullptr, 6), "NO X5");
    NamePtr empty(X509_NAME_new());
    EXPECT_EQ(velk::X509_NAME_oneline1(empty.get(), 4096), "");

    NamePtr name(X509_NAME_new());
    add(name.get(), "C", MBSTRING_ASC, "TW");
    add(name.get(), "CN", MBSTRING_UTF8, "王小明");
    add(name.get(), "1.2.3.4", MBSTRING_ASC, "x");
    // A field with no short name is written as its dotted OID.
    EXPECT_EQ(velk::X509_NAME_oneline1(name.get(), 4096), "/C=TW/CN=王小明/1.2.3.4=x");
    // Room is counted with four for every byte outside printable ASCII: "/C=TW" needs 5 places,
    // "/CN=" and nine UTF-8 bytes 40, and the text ends one place before the size.
    EXPECT_EQ(velk::X509_NAME_oneline1(name.get(), 5 + 40 + 1), "/C=TW/CN=王小明");
    // With one place too few, the whole CN entry is left out, never cut partway.
    EXPECT_EQ(velk::X509_NAME_oneline1(name.get(), 5 + 40), "/C=TW");
    EXPECT_EQ(velk::X509_NAME_oneline1(name.get(), 6), "/C=TW");
    // "/C=TW" needs 5 places plus the one before the size, so size 5 gives an empty text.
    EXPECT_EQ(velk::X509_NAME_oneline1(name.get(), 5), "");
}

// A certificate with a 4096-bit key and a subject of several hundred Chinese characters: the
// parser hands out the whole public key (526 bytes of DER) and every entry of the names.
TEST(TokenNames, LargeKeysAndNamesComeBackWhole)
{
    // 4096 bits make the 526-byte public key checked below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(4096), EVP_PKEY_free);
    ASSERT_NE(key, nullptr);
    std::unique_ptr<X509, X509Free> cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASSERT_EQ(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 77), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    std::string expected = "/C=TW";
    X509_NAME* name = X509_get_subject_name(cert.get());
    add(name, "C", MBSTRING_ASC, "TW");
    // Four OU entries of 60 characters, each 180 UTF-8 bytes, make a subject far longer than a
    // small fixed buffer.
    for (int i = 0; i < 4; ++i) {
        std::string unit;
        for (int k = 0; k < 60; ++k)
            unit += "銀";
        add(name, "OU", MBSTRING_UTF8, unit);
        expected += "/OU=" + unit;
    }
    // Issuer is set to the subject name, so both parsed names must equal the same expected text.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    ASSERT_GT(length, 0);
    // The parser takes base64 text of the DER certificate; the returned buffer is released with
    // std::free below.
    char* b64 = velk::base64Text(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);

    velk::ParsedCert parsed;
    EXPECT_EQ(velk::parserX59(b64, parsed, nullptr), 0);
    std::free(b64);
    EXPECT_EQ(parsed.subject, expected);
    EXPECT_EQ(parsed.issuer, expected);
    unsigned char* pub = nullptr;
    int pubLength = i2d_PublicKey(key.get(), &pub);
    // i2d_PublicKey writes the PKCS#1 RSAPublicKey: 4 header bytes, a 4+513-byte modulus with its
    // leading zero, and a 5-byte exponent 65537, 526 in all.
    ASSERT_EQ(pubLength, 526);
    // The parsed key is compared against ByteToStr of the same DER, the form the parser is
    // expected to hand out.
    EXPECT_EQ(parsed.publicKey, velk::ByteToStr(pub, static_cast<std::size_t>(pubLength)));
    OPENSSL_free(pub);
}

// ---- Key usages ------------------------------------------------------------------------------

struct UsageRow
{
    const char* name;
    // Text in OpenSSL's key-usage configuration syntax, e.g. "digitalSignature,nonRepudiation".
    const char* keyUsage; // null: no extension
    bool sign;
    bool encrypt;
};

void PrintTo(const UsageRow& row, std::ostream* os)
{
    *os << row.name;
}

class KeyUsages : public ::testing::TestWithParam<UsageRow>
{
};

TEST_P(KeyUsages, SignatureAndEncryptionTests)
{
    const UsageRow& row = GetParam();
    std::unique_ptr<X509, X509Free> cert(X509_new());
    ASSERT_TRUE(cert);
    if (row.keyUsage != nullptr) {
        // Null configuration and context are enough for key usage, whose value comes entirely from
        // the text.
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, row.keyUsage);
        ASSERT_NE(ext, nullptr);
        ASSERT_EQ(X509_add_ext(cert.get(), ext, -1), 1);
        // X509_add_ext stores its own copy, so the extension made here is freed at once.
        X509_EXTENSION_free(ext);
    }
    EXPECT_EQ(velk::CheckisSign(cert.get()), row.sign);
    EXPECT_EQ(velk::CheckisKeyEncipherment(cert.get()), row.encrypt);
}

// By the table, signing needs digitalSignature, and keyEncipherment then also needs
// dataEncipherment alongside it; encryption needs both keyEncipherment and dataEncipherment, and
// either one alone gives false.
INSTANTIATE_TEST_SUITE_P(Token, KeyUsages,
    ::testing::Values(UsageRow { "DigitalSignature", "digitalSignature", true, false },
        UsageRow { "WithNonRepudiation", "digitalSignature,nonRepudiation", true, false },
        UsageRow {
            "SignatureAndKeyEncipherment", "digitalSignature,keyEncipherment", false, false },
        UsageRow { "AllFour", "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment",
            true, true },
        UsageRow { "NonRepudiationOnly", "nonRepudiation", false, false },
        UsageRow { "Encryption", "keyEncipherment,dataEncipherment", false, true },
        UsageRow { "KeyEnciphermentOnly", "keyEncipherment", false, false },
        UsageRow { "DataEnciphermentOnly", "dataEncipherment", false, false },
        UsageRow { "NoExtension", nullptr, false, false }),
    [](const ::testing::TestParamInfo<UsageRow>& info) { return std::string(info.param.name); });

} // namespace
