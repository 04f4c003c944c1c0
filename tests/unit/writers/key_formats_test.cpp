// Key imports from the colon-separated and the standard formats, bad input included, and PKCS#1
// verification over signature blocks made with the private key, one row per DigestInfo shape.
#include "test_support.hpp"

#include <functional>
#include <mbedtls/asn1.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

using namespace writers_test;

namespace {

// Encodes the number as Base64 of its big-endian bytes with no leading zeros, which is the form
// one colon-separated field takes.
std::string field(const mbedtls_mpi& x)
{
    return base64(mpiBytes(x));
}

// Compares the values rather than the limb storage, so two numbers held in different allocations
// still count as equal.
bool sameNumber(const mbedtls_mpi& a, const mbedtls_mpi& b)
{
    return mbedtls_mpi_cmp_mpi(&a, &b) == 0;
}

// One row of the colon-format table: text builds the input from the shared key, privateKey picks
// the importer, and expected is the exact return code, where 0 also means the imported key is
// compared with the source.
struct ColonCase
{
    const char* name;
    bool privateKey;
    std::function<std::string(const mbedtls_rsa_context&)> text;
    int expected;
};

// Joins N and E with sep; a separator of "::" leaves an empty field between them, which the table
// expects the importer to skip.
std::string publicText(const mbedtls_rsa_context& k, const char* sep = ":")
{
    return field(k.N) + sep + field(k.E);
}

// Joins the first fields numbers in the order N, E, D, P, Q, DP, DQ, QP; 7 stops before QP so that
// a row can append its own last field.
std::string privateText(const mbedtls_rsa_context& k, int fields = 8)
{
    const mbedtls_mpi* numbers[] = { &k.N, &k.E, &k.D, &k.P, &k.Q, &k.DP, &k.DQ, &k.QP };
    std::string text;
    for (int i = 0; i < fields; ++i)
        text += (i ? ":" : "") + field(*numbers[i]);
    return text;
}

// Expected codes come in three groups: the library's own Base64 results for text the field decoder
// rejects, the missing-field code when fewer numbers are found than needed, and mbed TLS's key
// check failure for numbers that decode but do not form a key. Text after E is never decoded, as
// public_extra_fields_ignored shows.
const ColonCase COLON_CASES[] = {
    { "public_one_colon", false, [](const auto& k) { return publicText(k); }, 0 },
    { "public_double_colon", false, [](const auto& k) { return publicText(k, "::"); }, 0 },
    { "public_leading_and_trailing_colons", false,
        [](const auto& k) { return ":" + publicText(k) + ":"; }, 0 },
    { "public_extra_fields_ignored", false,
        [](const auto& k) { return publicText(k) + ":not base64!"; }, 0 },
    { "public_one_field", false, [](const auto& k) { return field(k.N); },
        VELK_KEY_ERR_MISSING_FIELD },
    { "public_only_colons", false, [](const auto&) { return std::string(":::"); },
        VELK_KEY_ERR_MISSING_FIELD },
    { "public_empty", false, [](const auto&) { return std::string(); },
        VELK_KEY_ERR_MISSING_FIELD },
    // The library's own Base64 codes: 18 invalid character, 16 too long for the field's area.
    { "public_bad_base64", false, [](const auto& k) { return field(k.N) + ":AQ$B"; }, 18 },
    { "public_field_over_1024_bytes", false,
        [](const auto& k) { return base64(Bytes(1025, 0x7F)) + ":" + field(k.E); }, 16 },
    { "public_even_modulus", false,
        [](const auto& k) { return base64(Bytes(128, 0xF0)) + ":" + field(k.E); },
        MBEDTLS_ERR_RSA_KEY_CHECK_FAILED },
    { "private_eight_fields", true, [](const auto& k) { return privateText(k); }, 0 },
    { "private_bad_base64_in_last_field", true,
        [](const auto& k) { return privateText(k, 7) + ":A=B="; }, 18 },
    { "private_double_colons", true,
        [](const auto& k) {
            // Doubles every separator. After inserting at i, the original colon sits at i + 1, so
            // the next search starts at i + 2: "a:b:c" becomes "a::b:c" at i = 1, then the search
            // from 3 finds 4 and gives "a::b::c".
            std::string t = privateText(k);
            for (size_t i = t.find(':'); i != std::string::npos; i = t.find(':', i + 2))
                t.insert(i, ":");
            return t;
        },
        0 },
    { "private_seven_fields", true, [](const auto& k) { return privateText(k, 7); },
        VELK_KEY_ERR_MISSING_FIELD },
    { "private_wrong_crt_value", true,
        [](const auto& k) {
            // QP replaced by P: the numbers no longer belong together.
            return privateText(k, 7) + ":" + field(k.P);
        },
        MBEDTLS_ERR_RSA_KEY_CHECK_FAILED },
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const ColonCase& c, std::ostream* os)
{
    *os << c.name;
}

class ColonFormat : public ::testing::TestWithParam<ColonCase>
{
};

TEST_P(ColonFormat, ImportsOrReturnsTheCode)
{
    // Every row derives its text from the same generated key, so the numbers the import should
    // yield are known.
    const mbedtls_rsa_context& source = sharedKey();
    RsaKey key;
    const std::string text = GetParam().text(source);
    // The row's flag picks the private or the public importer, and both read the text as a
    // NUL-terminated string.
    const int rc = GetParam().privateKey ? rsa_set_velk_privkey(key.get(), text.c_str())
                                         : rsa_set_velk_pubkey(key.get(), text.c_str());
    // Stops the row on a wrong code, so the checks below only run for imports that were meant to
    // succeed.
    ASSERT_EQ(rc, GetParam().expected);
    if (rc == 0) {
        EXPECT_TRUE(sameNumber(key->N, source.N));
        EXPECT_TRUE(sameNumber(key->E, source.E));
        // len is the modulus size in bytes: 128 for the 1024-bit shared key.
        EXPECT_EQ(key->len, 128u);
        if (GetParam().privateKey) {
            // Checks that the imported private numbers match the source's public key, which covers
            // D, P, Q and the CRT values without comparing each one.
            EXPECT_EQ(mbedtls_rsa_check_pub_priv(&source, key.get()), 0);
        }
    }
}

// Names each instance after its row, so the names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ColonFormat, ::testing::ValuesIn(COLON_CASES),
    [](const auto& info) { return std::string(info.param.name); });

