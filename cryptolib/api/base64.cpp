// Base64 with the RFC 4648 alphabet. Encoding writes one line; decoding accepts text broken into
// lines (CR LF or LF) and checks all of it before writing a byte.

#include "api/velk_state.hpp"

#include <VELKCryptolib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, so that each group of 3 bytes costs two lookups.
constexpr std::array<std::array<char, 2>, 4096> makePairs()
{
    std::array<std::array<char, 2>, 4096> pairs {};
    for (unsigned v = 0; v < 4096; ++v)
        pairs[v] = { ALPHABET[v >> 6], ALPHABET[v & 63] };
    return pairs;
}
constexpr auto PAIRS = makePairs();

constexpr std::uint8_t NOT_IN_ALPHABET = 0xFF;

constexpr std::array<std::uint8_t, 256> makeValues()
{
    std::array<std::uint8_t, 256> values {};
    for (auto& v : values)
        v = NOT_IN_ALPHABET;
    for (unsigned i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    return values;
}
constexpr auto VALUES = makeValues();

// The largest source whose encoded length plus terminator still fits a size_t.
constexpr std::size_t MAX_ENCODE_SOURCE = (std::numeric_limits<std::size_t>::max() - 5) / 4 * 3;

void encodeGroup(unsigned char* out, std::uint32_t v)
{
    std::memcpy(out, PAIRS[v >> 12].data(), 2);
    std::memcpy(out + 2, PAIRS[v & 0xFFF].data(), 2);
}

// The first pass: checks every character and counts those that carry data or padding.
// Returns false for invalid input.
bool countCharacters(const unsigned char* src, std::size_t slen, std::size_t& count)
{
    std::size_t n = 0;
    int pads = 0;
    for (std::size_t i = 0; i < slen; ++i) {
        unsigned char c = src[i];
        if (VALUES[c] != NOT_IN_ALPHABET) {
            if (pads != 0)
                return false;
            ++n;
        } else if (c == '\n') {
            continue;
        } else if (c == '\r' && i + 1 < slen && src[i + 1] == '\n') {
            ++i;
        } else if (c == '=') {
            if (++pads > 2)
                return false;
            ++n;
        } else {
            return false;
        }
    }
    count = n;
    return true;
}

// The second pass over checked input: every fourth character completes a group of 3 bytes, less
// one for each padding character; an incomplete last group gives nothing.
std::size_t decodeChecked(unsigned char* dst, const unsigned char* src, std::size_t slen)
{
    unsigned char* out = dst;
    std::size_t i = 0;
    // Whole groups of four alphabet characters, the bulk of any input.
    while (i + 4 <= slen) {
        std::uint8_t a = VALUES[src[i]], b = VALUES[src[i + 1]], c = VALUES[src[i + 2]],
                     d = VALUES[src[i + 3]];
        if ((a | b | c | d) & 0xC0)
            break;
        std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (c << 6) | d;
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
        out += 3;
        i += 4;
        // A line break between groups: skip it and carry on with the fast path.
        while (i < slen && (src[i] == '\n' || src[i] == '\r'))
            ++i;
    }

    std::uint32_t bits = 0;
    int inGroup = 0;
    int pads = 0;
    for (; i < slen; ++i) {
        unsigned char c = src[i];
        if (c == '\r' || c == '\n')
            continue;
        std::uint32_t v = 0;
        if (c == '=')
            ++pads;
        else
            v = VALUES[c];
        bits = (bits << 6) | v;
        if (++inGroup == 4) {
            unsigned char group[3] = { static_cast<unsigned char>(bits >> 16),
                static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits) };
            std::size_t n = 3 - static_cast<std::size_t>(pads);
            std::memcpy(out, group, n);
            out += n;
            bits = 0;
            inGroup = 0;
        }
    }
    return static_cast<std::size_t>(out - dst);
}

} // namespace

extern "C" {

int base64_encode(unsigned char* dst, size_t* dlen, const unsigned char* src, size_t slen)
{
    using velk::code::BASE64_BUFFER_TOO_SMALL;
    if (slen == 0)
        return velk::code::SUCCESS;
    if (dlen == nullptr || src == nullptr || slen > MAX_ENCODE_SOURCE)
        return velk::code::BASE64_INVALID_CHARACTER;

    std::size_t n = (slen + 2) / 3 * 4;
    // A null destination only asks for the size, whatever size the caller named.
    if (dst == nullptr || *dlen < n + 1) {
        *dlen = n + 1;
        return BASE64_BUFFER_TOO_SMALL;
    }

    unsigned char* out = dst;
    std::size_t i = 0;
    for (; i + 3 <= slen; i += 3, out += 4)
        encodeGroup(out, (std::uint32_t(src[i]) << 16) | (src[i + 1] << 8) | src[i + 2]);
    if (std::size_t rest = slen - i; rest != 0) {
        std::uint32_t v = std::uint32_t(src[i]) << 16;
        if (rest == 2)
            v |= src[i + 1] << 8;
        encodeGroup(out, v);
        out[3] = '=';
        if (rest == 1)
            out[2] = '=';
        out += 4;
    }
    *out = '\0';
    *dlen = n;
    return velk::code::SUCCESS;
}

int base64_decode(unsigned char* dst, size_t* dlen, const unsigned char* src, size_t slen)
{
    if (slen == 0)
        return velk::code::SUCCESS;
    if (dlen == nullptr || src == nullptr)
        return velk::code::BASE64_INVALID_CHARACTER;

    std::size_t count = 0;
    if (!countCharacters(src, slen, count))
        return velk::code::BASE64_INVALID_CHARACTER;
    if (count == 0)
        return velk::code::SUCCESS;

    // (6 * count + 7) / 8 without overflow.
    std::size_t needed = count / 8 * 6 + (count % 8 * 6 + 7) / 8;
    if (dst == nullptr || *dlen < needed) {
        *dlen = needed;
        return velk::code::BASE64_BUFFER_TOO_SMALL;
    }
    *dlen = decodeChecked(dst, src, slen);
    return velk::code::SUCCESS;
}

} // extern "C"
