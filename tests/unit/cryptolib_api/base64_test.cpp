/*
 * Tests base64_encode and base64_decode through a case table and against OpenSSL. Each table case
 * makes one call into a 512-byte destination filled with 0xAA, then checks the returned code, the
 * size written back through the size pointer, and the destination's leading bytes; bytes left
 * untouched still show the fill. The size pointer carries the caller's room in and the needed or
 * produced length out. A null destination or too little room answers 16 with the needed size, and
 * rejected input answers 18 with size and destination unchanged.
 */
#include <VELKCryptolib.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Marks destination bytes that the call did not write.
constexpr unsigned char FILL = 0xAA;
constexpr size_t DESTINATION_SIZE = 512;

enum class Op { Encode, Decode };

struct Base64Case
{
    const char* name;
    Op op;
    std::string source;
    size_t size; // the caller's destination size
    bool nullDestination;
    int result;
    size_t sizeAfter;
    std::optional<std::string>
        written; // the destination's first bytes afterwards; none = untouched
};

// Makes gtest print a case by its name rather than as raw bytes.
void PrintTo(const Base64Case& c, std::ostream* os)
{
    *os << c.name;
}

// 100 bytes that run through every value class, and their single-line Base64.
std::string sampleBytes()
{
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<char>(i * 37 + 11));
    return bytes;
}

std::string opensslEncode(const std::string& bytes)
{
    // Room for 4 characters per group of up to 3 bytes, plus the NUL that EVP_EncodeBlock writes.
    // For 100 bytes that is 137, and the returned count, 136, excludes the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// Cuts text into lines of `every` characters, each followed by lineEnd, the last one included. 136
// characters at 64 give lines of 64, 64 and 8.
std::string broken(const std::string& text, size_t every, const std::string& lineEnd)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += every)
        out += text.substr(i, every) + lineEnd;
    return out;
}

std::vector<Base64Case> cases()
{
    const std::string sample = sampleBytes();
    const std::string sampleText = opensslEncode(sample);
    const std::string bigText = opensslEncode(sample + sample + sample);
    // Size traces: encoding "Man" needs 5, four characters plus the terminator, and a success
    // reports 4, the text without it. Room of 4 gets 16 and 5; room of 5 succeeds. A "TQ==" decode
    // query asks for 3, a whole group, though one byte comes out. "TWFu" with room of 2 gets 16
    // and 3. Empty sources succeed without touching size or destination, and a trailing group of
    // two characters yields nothing.
    return {
        // Encoding: "=" pads a last group of 1 or 2 bytes; the text is terminated.
        { "encode_one_byte", Op::Encode, "M", DESTINATION_SIZE, false, 0, 4,
            std::string("TQ==\0", 5) },
        { "encode_two_bytes", Op::Encode, "Ma", DESTINATION_SIZE, false, 0, 4,
            std::string("TWE=\0", 5) },
        { "encode_three_bytes", Op::Encode, "Man", DESTINATION_SIZE, false, 0, 4,
            std::string("TWFu\0", 5) },
        { "encode_bytes_of_128_and_more", Op::Encode, "\xff\xfe\x80", DESTINATION_SIZE, false, 0, 4,
            "//6A" },
        { "encode_size_query_three_bytes", Op::Encode, "Man", 0, true, 16, 5, std::nullopt },
        { "encode_size_query_ignores_a_size_with_null", Op::Encode, "Man", 100, true, 16, 5,
            std::nullopt },
        { "encode_no_room_for_terminator", Op::Encode, "Man", 4, false, 16, 5, std::nullopt },
        { "encode_exact_room", Op::Encode, "Man", 5, false, 0, 4, "TWFu" },
        { "encode_empty_source", Op::Encode, "", 7, false, 0, 7, std::nullopt },

        // Decoding: no terminator; padding shortens the last group.
        { "decode_one_byte", Op::Decode, "TQ==", DESTINATION_SIZE, false, 0, 1,
            std::string("M") + char(FILL) },
        { "decode_two_bytes", Op::Decode, "TWE=", DESTINATION_SIZE, false, 0, 2,
            std::string("Ma") + char(FILL) },
        { "decode_three_bytes", Op::Decode, "TWFu", DESTINATION_SIZE, false, 0, 3,
            std::string("Man") + char(FILL) },
        { "decode_bytes_of_128_and_more", Op::Decode, "//6A", DESTINATION_SIZE, false, 0, 3,
            "\xff\xfe\x80" },
        { "decode_size_query", Op::Decode, "TWFu", 0, true, 16, 3, std::nullopt },
        { "decode_size_query_counts_padding", Op::Decode, "TQ==", 0, true, 16, 3, std::nullopt },
        { "decode_too_small", Op::Decode, "TWFu", 2, false, 16, 3, std::nullopt },
        { "decode_lines_of_64_lf", Op::Decode, broken(sampleText, 64, "\n"), DESTINATION_SIZE,
            false, 0, 100, sample },
        { "decode_lines_of_64_crlf", Op::Decode, broken(sampleText, 64, "\r\n"), DESTINATION_SIZE,
            false, 0, 100, sample },
        { "decode_lines_of_76_crlf", Op::Decode, broken(bigText, 76, "\r\n"), DESTINATION_SIZE,
            false, 0, 300, sample + sample + sample },
        { "decode_line_break_inside_a_group", Op::Decode, "TW\nFu\r\nTQ\n==\n", DESTINATION_SIZE,
            false, 0, 4, "ManM" },
        { "decode_incomplete_last_group_gives_nothing", Op::Decode, "TWFuTQ", DESTINATION_SIZE,
            false, 0, 3, std::string("Man") + char(FILL) },
        { "decode_only_line_breaks", Op::Decode, "\r\n\n", 9, false, 0, 9, std::nullopt },
        { "decode_empty_source", Op::Decode, "", 9, false, 0, 9, std::nullopt },

        // Invalid input leaves the destination and the size alone.
        { "decode_letter_after_padding", Op::Decode, "TQ=A", DESTINATION_SIZE, false, 18,
            DESTINATION_SIZE, std::nullopt },
        { "decode_group_after_padding", Op::Decode, "TQ==TWFu", DESTINATION_SIZE, false, 18,
            DESTINATION_SIZE, std::nullopt },
        { "decode_third_padding", Op::Decode, "T===", DESTINATION_SIZE, false, 18, DESTINATION_SIZE,
            std::nullopt },
        { "decode_byte_of_128", Op::Decode, "TW\x80u", DESTINATION_SIZE, false, 18,
            DESTINATION_SIZE, std::nullopt },
        { "decode_lone_cr", Op::Decode, "TW\rFu", DESTINATION_SIZE, false, 18, DESTINATION_SIZE,
            std::nullopt },
        { "decode_space", Op::Decode, "TW Fu", DESTINATION_SIZE, false, 18, DESTINATION_SIZE,
            std::nullopt },
        { "decode_zero_byte", Op::Decode, std::string("TW\0u", 4), DESTINATION_SIZE, false, 18,
            DESTINATION_SIZE, std::nullopt },
        { "decode_url_alphabet", Op::Decode, "-_-_", DESTINATION_SIZE, false, 18, DESTINATION_SIZE,
            std::nullopt },
    };
}