// SubjectPublicKeyInfo and PKCS#8 PrivateKeyInfo of the shared key, made with the DER writers.
Bytes spkiOf(mbedtls_rsa_context* key)
{
    // Only the public key of the writer parts is filled in, and its subpubkey node then holds the
    // SubjectPublicKeyInfo DER.
    x509write_parts parts;
    x509write_init_raw(&parts);
    EXPECT_EQ(x509write_add_pubkey(&parts, key), 0);
    // Copied into the vector before x509write_free_raw runs on the parts.
    Bytes der(parts.subpubkey.data, parts.subpubkey.data + parts.subpubkey.length);
    x509write_free_raw(&parts);
    return der;
}

// Builds a PrivateKeyInfo by hand: a SEQUENCE of version 0, an algorithm identifier with the given
// OID, and the serialized RSA key. Another OID lets a test present a different algorithm around
// the same key.
Bytes pkcs8Of(mbedtls_rsa_context* key, const Bytes& algorithmOid = unhex("2A864886F70D010101"))
{
    Node rsaKey, version, algorithm, body, out;
    EXPECT_EQ(x509write_serialize_key(key, &rsaKey), 0);
    EXPECT_EQ(asn1_add_int(0, &version), 0);
    EXPECT_EQ(
        asn1_add_oid(&algorithm, algorithmOid.data(), algorithmOid.size(), 0x30, 5, nullptr, 0), 0);
    // Tag 4 wraps the key's DER in an OCTET STRING, the 04 82 LL LL in the layout
    // InnerLengthsThatLie relies on.
    EXPECT_EQ(asn1_append_tag(&rsaKey, 4), 0);
    // Puts the three nodes under one SEQUENCE in the order version, algorithm, key.
    EXPECT_EQ(asn1_append_nodes(&out, 0x30, 3, &version.n, &algorithm.n, &rsaKey.n), 0);
    return out.bytes();
}

