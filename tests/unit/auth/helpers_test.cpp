/*
 * Unit tests for the byte buffer, hex codec, SHA-256 and DES helpers, checked against fixed
 * vectors and against the OpenSSL-backed oracle functions. cBytes is tested directly. cHex,
 * cSha256 and cDes each leave their output in a public cBytes member named result, which contentOf
 * copies into a vector for comparison. The DES tests go through desRun, which sets up a fresh cDes
 * (algorithm, mode 0, key, then IV) before one encrypt or decrypt call. They compare its output
 * with oracle::tdesCbc using the same key and IV. Keys and data come from oracle::random, so each
 * run uses fresh inputs.
 */
#include "auth/c_bytes.hpp"
#include "auth/c_des.hpp"
#include "auth/c_hex.hpp"
#include "auth/c_sha256.hpp"
#include "openssl_oracle.hpp"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace brisel3;
using oracle::Bytes;

namespace {

// Copies the buffer's content into a vector. A null address yields an empty vector, so a buffer
// with no content compares equal to an empty expected value.
Bytes contentOf(const cBytes& b)
{
    return b.bytesAddr() ? Bytes(b.bytesAddr(), b.bytesAddr() + b.bytesLength()) : Bytes();
}

// --- cBytes -------------------------------------------------------------------------------------

TEST(cBytes, KeepsFourZeroBytesAfterTheContent)
{
    const unsigned char abc[] = { 'a', 'b', 'c' };
    cBytes b(abc, 3);
    // Reading the address as a C string works only because the buffer keeps zero bytes after its
    // content; the content itself holds no terminator.
    EXPECT_STREQ(reinterpret_cast<const char*>(b.bytesAddr()), "abc");
    const unsigned char de[] = { 'd', 'e' };
    ASSERT_TRUE(b.bytesAppend(de, 2));
    EXPECT_STREQ(reinterpret_cast<const char*>(b.bytesAddr()), "abcde");
    EXPECT_EQ(b.bytesLength(), 5);
    // Indices 5 to 8 are the four bytes just past the five bytes of content after the append.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.bytesAddr()[5 + i], 0);

    // A null source or a zero length is refused and leaves the content at five bytes.
    EXPECT_FALSE(b.bytesAppend(nullptr, 3));
    EXPECT_FALSE(b.bytesAppend(de, 0));
    EXPECT_EQ(b.bytesLength(), 5);
    // Source and destination are the same buffer here, and the expected result doubles the content
    // to ten bytes.
    EXPECT_TRUE(b.bytesAppend(b)); // appending itself
    EXPECT_STREQ(reinterpret_cast<const char*>(b.bytesAddr()), "abcdeabcde");

    // Initialising with zero length fails and leaves the buffer with no address and no length.
    EXPECT_FALSE(b.bytesInit(0));
    EXPECT_EQ(b.bytesAddr(), nullptr);
    EXPECT_EQ(b.bytesLength(), 0);
}

TEST(cBytes, ReverseCompareCopyAndHex)
{
    const unsigned char forward[] = { 1, 2, 3, 4 };
    cBytes reversed;
    ASSERT_TRUE(reversed.reverseBytes(forward, 4));
    EXPECT_EQ(contentOf(reversed), (Bytes { 4, 3, 2, 1 }));
    EXPECT_FALSE(reversed.reverseBytes(nullptr, 4));

    cBytes a(forward, 4);
    // The copy must own separate storage: changing its first byte has to leave a unequal to it.
    cBytes copy = a;
    EXPECT_TRUE(copy == a);
    copy.bytesAddr()[0] = 9;
    EXPECT_FALSE(copy == a);
    // Equality needs content on both sides, so even two empty buffers compare unequal.
    EXPECT_FALSE(a == cBytes()); // no content never matches
    EXPECT_FALSE(cBytes() == cBytes());

    const unsigned char bytes[] = { 0x0A, 0xFF, 0x00 };
    cBytes hex;
    // Each byte becomes two upper-case digits, the zero byte included, so three bytes give six
    // characters. A zero length fails.
    ASSERT_TRUE(hex.convertToHex(bytes, 3));
    EXPECT_STREQ(reinterpret_cast<const char*>(hex.bytesAddr()), "0AFF00");
    EXPECT_FALSE(hex.convertToHex(bytes, 0));
}

TEST(cBytes, SavesAndLoadsFiles)
{
    // The directory name includes the process id, so separate test processes do not share the
    // file.
    auto dir
        = std::filesystem::temp_directory_path() / ("brisel3-cbytes-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "blob").string();
    const unsigned char data[] = { 0, 1, 2, 0xFE, 0xFF };
    cBytes out(data, 5);
    ASSERT_TRUE(out.saveToFile(path.c_str()));
    cBytes in;
    ASSERT_TRUE(in.loadFromFile(path.c_str()));
    EXPECT_TRUE(in == out);
    // Saving an empty buffer fails, and so does saving to an empty path.
    EXPECT_FALSE(cBytes().saveToFile(path.c_str()));
    EXPECT_FALSE(out.saveToFile(""));
    // A failed load leaves the target empty, even though it held five bytes before.
    EXPECT_FALSE(in.loadFromFile((dir / "missing").c_str()));
    EXPECT_EQ(in.bytesLength(), 0);
    std::filesystem::remove_all(dir);
}

// --- cHex ---------------------------------------------------------------------------------------

struct HexCase
{
    // name labels the case in test output. ok is the expected return of decode, and bytes is the
    // expected result content, which is empty for every failing case.
    const char* name;
    const char* text;
    bool ok;
    Bytes bytes;
};

// Lets googletest print a case by its name instead of dumping its fields.
void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << c.name;
}

class HexDecode : public testing::TestWithParam<HexCase>
{
};

TEST_P(HexDecode, DecodesEitherCaseAndRefusesTheRest)
{
    cHex hex;
    const auto& c = GetParam();
    // The result is compared even when decoding fails, so a refused input must leave the result
    // empty.
    EXPECT_EQ(hex.decode(c.text), c.ok);
    EXPECT_EQ(contentOf(hex.result), c.bytes);
}

// The last argument names each instantiated test after its case, so the names must be unique
// identifiers. The cases cover odd length, null, empty, non-hex digits, spaces and signs.
INSTANTIATE_TEST_SUITE_P(cHex, HexDecode,
    testing::Values(HexCase { "upper", "0AFF", true, { 0x0A, 0xFF } },
        HexCase { "lower", "0aff", true, { 0x0A, 0xFF } },
        HexCase { "mixed", "aBcD09", true, { 0xAB, 0xCD, 0x09 } },
        HexCase { "odd_length", "0AF", false, {} }, HexCase { "one_digit", "A", false, {} },
        HexCase { "empty", "", false, {} }, HexCase { "missing", nullptr, false, {} },
        HexCase { "not_hex", "0G", false, {} }, HexCase { "space", "0A F", false, {} },
        HexCase { "sign", "+1", false, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cHex, EncodesUpperCaseAndEmptiesTheResultOnFailure)
{
    cHex hex;
    const unsigned char bytes[] = { 0x0A, 0xFF };
    ASSERT_TRUE(hex.encode(bytes, 2));
    EXPECT_STREQ(reinterpret_cast<const char*>(hex.result.bytesAddr()), "0AFF");
    // A failed encode clears the earlier 0AFF result rather than keeping it.
    EXPECT_FALSE(hex.encode(bytes, 0));
    EXPECT_EQ(hex.result.bytesLength(), 0);
    EXPECT_FALSE(hex.encode(nullptr, 2));
    EXPECT_TRUE(hex.decode("0aff"));
    EXPECT_FALSE(hex.decode("0af"));
    EXPECT_EQ(hex.result.bytesLength(), 0); // the earlier result is gone
}

// --- cSha256 ------------------------------------------------------------------------------------

struct ShaCase
{
    // message is a std::string so it can hold both the empty input and the million-character one.
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const ShaCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sha256Vectors : public testing::TestWithParam<ShaCase>
{
};

TEST_P(Sha256Vectors, MatchesThePublishedDigest)
{
    const auto& c = GetParam();
    cSha256 sha;
    ASSERT_TRUE(sha.hash(reinterpret_cast<const unsigned char*>(c.message.data()),
        static_cast<int>(c.message.size())));
    EXPECT_EQ(oracle::toHex(contentOf(sha.result)), c.digest);
}

// Known digests for one block, the empty message, a two-block message and a million repeated
// characters, compared as upper-case hex from oracle::toHex.
INSTANTIATE_TEST_SUITE_P(cSha256, Sha256Vectors,
    testing::Values(ShaCase { "abc", "abc",
                        "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD" },
        ShaCase { "empty", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855" },
        ShaCase { "two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1" },
        ShaCase { "million_a", std::string(1000000, 'a'),
            "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cSha256, AgreesWithOpenSslAtEveryLengthAndSplit)
{
    // Lengths around the padding boundaries (55, 56, 64) and updates split at every point.
    Bytes data = oracle::random(200);
    // Lengths 0 to 200 cross several 64-byte block boundaries. The one-shot hash is checked before
    // the split updates.
    for (int n = 0; n <= 200; ++n) {
        std::string text(data.begin(), data.begin() + n);
        auto expected = oracle::sha256(text);
        cSha256 sha;
        sha.hash(data.data(), n);
        ASSERT_EQ(contentOf(sha.result), expected) << "length " << n;
        // Splits step by 7; for n = 20 they are 0, 7 and 14. The same object is reused, so init
        // must reset everything left by the previous hash, and zero-length updates at either end
        // must be accepted.
        for (int split = 0; split <= n; split += 7) {
            sha.init();
            sha.update(data.data(), split);
            sha.update(data.data() + split, n - split);
            sha.final();
            ASSERT_EQ(contentOf(sha.result), expected) << "length " << n << " split " << split;
        }
    }
}

// --- cDes ---------------------------------------------------------------------------------------

Bytes desRun(
    int algorithm, const Bytes& key, const Bytes& data, bool encrypt, const Bytes& iv = Bytes(8, 0))
{
    // Builds a fresh cDes for each call, configures it and runs one operation. A failed call is
    // recorded as a test failure, but the result is returned either way. The IV defaults to eight
    // zero bytes.
    cDes des;
    des.setCipherAlgorithm(algorithm);
    des.setCipherMode(0);
    des.setCipherKey(key.data(), static_cast<int>(key.size()));
    des.setCipherIV(iv.data());
    bool ok = encrypt ? des.encrypt(data.data(), static_cast<int>(data.size()))
                      : des.decrypt(data.data(), static_cast<int>(data.size()));
    EXPECT_TRUE(ok);
    return contentOf(des.result);
}

struct DesVector
{
    const char* name;
    int algorithm;
    const char* key;
    const char* plain;
    // Holds the expected upper-case hex of the first 8 output bytes only.
    const char* cipherFirstBlock;
};

void PrintTo(const DesVector& c, std::ostream* os)
{
    *os << c.name;
}

class DesPublishedVectors : public testing::TestWithParam<DesVector>
{
};

TEST_P(DesPublishedVectors, FirstBlockIsTheBlockCipher)
{
    // With a zero IV the first CBC block is the plain block encryption.
    const auto& v = GetParam();
    auto out = desRun(v.algorithm, oracle::fromHex(v.key), oracle::fromHex(v.plain), true);
    // An 8-byte plain block yields 16 bytes, because encryption adds a padding block even to whole
    // blocks.
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(oracle::toHex(Bytes(out.begin(), out.begin() + 8)), v.cipherFirstBlock);
}

// The triple-DES case repeats the textbook key three times and expects the single-DES block. The
// unknown value 0x1234 is expected to behave like 0x6601.
INSTANTIATE_TEST_SUITE_P(cDes, DesPublishedVectors,
    testing::Values(DesVector { "des_textbook", 0x6601, "133457799BBCDFF1", "0123456789ABCDEF",
                        "85E813540F0AB405" },
        DesVector {
            "des_now_is", 0x6601, "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815" },
        // Triple DES with K1 = K2 = K3 is single DES.
        DesVector { "tdes_same_keys", 0x6603, "133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1",
            "0123456789ABCDEF", "85E813540F0AB405" },
        DesVector { "unknown_algorithm_is_des", 0x1234, "133457799BBCDFF1", "0123456789ABCDEF",
            "85E813540F0AB405" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cDes, TripleDesAgreesWithOpenSslAtEveryLength)
{
    Bytes key3 = oracle::random(24);
    Bytes key2 = oracle::random(16);
    Bytes iv = oracle::random(8);
    Bytes data = oracle::random(41);
    // n runs from 1 to 41, covering lengths below, at and across the 8-byte block size. Each
    // ciphertext is also decrypted back to the input.
    for (size_t n = 1; n <= data.size(); ++n) {
        Bytes input(data.begin(), data.begin() + n);
        // 0x6603 is paired with the 24-byte key and 0x6609 with the 16-byte one, matching how the
        // oracle picks three-key or two-key by key size.
        for (const auto& [algorithm, key] : { std::pair { 0x6603, key3 }, { 0x6609, key2 } }) {
            auto cipher = desRun(algorithm, key, input, true, iv);
            ASSERT_EQ(cipher, oracle::tdesCbc(true, key, input, true, iv)) << n;
            ASSERT_EQ(desRun(algorithm, key, cipher, false, iv), input) << n;
        }
    }
}

TEST(cDes, TwoKeyIsThreeKeyWithK1Again)
{
    Bytes key2 = oracle::random(16);
    Bytes key3 = key2;
    // Appending the first 8 bytes turns K1 K2 into the 24-byte key K1 K2 K1.
    key3.insert(key3.end(), key2.begin(), key2.begin() + 8);
    Bytes data = oracle::random(20);
    EXPECT_EQ(desRun(0x6609, key2, data, true), desRun(0x6603, key3, data, true));
}

TEST(cDes, WholeBlockGetsAFullPaddingBlock)
{
    Bytes key = oracle::random(24);
    Bytes data = oracle::random(8);
    auto out = desRun(0x6603, key, data, true);
    ASSERT_EQ(out.size(), 16u);
    // The second block is eight 0x08 bytes chained to the first.
    Bytes second
        = oracle::tdesCbc(true, key, Bytes(8, 0x08), false, Bytes(out.begin(), out.begin() + 8));
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), second);
    EXPECT_EQ(desRun(0x6603, key, out, false), data);
}

TEST(cDes, DecryptTakesOffWhatTheLastByteSaysWithoutCheckingIt)
{
    Bytes key = oracle::random(24);
    Bytes head = oracle::random(8);
    struct Case
    {
        unsigned char last;
        size_t kept; // bytes of the last block that stay
    };
    // Each case gives the last plaintext byte and how many bytes of the last block decryption
    // keeps. Values 1 to 8 remove that many bytes (5 keeps 8 - 5 = 3), while 0 and anything above
    // 8 remove nothing.
    for (auto c : { Case { 1, 7 }, Case { 5, 3 }, Case { 7, 1 }, Case { 8, 0 }, Case { 0, 8 },
             Case { 9, 8 }, Case { 0xFF, 8 } }) {
        // A last block whose other bytes are not padding at all.
        Bytes plain = head;
        Bytes last = { 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, c.last };
        plain.insert(plain.end(), last.begin(), last.end());
        // Encrypted without padding, so decryption sees exactly this last block.
        auto cipher = oracle::tdesCbc(true, key, plain, false);
        auto out = desRun(0x6603, key, cipher, false);
        Bytes expected = head;
        expected.insert(expected.end(), last.begin(), last.begin() + c.kept);
        EXPECT_EQ(out, expected) << "last byte " << int(c.last);
    }
}

TEST(cDes, RaggedCiphertextEndsInAZeroFilledBlock)
{
    Bytes key = oracle::random(24);
    Bytes cipher = oracle::random(13);
    Bytes filled = cipher;
    // 13 bytes of ciphertext must decrypt the same as those bytes zero-filled to 16, two whole
    // blocks.
    filled.resize(16, 0);
    EXPECT_EQ(desRun(0x6603, key, cipher, false), desRun(0x6603, key, filled, false));
}

TEST(cDes, RefusesMissingInputAndKeysTooShort)
{
    const unsigned char data[8] = {};
    struct Case
    {
        int algorithm;
        int keyLength;
    };
    for (auto c :
        { Case { 0x6603, 16 }, Case { 0x6603, 0 }, Case { 0x6609, 8 }, Case { 0x6601, 7 } }) {
        Bytes key(c.keyLength, 0x11);
        cDes des;
        des.setCipherAlgorithm(c.algorithm);
        des.setCipherKey(key.data(), c.keyLength);
        EXPECT_FALSE(des.encrypt(data, 8)) << c.algorithm << "/" << c.keyLength;
        EXPECT_FALSE(des.decrypt(data, 8));
        EXPECT_EQ(des.result.bytesLength(), 0);
    }
    cDes des;
    Bytes key(24, 0x11);
    des.setCipherAlgorithm(0x6603);
    des.setCipherKey(key.data(), 24);
    // Null or zero-length input is refused even with a full 24-byte key.
    EXPECT_FALSE(des.encrypt(nullptr, 8));
    EXPECT_FALSE(des.encrypt(data, 0));
    EXPECT_FALSE(des.decrypt(data, 0));
}

TEST(cDes, OddParityAndRandomBytes)
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    // Only the low bit may change, and only to make the count of set bits odd. For example, 0x02
    // has one set bit and stays, while 0x03 has two and becomes 0x02.
    cDes::set_odd_parity(all.data(), 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(std::popcount(unsigned(all[i])) % 2, 1) << i;
        EXPECT_EQ(all[i] & 0xFE, i & 0xFE) << i;
    }

    Bytes a(32), b(32);
    ASSERT_TRUE(cDes::genRandomBytes(32, a.data()));
    ASSERT_TRUE(cDes::genRandomBytes(32, b.data()));
    // Two 32-byte draws are expected to differ. A zero count or a null destination fails.
    EXPECT_NE(a, b);
    EXPECT_FALSE(cDes::genRandomBytes(0, a.data()));
    EXPECT_FALSE(cDes::genRandomBytes(4, nullptr));
}

} // namespace