class Base64Table : public ::testing::TestWithParam<Base64Case>
{
};

TEST_P(Base64Table, ResultSizeAndBytes)
{
    const Base64Case& c = GetParam();
    std::vector<unsigned char> destination(DESTINATION_SIZE, FILL);
    size_t size = c.size;
    auto* src = reinterpret_cast<const unsigned char*>(c.source.data());
    unsigned char* dst = c.nullDestination ? nullptr : destination.data();
    int result = c.op == Op::Encode ? base64_encode(dst, &size, src, c.source.size())
                                    : base64_decode(dst, &size, src, c.source.size());

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(size, c.sizeAfter);
    // A case without `written` expects the first 8 bytes still to hold the fill. Otherwise only as
    // many bytes as expected are compared, so encode cases that omit the terminator do not check
    // it.
    std::string expected = c.written.value_or(std::string(8, char(FILL)));
    EXPECT_EQ(std::string(destination.begin(), destination.begin() + expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Table, ::testing::ValuesIn(cases()),
    [](const auto& info) { return std::string(info.param.name); });

// OpenSSL as the oracle: every length from 1 to 200 with random bytes, both directions, each
// through the size query first as clients do.
TEST(Base64, AgreesWithOpenSslAtEveryLength)
{
    // A fixed seed gives every run the same bytes.
    std::mt19937 random(20261213);
    for (size_t length = 1; length <= 200; ++length) {
        std::string bytes(length, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        std::string expectedText = opensslEncode(bytes);

        size_t size = 0;
        auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
        // Size 0 with a null destination asks for the needed size; the second call then gets
        // exactly that room.
        ASSERT_EQ(base64_encode(nullptr, &size, src, length), 16);
        std::vector<unsigned char> text(size);
        // On success, size becomes the text length, without the terminator that the query counted.
        ASSERT_EQ(base64_encode(text.data(), &size, src, length), 0);
        ASSERT_EQ(std::string(text.begin(), text.begin() + size), expectedText) << length;

        size_t decodedSize = 0;
        // The decoded size is queried the same way from the produced text.
        ASSERT_EQ(base64_decode(nullptr, &decodedSize, text.data(), size), 16);
        std::vector<unsigned char> decoded(decodedSize);
        ASSERT_EQ(base64_decode(decoded.data(), &decodedSize, text.data(), size), 0);
        ASSERT_EQ(std::string(decoded.begin(), decoded.begin() + decodedSize), bytes) << length;
    }
}

// Long texts take the block-wise paths: whole blocks of an unbroken text, and lines.
TEST(Base64, LongTextsDecodeToTheSameBytes)
{
    std::mt19937 random(7);
    // 49152 bytes encode to exactly 65536 characters with no padding, and 49153 adds one padded
    // group. The larger lengths also end unevenly: 200003 leaves 2 bytes and 1000000 leaves 1.
    for (size_t length : { size_t(49152), size_t(49153), size_t(200003), size_t(1000000) }) {
        std::string bytes(length, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        std::string text = opensslEncode(bytes);
        for (const std::string& source :
            { text, broken(text, 76, "\r\n"), broken(text, 64, "\n") }) {
            // The room must cover whole groups including padding. 49153 bytes give 65540
            // characters, which count as 49155 bytes, two more than the data.
            std::vector<unsigned char> decoded(length + 3);
            size_t size = decoded.size();
            ASSERT_EQ(base64_decode(decoded.data(), &size,
                          reinterpret_cast<const unsigned char*>(source.data()), source.size()),
                0);
            ASSERT_EQ(size, length);
            ASSERT_EQ(std::string(decoded.begin(), decoded.begin() + size), bytes) << length;
        }
    }
}

// A null size pointer is rejected with 18 in both directions, whatever the destination.
TEST(Base64, NullSizePointerIsInvalidInput)
{
    unsigned char out[8];
    EXPECT_EQ(base64_encode(out, nullptr, reinterpret_cast<const unsigned char*>("M"), 1), 18);
    EXPECT_EQ(base64_decode(out, nullptr, reinterpret_cast<const unsigned char*>("TQ=="), 4), 18);
}

} // namespace