class StandardFormats : public ::testing::Test
{
protected:
    // Each test gets its own copy of the shared key and fresh DER for it, so one test's changes
    // never reach another.
    void SetUp() override
    {
        source.copyFrom(sharedKey());
        spki = spkiOf(source.get());
        pkcs8 = pkcs8Of(source.get());
    }
    // Both helpers Base64-encode the DER first because the importers take text, and they write
    // into key, which each test starts with a freshly initialized context.
    int importPublic(const Bytes& der)
    {
        return rsa_set_java_pubkey(key.get(), base64(der).c_str());
    }
    int importPrivate(const Bytes& der)
    {
        return rsa_set_java_privkey(key.get(), base64(der).c_str());
    }

    RsaKey source;
    RsaKey key;
    Bytes spki;
    Bytes pkcs8;
};

TEST_F(StandardFormats, ImportsTheKeys)
{
    ASSERT_EQ(importPublic(spki), 0);
    EXPECT_TRUE(sameNumber(key->N, source->N));
    EXPECT_EQ(key->len, 128u);
    RsaKey priv;
    // A separate context keeps key holding the public result checked above.
    ASSERT_EQ(rsa_set_java_privkey(priv.get(), base64(pkcs8).c_str()), 0);
    EXPECT_EQ(mbedtls_rsa_check_pub_priv(source.get(), priv.get()), 0);
    // Base64 with line breaks, as in a PEM body, decodes the same.
    std::string wrapped = base64(pkcs8);
    // Inserts a newline every 64 characters; the step of 65 counts the newline just added, so each
    // line stays 64 long.
    for (size_t i = 64; i < wrapped.size(); i += 65)
        wrapped.insert(i, "\n");
    RsaKey again;
    EXPECT_EQ(rsa_set_java_privkey(again.get(), wrapped.c_str()), 0);
}

TEST_F(StandardFormats, EveryTruncationFails)
{
    for (const Bytes* der : { &spki, &pkcs8 }) {
        // Tries every prefix, from empty up to one byte short of the whole DER.
        for (size_t n = 0; n < der->size(); ++n) {
            const Bytes cut(der->begin(), der->begin() + static_cast<long>(n));
            RsaKey fresh;
            // The pointer comparison picks the importer that belongs to each buffer.
            const int rc = der == &spki ? rsa_set_java_pubkey(fresh.get(), base64(cut).c_str())
                                        : rsa_set_java_privkey(fresh.get(), base64(cut).c_str());
            ASSERT_NE(rc, 0) << n;
        }
    }
}

// Any byte changed: a private key import fails or still gives the same key (the version and the
// NULL parameters are not read for their values); a public key import fails unless the change is
// inside N or E, which no check can tell from another key.
TEST_F(StandardFormats, EveryChangedByteFailsOrKeepsTheKey)
{
    // spki ends with 02 81 81 <129 bytes of N> 02 03 <3 bytes of E>.
    const size_t eStart = spki.size() - 3;
    // For the 1024-bit key, N takes 129 bytes because a leading zero keeps it positive. With a
    // 162-byte spki, eStart is 159 and nStart is 159 - 2 - 129 = 28.
    const size_t nStart = eStart - 2 - 129;
    for (size_t i = 0; i < spki.size(); ++i) {
        Bytes changed = spki;
        // XOR with 0x41 always gives a different byte, changing two bits at each position.
        changed[i] ^= 0x41;
        RsaKey fresh;
        const int rc = rsa_set_java_pubkey(fresh.get(), base64(changed).c_str());
        // With the sizes above, only positions 28 to 156 and 159 to 161 may import successfully.
        const bool inNumbers = (i >= nStart && i < nStart + 129) || i >= eStart;
        ASSERT_TRUE(rc != 0 || inNumbers) << i;
    }
    for (size_t i = 0; i < pkcs8.size(); ++i) {
        Bytes changed = pkcs8;
        changed[i] ^= 0x41;
        RsaKey fresh;
        // A private import that still succeeds must give a key that pairs with the source.
        if (rsa_set_java_privkey(fresh.get(), base64(changed).c_str()) == 0) {
            ASSERT_EQ(mbedtls_rsa_check_pub_priv(source.get(), fresh.get()), 0) << i;
        }
    }
}

