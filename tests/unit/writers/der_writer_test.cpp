// DER primitives and the name parser: one table of vectors, each also appended after existing
// bytes to check that it writes exactly its own element and nothing around it.
#include "test_support.hpp"

#include <climits>
#include <cstring>
#include <functional>
#include <mbedtls/bignum.h>
#include <mbedtls/x509.h>

using namespace writers_test;

namespace {

struct DerVector
{
    const char* name;
    std::function<int(der_node*)> write;
    std::string expected; // hex of the element
    // false where the element is not simply added after the node's bytes: asn1_append_tag wraps
    // them, and the SignedData pieces come from a whole message.
    bool appendsElement = true;
};

const unsigned char SHA256_WITH_RSA[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B };
const unsigned char CN_OID[] = { 0x55, 0x04, 0x03 };

int appendTwoInts(der_node* node, int tag)
{
    Node a, b, empty;
    asn1_add_int(1, &a);
    asn1_add_int(2, &b);
    return asn1_append_nodes(node, tag, 3, &a.n, &empty.n, &b.n);
}

int wrapInt(der_node* node, int tag)
{
    // asn1_append_tag wraps the node's whole content, the bytes already there included.
    int rc = asn1_add_int(0, node);
    return rc ? rc : asn1_append_tag(node, tag);
}

int mpiFromHex(der_node* node, const char* hexText, int tag)
{
    mbedtls_mpi x;
    mbedtls_mpi_init(&x);
    int rc = mbedtls_mpi_read_string(&x, 16, hexText);
    if (rc == 0)
        rc = asn1_add_mpi(&x, tag, node);
    mbedtls_mpi_free(&x);
    return rc;
}

std::string printable(const char* attr, const char* value)
{
    // SET { SEQUENCE { OID 2.5.4.n, PrintableString value } }
    const size_t n = std::strlen(value);
    Bytes seq = { 0x06, 0x03, 0x55, 0x04, static_cast<unsigned char>(std::stoi(attr)), 0x13,
        static_cast<unsigned char>(n) };
    seq.insert(seq.end(), value, value + n);
    Bytes out = { 0x31, static_cast<unsigned char>(seq.size() + 2), 0x30,
        static_cast<unsigned char>(seq.size()) };
    out.insert(out.end(), seq.begin(), seq.end());
    return hex(out);
}

std::string nameOf(std::initializer_list<std::string> rdns)
{
    std::string body;
    for (const auto& r : rdns)
        body += r;
    return "30" + hex(Bytes { static_cast<unsigned char>(body.size() / 2) }) + body;
}

// emailAddress with IA5String.
const std::string EMAIL_RDN
    = "3116301406092A864886F70D0109011607" + hex(Bytes { 'a', '@', 'b', '.', 'o', 'r', 'g' });

// One piece of a SignedData message around the content and a 256-byte signature of 0x22 bytes.
int signedDataPiece(der_node* node, size_t contentLen, der_node pkcs7_parts::*piece)
{
    const Bytes& crt = sharedCertificate();
    const Bytes oid = unhex("608648016503040201");
    const Bytes sig(256, 0x22);
    pkcs7_parts parts;
    pkcs7_init_signed(&parts);
    int rc = pkcs7_create_signed_with_p1(&parts, oid.data(), oid.size(),
        reinterpret_cast<const unsigned char*>("abc"), contentLen, crt.data(), crt.size(),
        sig.data(), sig.size());
    const der_node& out = parts.*piece;
    if (rc == 0)
        rc = x509write_realloc_node(node, out.length);
    if (rc == 0) {
        std::copy(out.data, out.data + out.length, node->position);
        node->position = node->end;
    }
    pkcs7_free_signed(&parts);
    return rc;
}

const DerVector VECTORS[] = {
    { "int_0", [](der_node* n) { return asn1_add_int(0, n); }, "020100" },
    { "int_127", [](der_node* n) { return asn1_add_int(127, n); }, "02017F" },
    { "int_128", [](der_node* n) { return asn1_add_int(128, n); }, "02020080" },
    { "int_200", [](der_node* n) { return asn1_add_int(200, n); }, "020200C8" },
    { "int_256", [](der_node* n) { return asn1_add_int(256, n); }, "02020100" },
    { "int_minus_1", [](der_node* n) { return asn1_add_int(-1, n); }, "0201FF" },
    { "int_minus_128", [](der_node* n) { return asn1_add_int(-128, n); }, "020180" },
    { "int_minus_129", [](der_node* n) { return asn1_add_int(-129, n); }, "0202FF7F" },
    { "int_max", [](der_node* n) { return asn1_add_int(INT_MAX, n); }, "02047FFFFFFF" },
    { "int_min", [](der_node* n) { return asn1_add_int(INT_MIN, n); }, "020480000000" },
    { "len_0", [](der_node* n) { return asn1_add_len(0, n); }, "00" },
    { "len_127", [](der_node* n) { return asn1_add_len(127, n); }, "7F" },
    { "len_128", [](der_node* n) { return asn1_add_len(128, n); }, "8180" },
    { "len_255", [](der_node* n) { return asn1_add_len(255, n); }, "81FF" },
    { "len_256", [](der_node* n) { return asn1_add_len(256, n); }, "820100" },
    { "len_65535", [](der_node* n) { return asn1_add_len(65535, n); }, "82FFFF" },
    { "len_65536", [](der_node* n) { return asn1_add_len(65536, n); }, "83010000" },
    { "len_16777216", [](der_node* n) { return asn1_add_len(16777216, n); }, "8401000000" },
    { "obj_octet_string",
        [](der_node* n) {
            return asn1_add_obj(reinterpret_cast<const unsigned char*>("abc"), 3, 4, n);
        },
        "0403616263" },
    { "obj_bit_string_counts_unused_bits_byte",
        [](der_node* n) {
            const unsigned char b[] = { 0xAB };
            return asn1_add_obj(b, 1, 3, n);
        },
        "030200AB" },
    { "obj_empty_context_0", [](der_node* n) { return asn1_add_obj(nullptr, 0, 0xA0, n); },
        "A000" },
    { "mpi_0", [](der_node* n) { return mpiFromHex(n, "0", 2); }, "020100" },
    { "mpi_7f", [](der_node* n) { return mpiFromHex(n, "7F", 2); }, "02017F" },
    { "mpi_top_bit_set", [](der_node* n) { return mpiFromHex(n, "80", 2); }, "02020080" },
    { "mpi_as_bit_string", [](der_node* n) { return mpiFromHex(n, "0101", 3); }, "0303000101" },
    { "append_tag_sequence", [](der_node* n) { return wrapInt(n, 0x30); }, "3003020100", false },
    { "append_tag_bit_string", [](der_node* n) { return wrapInt(n, 0x03); }, "030400020100",
        false },
    { "append_nodes_skips_empty", [](der_node* n) { return appendTwoInts(n, 0x30); },
        "3006020101020102" },
    { "algorithm_identifier",
        [](der_node* n) { return asn1_add_oid(n, SHA256_WITH_RSA, 9, 0x30, 5, nullptr, 0); },
        "300D06092A864886F70D01010B0500" },
    { "oid_with_printable_value",
        [](der_node* n) {
            return asn1_add_oid(
                n, CN_OID, 3, 0x30, 19, reinterpret_cast<const unsigned char*>("ab"), 2);
        },
        "3009060355040313026162" },
    { "date_2016", [](der_node* n) { return asn1_add_date_utc("2016-8-25 9:05:00", n); },
        "170D3136303832353039303530305A" },
    { "date_1999", [](der_node* n) { return asn1_add_date_utc("1999-12-31 23:59:59", n); },
        "170D3939313233313233353935395A" },
    { "date_2000", [](der_node* n) { return asn1_add_date_utc("2000-01-01 00:00:00", n); },
        "170D3030303130313030303030305A" },
    { "date_2049_last_utc_year",
        [](der_node* n) { return asn1_add_date_utc("2049-12-31 23:59:59", n); },
        "170D3439313233313233353935395A" },
    { "date_2050_generalized",
        [](der_node* n) { return asn1_add_date_utc("2050-01-01 00:00:00", n); },
        "180F32303530303130313030303030305A" },
    { "date_1949_generalized",
        [](der_node* n) { return asn1_add_date_utc("1949-12-31 23:59:59", n); },
        "180F31393439313233313233353935395A" },
    { "name_order_c_o_cn",
        [](der_node* n) { return x509write_parse_names(n, "CN=Alice;C=TW;O=Bank"); },
        nameOf({ printable("6", "TW"), printable("10", "Bank"), printable("3", "Alice") }) },
    { "name_all_keys_in_order",
        [](der_node* n) {
            return x509write_parse_names(n, "R=a@b.org;CN=c;OU=d;O=e;L=f;ST=g;C=TW");
        },
        nameOf({ printable("6", "TW"), printable("8", "g"), printable("7", "f"),
            printable("10", "e"), printable("11", "d"), printable("3", "c"), EMAIL_RDN }) },
    { "name_without_known_keys", [](der_node* n) { return x509write_parse_names(n, "X=1;Y=2"); },
        "3000" },
    { "name_empty_text", [](der_node* n) { return x509write_parse_names(n, ""); }, "3000" },
    { "name_later_pair_replaces",
        [](der_node* n) { return x509write_parse_names(n, "CN=a;CN=bc"); },
        nameOf({ printable("3", "bc") }) },
    { "name_blanks_in_key_skipped_kept_in_value",
        [](der_node* n) { return x509write_parse_names(n, " C N = a b;"); },
        nameOf({ printable("3", " a b") }) },
    { "content_info_abc",
        [](der_node* n) { return signedDataPiece(n, 3, &pkcs7_parts::content_info); },
        "301206092A864886F70D010701A0050403616263", false },
    { "content_info_detached",
        [](der_node* n) { return signedDataPiece(n, 0, &pkcs7_parts::content_info); },
        "300B06092A864886F70D010701", false },
    { "digest_algorithms_sha256",
        [](der_node* n) { return signedDataPiece(n, 3, &pkcs7_parts::digest_algorithms); },
        "310F300D06096086480165030402010500", false },
    { "encrypted_digest_2048_bits",
        [](der_node* n) { return signedDataPiece(n, 3, &pkcs7_parts::enc_digest); },
        "04820100" + hex(Bytes(256, 0x22)), false },
    { "name_empty_value", [](der_node* n) { return x509write_parse_names(n, "CN="); },
        nameOf({ printable("3", "") }) },
};

void PrintTo(const DerVector& v, std::ostream* os)
{
    *os << v.name;
}

class DerVectors : public ::testing::TestWithParam<DerVector>
{
};

TEST_P(DerVectors, WritesTheElement)
{
    Node node;
    ASSERT_EQ(GetParam().write(&node), 0);
    EXPECT_EQ(hex(node.bytes()), GetParam().expected);
    EXPECT_EQ(node.n.position, node.n.end);
}

// The element lands right after the bytes already in the node, which stay as they were, and the
// node ends exactly at the element's last byte.
TEST_P(DerVectors, AppendsAfterExistingBytes)
{
    for (size_t prefix : { 1u, 127u, 128u, 300u }) {
        Bytes before(prefix, 0xEE);
        Node node(before);
        ASSERT_EQ(GetParam().write(&node), 0) << prefix;
        const Bytes all = node.bytes();
        const std::string element = GetParam().expected;
        if (GetParam().appendsElement) {
            ASSERT_EQ(all.size(), prefix + element.size() / 2) << prefix;
            EXPECT_EQ(Bytes(all.begin(), all.begin() + static_cast<long>(prefix)), before);
            EXPECT_EQ(hex(Bytes(all.begin() + static_cast<long>(prefix), all.end())), element);
        }
        EXPECT_EQ(node.n.end, node.n.data + node.n.length - 1);
        EXPECT_EQ(node.n.position, node.n.end);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DerVectors, ::testing::ValuesIn(VECTORS),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DerWriter, AppendTagWrapsWhatWasThere)
{
    Node node(Bytes { 0xEE });
    ASSERT_EQ(wrapInt(&node, 0x30), 0);
    EXPECT_EQ(hex(node.bytes()), "3004EE020100");
}

TEST(DerWriter, ContentLengthsAtTheLengthFormBoundaries)
{
    struct Row
    {
        size_t content;
        const char* header;
    };
    for (const Row& row :
        { Row { 0, "0400" }, Row { 127, "047F" }, Row { 128, "048180" }, Row { 255, "0481FF" },
            Row { 256, "04820100" }, Row { 65535, "0482FFFF" }, Row { 65536, "0483010000" } }) {
        const Bytes content(row.content, 0x5A);
        Node node;
        ASSERT_EQ(asn1_add_obj(content.data(), content.size(), 4, &node), 0);
        const Bytes all = node.bytes();
        const size_t headerLen = std::strlen(row.header) / 2;
        ASSERT_EQ(all.size(), headerLen + row.content) << row.content;
        EXPECT_EQ(hex(all.data(), headerLen), row.header);
        EXPECT_EQ(Bytes(all.begin() + static_cast<long>(headerLen), all.end()), content);
    }
}

TEST(DerWriter, ModulusOf2048BitsIsAnIntegerOf257Bytes)
{
    mbedtls_mpi n;
    mbedtls_mpi_init(&n);
    ASSERT_EQ(mbedtls_mpi_lset(&n, 1), 0);
    ASSERT_EQ(mbedtls_mpi_shift_l(&n, 2047), 0);
    ASSERT_EQ(mbedtls_mpi_add_int(&n, &n, 1), 0);
    Node node;
    ASSERT_EQ(asn1_add_mpi(&n, 2, &node), 0);
    mbedtls_mpi_free(&n);
    const Bytes all = node.bytes();
    ASSERT_EQ(all.size(), 4u + 257u);
    EXPECT_EQ(hex(all.data(), 6), "028201010080");
    EXPECT_EQ(all.back(), 0x01);
}

TEST(DerWriter, GrowingANodeMovesPositionAndEnd)
{
    Node node;
    ASSERT_EQ(x509write_realloc_node(&node, 3), 0);
    EXPECT_EQ(node.n.length, 3u);
    EXPECT_EQ(node.n.position, node.n.data);
    EXPECT_EQ(node.n.end, node.n.data + 2);
    ASSERT_EQ(x509write_realloc_node(&node, 2), 0);
    EXPECT_EQ(node.n.length, 5u);
    EXPECT_EQ(node.n.position, node.n.data + 3);
    EXPECT_EQ(node.n.end, node.n.data + 4);
    EXPECT_EQ(x509write_realloc_node(&node, SIZE_MAX), VELK_WRITE_ERR_MEMORY);
    EXPECT_EQ(node.n.length, 5u);
    x509write_free_node(&node.n);
    EXPECT_EQ(node.n.data, nullptr);
    EXPECT_EQ(node.n.length, 0u);
}

struct Failure
{
    const char* name;
    std::function<int(der_node*)> write;
    int expected;
};

const Failure FAILURES[] = {
    { "name_key_of_three_characters",
        [](der_node* n) { return x509write_parse_names(n, "CN=a;ABC=x"); },
        VELK_WRITE_ERR_NAME_KEY },
    { "name_key_without_equals", [](der_node* n) { return x509write_parse_names(n, "CN=a;CN"); },
        VELK_WRITE_ERR_NAME_KEY },
    { "date_not_a_date", [](der_node* n) { return asn1_add_date_utc("yesterday", n); },
        MBEDTLS_ERR_X509_INVALID_DATE },
    { "date_30_february", [](der_node* n) { return asn1_add_date_utc("2016-02-30 00:00:00", n); },
        MBEDTLS_ERR_X509_INVALID_DATE },
    { "date_hour_24", [](der_node* n) { return asn1_add_date_utc("2016-02-01 24:00:00", n); },
        MBEDTLS_ERR_X509_INVALID_DATE },
    { "date_year_10000", [](der_node* n) { return asn1_add_date_utc("10000-01-01 00:00:00", n); },
        MBEDTLS_ERR_X509_INVALID_DATE },
};

void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

class DerFailures : public ::testing::TestWithParam<Failure>
{
};

TEST_P(DerFailures, ReturnsTheCodeAndLeavesTheNode)
{
    Node node(Bytes { 0xEE });
    EXPECT_EQ(GetParam().write(&node), GetParam().expected);
    EXPECT_EQ(hex(node.bytes()), "EE");
}

INSTANTIATE_TEST_SUITE_P(Table, DerFailures, ::testing::ValuesIn(FAILURES),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Every primitive that appends to a node answers 1 (memory) for a missing node, as the header
// promises, instead of writing through it.
struct NullNodeCase
{
    const char* name;
    std::function<int(der_node*)> write;
};

void PrintTo(const NullNodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class NullNode : public ::testing::TestWithParam<NullNodeCase>
{
};

TEST_P(NullNode, AnswersTheMemoryCode)
{
    EXPECT_EQ(GetParam().write(nullptr), VELK_WRITE_ERR_MEMORY);
}

const unsigned char BYTE[] = { 0x01 };

INSTANTIATE_TEST_SUITE_P(Primitives, NullNode,
    ::testing::Values(
        NullNodeCase { "add_obj", [](der_node* n) { return asn1_add_obj(BYTE, 1, 0x04, n); } },
        NullNodeCase { "add_int", [](der_node* n) { return asn1_add_int(5, n); } },
        NullNodeCase { "add_len", [](der_node* n) { return asn1_add_len(300, n); } },
        NullNodeCase { "add_oid",
            [](der_node* n) { return asn1_add_oid(n, CN_OID, 3, 0x30, 5, nullptr, 0); } },
        NullNodeCase { "add_date_utc",
            [](der_node* n) { return asn1_add_date_utc("2020-01-02 03:04:05", n); } },
        NullNodeCase { "append_nodes",
            [](der_node* n) {
                Node a(Bytes { 0x05, 0x00 });
                return asn1_append_nodes(n, 0x30, 1, &a.n);
            } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