TEST_F(StandardFormats, OuterLengthMustReachTheEnd)
{
    Bytes longer = spki;
    // One byte after the outer SEQUENCE leaves the outer length short of the end.
    longer.push_back(0x00);
    EXPECT_EQ(importPublic(longer), VELK_KEY_ERR_LENGTH);
    Bytes shorter = pkcs8;
    // Without its last byte, the outer length claims more bytes than are present.
    shorter.pop_back();
    EXPECT_EQ(importPrivate(shorter), VELK_KEY_ERR_LENGTH);
    // Neither a buffer that is not a SEQUENCE nor no bytes at all gets past the outer length
    // check.
    EXPECT_EQ(importPublic(unhex("0400")), VELK_KEY_ERR_LENGTH);
    EXPECT_EQ(importPublic(Bytes {}), VELK_KEY_ERR_LENGTH);
}

TEST_F(StandardFormats, InnerLengthsThatLie)
{
    // pkcs8: 30 82 LL LL | 02 01 00 | 30 0D ... | 04 82 LL LL | 30 82 LL LL | 02 01 00 | 02 81 81
    // 00 <N>
    const size_t octetString = 4 + 3 + 15;
    ASSERT_EQ(pkcs8[octetString], 0x04);
    Bytes octetTooLong = pkcs8;
    // The two-byte length sits at offsets 24 and 25; adding 1 to the low byte claims one byte
    // beyond the data.
    octetTooLong[octetString + 3] += 1;
    EXPECT_EQ(importPrivate(octetTooLong), MBEDTLS_ERR_ASN1_OUT_OF_DATA);

    // Skips the OCTET STRING header (4), the inner SEQUENCE header (4) and the inner version (3):
    // the modulus tag is at offset 33.
    const size_t modulus = octetString + 4 + 4 + 3;
    ASSERT_EQ(pkcs8[modulus], 0x02);
    Bytes modulusTooLong = pkcs8;
    // modulus + 2 is the last byte of 02 81 81, and 0xFF makes it claim 255 bytes for N.
    modulusTooLong[modulus + 2] = 0xFF;
    EXPECT_EQ(importPrivate(modulusTooLong), VELK_KEY_ERR_NUMBER);
    Bytes notAnInteger = pkcs8;
    // Tag 04 in place of 02 means the first number is no longer an INTEGER.
    notAnInteger[modulus] = 0x04;
    EXPECT_EQ(importPrivate(notAnInteger), VELK_KEY_ERR_NUMBER);

    // spki: 30 81 9F | 30 0D ... | 03 81 8D 00 30 81 89 02 81 81 ...
    ASSERT_EQ(spki[18], 0x03);
    // spki[20] is the BIT STRING's single length byte (8D), so adding one claims a byte past the
    // end; only a negative code is required, not a particular one.
    Bytes bitStringTooLong = spki;
    bitStringTooLong[20] += 1;
    EXPECT_LT(importPublic(bitStringTooLong), 0);
}

TEST_F(StandardFormats, OnlyRsaKeys)
{
    const Bytes ecPublicKey = unhex("2A8648CE3D0201");
    // The same RSA key, wrapped under another algorithm identifier.
    EXPECT_EQ(importPrivate(pkcs8Of(source.get(), ecPublicKey)), VELK_KEY_ERR_NOT_RSA);
    // ecPublicKey with a P-256 point in place of the RSA algorithm.
    const Bytes ecSpki = unhex("3059301306072A8648CE3D020106082A8648CE3D03010703420004"
                               "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
                               "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
    EXPECT_EQ(importPublic(ecSpki), VELK_KEY_ERR_NOT_RSA);
}

TEST_F(StandardFormats, NineThousandBitKeysAreRefused)
{
    // An odd modulus of 9000 bits: its SubjectPublicKeyInfo fits the decoding area, but mbed TLS
    // takes no key above 8192 bits; its colon-separated field is longer than 1024 bytes.
    RsaKey big;
    // N = 2^8999 + 1: setting it to 1, shifting left 8999 bits and adding one gives exactly 9000
    // bits and an odd value.
    ASSERT_EQ(mbedtls_mpi_lset(&big->N, 1), 0);
    ASSERT_EQ(mbedtls_mpi_shift_l(&big->N, 8999), 0);
    ASSERT_EQ(mbedtls_mpi_add_int(&big->N, &big->N, 1), 0);
    ASSERT_EQ(mbedtls_mpi_lset(&big->E, 65537), 0);
    const Bytes der = spkiOf(big.get());
    EXPECT_EQ(importPublic(der), MBEDTLS_ERR_PK_INVALID_PUBKEY);
    // The colon field for N is 1125 bytes, over the 1024-byte field area, so the library's Base64
    // code 16 comes back.
    EXPECT_EQ(rsa_set_velk_pubkey(key.get(), (field(big->N) + ":" + field(big->E)).c_str()), 16);
}

TEST_F(StandardFormats, KeyLargerThanTheDecodingArea)
{
    // The DER content never matters here: the Base64 decode already fails with buffer-too-small.
    const std::string text = base64(Bytes(4097, 0x30));
    EXPECT_EQ(rsa_set_java_privkey(key.get(), text.c_str()), MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL);
    // '%' is outside the Base64 alphabet.
    EXPECT_EQ(rsa_set_java_pubkey(key.get(), "%%%%"), MBEDTLS_ERR_BASE64_INVALID_CHARACTER);
}

// Verification: blocks 00 01 FF..FF 00 R made into signatures with the private key.
Bytes digest(mbedtls_md_type_t md, const Bytes& data)
{
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
    // Sized by the algorithm, for example 32 bytes for SHA-256.
    Bytes out(mbedtls_md_get_size(info));
    mbedtls_md(info, data.data(), data.size(), out.data());
    return out;
}

const Bytes MESSAGE = { 'h', 'e', 'l', 'l', 'o' };

// A row sets exactly one of r and block: r is padded by paddedBlock, while block is signed as
// given for padding failures. hashId -1 means the output must still read the -1 the test put
// there.
struct VerifyCase
{
    const char* name;
    std::function<Bytes()> r; // what follows the padding
    std::function<Bytes()> block; // or the whole block
    int expected;
    int hashId;
    // Defaults to MESSAGE; a row sets other data to mismatch the digest or to match R's length.
    Bytes data = MESSAGE;
};

Bytes md5Info()
{
    // 18 header bytes and the 16-byte MD5 of MESSAGE: 34 bytes.
    return concat(unhex("3020300C06082A864886F70D020505000410"), digest(MBEDTLS_MD_MD5, MESSAGE));
}
Bytes sha256Info()
{
    // 19 header bytes and a 32-byte digest: 51 bytes. raw_data_of_digest_info_length_falls_through
    // passes data of that same length and still expects the digest path with hashId 11.
    return concat(
        unhex("3031300D060960864801650304020105000420"), digest(MBEDTLS_MD_SHA256, MESSAGE));
}

Bytes paddedBlock(const Bytes& r)
{
    // For a 51-byte r, the block is 128 - 51 = 77 bytes: 00 01, then 74 FF bytes, then the 00
    // separator, then r, for 128 in all.
    Bytes block(128 - r.size(), 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block.back() = 0x00;
    return concat(block, r);
}

// A DigestInfo of the MD family (02 MD2, 04 MD4, 05 MD5) or of SHA-2 (01 SHA-256, 02 SHA-384, 03
// SHA-512, 04 SHA-224) holding the given digest bytes.
Bytes mdInfo(unsigned char algorithm, const Bytes& digestBytes)
{
    // Only the algorithm byte varies, and the 04 10 at the end announces a 16-byte digest.
    return concat(concat(unhex("3020300C06082A864886F70D02"), { algorithm }),
        concat(unhex("05000410"), digestBytes));
}

Bytes sha2Info(unsigned char algorithm, const Bytes& digestBytes)
{
    const auto n = static_cast<unsigned char>(digestBytes.size());
    // The outer length n + 17 counts the 17 header bytes after the first two plus the digest: 28
    // gives 0x2D for SHA-224 and 32 gives 0x31 for SHA-256.
    Bytes head = { 0x30, static_cast<unsigned char>(n + 17), 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86,
        0x48, 0x01, 0x65, 0x03, 0x04, 0x02, algorithm, 0x05, 0x00, 0x04, n };
    return concat(head, digestBytes);
}

// hashId is the identifier callers outside compare with: 0 none, 2 MD2, 3 MD4, 4 MD5, 5 SHA-1,
// 14 SHA-224, 11 SHA-256, 12 SHA-384, 13 SHA-512 (not mbed TLS's own numbering).
const VerifyCase VERIFY_CASES[] = {
    { "md5", md5Info, nullptr, 0, 4 },
    { "sha1",
        [] {
            // 15 header bytes and the 20-byte SHA-1 digest.
            return concat(
                unhex("3021300906052B0E03021A05000414"), digest(MBEDTLS_MD_SHA1, MESSAGE));
        },
        nullptr, 0, 5 },
    { "sha224", [] { return sha2Info(4, digest(MBEDTLS_MD_SHA224, MESSAGE)); }, nullptr, 0, 14 },
    { "sha256", sha256Info, nullptr, 0, 11 },
    { "sha256_flipped_data_byte", sha256Info, nullptr, VELK_VERIFY_ERR_DIGEST, 11,
        { 'h', 'e', 'l', 'l', 'n' } },
    { "raw_data", [] { return MESSAGE; }, nullptr, 0, 0 },
    { "raw_data_of_digest_info_length_falls_through",
        [] { return sha2Info(1, digest(MBEDTLS_MD_SHA256, Bytes(51, 'x'))); }, nullptr, 0, 11,
        Bytes(51, 'x') },
    { "md4_not_supported", [] { return mdInfo(4, Bytes(16)); }, nullptr,
        VELK_VERIFY_ERR_UNSUPPORTED, 3 },
    { "md2_not_supported", [] { return mdInfo(2, Bytes(16)); }, nullptr,
        VELK_VERIFY_ERR_UNSUPPORTED, 2 },
    { "md_family_unknown", [] { return mdInfo(9, Bytes(16)); }, nullptr,
        VELK_VERIFY_ERR_UNSUPPORTED, 0 },
    { "sha384_not_supported", [] { return sha2Info(2, Bytes(48)); }, nullptr,
        VELK_VERIFY_ERR_UNSUPPORTED, 12 },
    { "sha512_not_supported", [] { return sha2Info(3, Bytes(64)); }, nullptr,
        VELK_VERIFY_ERR_UNSUPPORTED, 13 },
    { "sha256_info_claiming_sha224_length",
        [] {
            // Outer length and digest length of SHA-224 around the SHA-256 identifier.
            Bytes r = sha256Info();
            // Sets the SHA-224 outer length and digest length while the identifier byte still
            // names SHA-256, so the lengths and the identifier disagree.
            r[1] = 0x2D;
            r[18] = 28;
            const Bytes d = digest(MBEDTLS_MD_SHA224, MESSAGE);
            // The 28-byte digest overwrites the start of the old digest at offset 19. The vector
            // keeps 51 bytes, so 4 bytes lie beyond the 47 the outer length covers.
            std::copy(d.begin(), d.end(), r.begin() + 19);
            return r;
        },
        nullptr, VELK_VERIFY_ERR_DIGEST_INFO, -1 },
    { "sha1_wrong_header",
        [] { return concat(unhex("3021300906052B0E03021B05000414"), Bytes(20)); }, nullptr,
        VELK_VERIFY_ERR_DIGEST_INFO, -1 },
    { "md_wrong_header",
        [] { return concat(unhex("3020300C06082A864886F70D020505000411"), Bytes(16)); }, nullptr,
        VELK_VERIFY_ERR_DIGEST_INFO, -1 },
    { "unknown_length", [] { return Bytes(40, 0x30); }, nullptr, VELK_VERIFY_ERR_DIGEST_INFO, -1 },
    { "block_type_2", nullptr,
        [] {
            Bytes b = paddedBlock(sha256Info());
            // Block type 02 in place of 01.
            b[1] = 0x02;
            return b;
        },
        VELK_VERIFY_ERR_PADDING, -1 },
    { "no_zero_after_padding", nullptr,
        [] {
            // FF after 00 01 to the end, with no 00 separator anywhere.
            Bytes b(128, 0xFF);
            b[0] = 0;
            b[1] = 1;
            return b;
        },
        VELK_VERIFY_ERR_PADDING, -1 },
    { "other_byte_before_zero", nullptr,
        [] {
            Bytes b = paddedBlock(sha256Info());
            // Offset 10 lies inside the FF run, which starts at offset 2.
            b[10] = 0x7E;
            return b;
        },
        VELK_VERIFY_ERR_PADDING, -1 },
};

void PrintTo(const VerifyCase& c, std::ostream* os)
{
    *os << c.name;
}

// The "signature" whose public operation gives back the block.
Bytes signBlock(RsaKey& key, const Bytes& block)
{
    // The raw private operation uses the block as the number itself, so the public operation
    // recovers it exactly. The block must be 128 bytes, and its leading 00 keeps it below N; the
    // Rng is handed to mbed TLS for the operation.
    Bytes signature(key->len);
    velk::writers::Rng rng;
    EXPECT_EQ(rng.seed(), 0);
    EXPECT_EQ(mbedtls_rsa_private(
                  key.get(), velk::writers::Rng::generate, &rng, block.data(), signature.data()),
        0);
    return signature;
}

class Verify : public ::testing::TestWithParam<VerifyCase>
{
};

TEST_P(Verify, FindsTheDigestAndChecksIt)
{
    RsaKey key;
    key.copyFrom(sharedKey());
    // Rows with a block are signed as given; the other rows pad r first.
    const Bytes signature
        = signBlock(key, GetParam().block ? GetParam().block() : paddedBlock(GetParam().r()));

    // The -1 shows whether the verifier wrote hashId at all.
    int hashId = -1;
    // Mode 0 applies the public operation to the signature, the opposite of mode 1 in
    // PrivateModeAppliesThePrivateOperation.
    EXPECT_EQ(velk_pkcs1_verify(key.get(), 0, &hashId, GetParam().data.size(),
                  GetParam().data.data(), signature.data()),
        GetParam().expected);
    EXPECT_EQ(hashId, GetParam().hashId);
}

INSTANTIATE_TEST_SUITE_P(Table, Verify, ::testing::ValuesIn(VERIFY_CASES),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyKey, PrivateModeAppliesThePrivateOperation)
{
    RsaKey key;
    key.copyFrom(sharedKey());
    const Bytes block = paddedBlock(sha256Info());
    Bytes encrypted(128);
    // The public operation on the block gives a value whose private operation returns the block,
    // so mode 1 finds valid padding.
    ASSERT_EQ(mbedtls_rsa_public(key.get(), block.data(), encrypted.data()), 0);
    int hashId = -1;
    EXPECT_EQ(
        velk_pkcs1_verify(key.get(), 1, &hashId, MESSAGE.size(), MESSAGE.data(), encrypted.data()),
        0);
    EXPECT_EQ(hashId, 11); // SHA-256
    // Mode 0 applies the public operation once more, which gives a value without the 00 01
    // pattern.
    EXPECT_EQ(
        velk_pkcs1_verify(key.get(), 0, &hashId, MESSAGE.size(), MESSAGE.data(), encrypted.data()),
        VELK_VERIFY_ERR_PADDING);
}

TEST(VerifyKey, OnlyPkcs1V15Keys)
{
    // A key set up for PKCS#1 v2.1 gets the padding code even for a correctly padded type-1 block.
    RsaKey key(MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
    key.copyFrom(sharedKey());
    const Bytes signature = signBlock(key, paddedBlock(sha256Info()));
    int hashId = -1;
    EXPECT_EQ(
        velk_pkcs1_verify(key.get(), 0, &hashId, MESSAGE.size(), MESSAGE.data(), signature.data()),
        VELK_VERIFY_ERR_PADDING);
}

TEST(VerifyKey, ModulusLengthOutsideTheRange)
{
    // The signature is as long as the modulus: with a length out of range nothing of it is read.
    const unsigned char signature[1] = { 0 };
    int hashId = -1;
    // Each of these lengths must be refused with the key length code before the one-byte buffers
    // are read.
    for (size_t len : { size_t { 0 }, size_t { 15 }, size_t { 1025 }, size_t { 1125 } }) {
        RsaKey key;
        // Only len is set and N stays empty, so the length check alone decides.
        key->len = len;
        EXPECT_EQ(velk_pkcs1_verify(key.get(), 0, &hashId, 1, signature, signature),
            VELK_VERIFY_ERR_KEY_LENGTH)
            << len;
    }
    // A signature that is not below the modulus is mbed TLS's error.
    RsaKey key;
    key.copyFrom(sharedKey());
    // 128 FF bytes exceed any 1024-bit modulus, so mbed TLS's public operation fails and its
    // combined code is passed back.
    const Bytes tooBig(128, 0xFF);
    EXPECT_EQ(velk_pkcs1_verify(key.get(), 0, &hashId, 1, signature, tooBig.data()),
        MBEDTLS_ERR_RSA_PUBLIC_FAILED + MBEDTLS_ERR_MPI_BAD_INPUT_DATA);
}

} // namespace
