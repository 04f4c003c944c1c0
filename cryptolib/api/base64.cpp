// Base64 with the RFC 4648 alphabet. Encoding writes one line; decoding accepts text broken into
// lines (CR LF or LF) and checks all of it before writing a byte.

#include "api/velk_state.hpp"

#include <VELKCryptolib.h>

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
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

// The 12 bits of every pair of characters (as a little-endian 16-bit load gives them), or
// PAIR_INVALID when either is outside the alphabet: four lookups check or decode eight characters.
constexpr std::uint16_t PAIR_INVALID = 0x8000;

const std::uint16_t* pairValues()
{
    // Filled on first use (128 KB that need not sit in the library file).
    static std::uint16_t table[65536];
    static const bool filled = [] {
        for (unsigned pair = 0; pair < 65536; ++pair) {
            std::uint8_t first = VALUES[pair & 0xFF], second = VALUES[pair >> 8];
            table[pair] = ((first | second) & 0xC0)
                ? PAIR_INVALID
                : static_cast<std::uint16_t>((first << 6) | second);
        }
        return true;
    }();
    (void)filled;
    return table;
}

struct EightCharacters
{
    std::uint32_t p0, p1, p2, p3;
    bool valid() const { return ((p0 | p1 | p2 | p3) & PAIR_INVALID) == 0; }
    std::uint64_t bits() const
    {
        return (std::uint64_t(p0) << 36) | (std::uint64_t(p1) << 24) | (p2 << 12) | p3;
    }
};

[[gnu::always_inline]] inline EightCharacters lookUpEight(
    const std::uint16_t* pairs, const unsigned char* p)
{
    std::uint16_t q[4];
    std::memcpy(q, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& x : q)
            x = static_cast<std::uint16_t>((x >> 8) | (x << 8));
    }
    return { pairs[q[0]], pairs[q[1]], pairs[q[2]], pairs[q[3]] };
}

// Asks for the text a little ahead of where a pass reads: the hardware's own prefetching
// leaves a pass over a large text waiting on memory most of the time.
[[gnu::always_inline]] inline void prefetch(const unsigned char* p)
{
    __builtin_prefetch(p + 1024);
}

#if defined(__SSE2__)
// The length of the run of alphabet characters at p, in whole blocks of 16 (SSE2 is part of every
// x86-64 processor).
std::size_t alphabetRun(const unsigned char* p, std::size_t length)
{
    auto inRange = [](__m128i x, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
            _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        prefetch(p + i);
        // Bytes of 128 and more compare as negative and fall outside every range.
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i ok = _mm_or_si128(_mm_or_si128(inRange(x, 'A', 'Z'), inRange(x, 'a', 'z')),
            _mm_or_si128(inRange(x, '0', '9'),
                _mm_or_si128(
                    _mm_cmpeq_epi8(x, _mm_set1_epi8('+')), _mm_cmpeq_epi8(x, _mm_set1_epi8('/')))));
        if (_mm_movemask_epi8(ok) != 0xFFFF)
            break;
    }
    return i;
}
#else
std::size_t alphabetRun(const unsigned char* p, std::size_t length)
{
    const std::uint16_t* pairs = pairValues();
    std::size_t i = 0;
    while (i + 8 <= length && lookUpEight(pairs, p + i).valid())
        i += 8;
    return i;
}
#endif

// The first pass: checks every character and counts those that carry data or padding.
// Returns false for invalid input.
bool countCharacters(const unsigned char* src, std::size_t slen, std::size_t& count)
{
    const std::uint16_t* pairs = pairValues();
    std::size_t n = 0;
    int pads = 0;
    std::size_t i = 0;
    while (i < slen) {
        // Runs of alphabet characters, many at a time, until a line break or the padding.
        if (pads == 0) {
            std::size_t run = alphabetRun(src + i, slen - i);
            i += run;
            n += run;
            while (i + 8 <= slen && lookUpEight(pairs, src + i).valid()) {
                i += 8;
                n += 8;
            }
            if (i == slen)
                break;
        }
        unsigned char c = src[i++];
        if (VALUES[c] != NOT_IN_ALPHABET) {
            if (pads != 0)
                return false;
            ++n;
        } else if (c == '\n') {
            continue;
        } else if (c == '\r' && i < slen && src[i] == '\n') {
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

// Decodes len characters that are whole groups of alphabet characters (len a multiple of 4).
// Returns the end of the output.
unsigned char* decodeGroups(
    const std::uint16_t* pairs, unsigned char* out, const unsigned char* src, std::size_t len)
{
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8, out += 6) {
        prefetch(src + i);
        // The 48 bits, most significant first: byte-swapped from the top of a 64-bit word.
        std::uint64_t bits = lookUpEight(pairs, src + i).bits() << 16;
        if constexpr (std::endian::native == std::endian::little)
            bits = __builtin_bswap64(bits);
        std::memcpy(out, &bits, 6);
    }
    if (i < len) {
        std::uint32_t v = (std::uint32_t(VALUES[src[i]]) << 18)
            | (std::uint32_t(VALUES[src[i + 1]]) << 12) | (VALUES[src[i + 2]] << 6)
            | VALUES[src[i + 3]];
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
        out += 3;
    }
    return out;
}

// The second pass over checked input: every fourth character completes a group of 3 bytes, less
// one for each padding character; an incomplete last group gives nothing.
std::size_t decodeChecked(unsigned char* dst, const unsigned char* src, std::size_t slen)
{
    const std::uint16_t* pairs = pairValues();
    unsigned char* out = dst;
    std::size_t i = 0;
    // Whole groups, eight characters at a time, are the bulk of any input; a line break
    // between groups is stepped over.
    for (;;) {
        for (; i + 8 <= slen; i += 8, out += 6) {
            prefetch(src + i);
            EightCharacters eight = lookUpEight(pairs, src + i);
            if (!eight.valid())
                break;
            std::uint64_t bits = eight.bits() << 16;
            if constexpr (std::endian::native == std::endian::little)
                bits = __builtin_bswap64(bits);
            std::memcpy(out, &bits, 6);
        }
        if (i + 4 <= slen
            && ((VALUES[src[i]] | VALUES[src[i + 1]] | VALUES[src[i + 2]] | VALUES[src[i + 3]])
                   & 0xC0)
                == 0) {
            out = decodeGroups(pairs, out, src + i, 4);
            i += 4;
        }
        if (i < slen && (src[i] == '\n' || src[i] == '\r')) {
            while (i < slen && (src[i] == '\n' || src[i] == '\r'))
                ++i;
            continue;
        }
        break;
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

// Checked input without line breaks, where group k is characters 4k to 4k+3: its whole groups
// are decoded block by block from the end, so that the second pass begins on the text that the
// first pass read last, still in the cache. The last group (padding, or an incomplete one) goes
// through the general pass.
std::size_t decodeUnbroken(unsigned char* dst, const unsigned char* src, std::size_t slen)
{
    constexpr std::size_t BLOCK = 64 * 1024; // characters; a multiple of 8
    const std::uint16_t* pairs = pairValues();
    std::size_t body = slen / 4 * 4;
    if (body != 0 && src[body - 1] == '=')
        body -= 4;
    for (std::size_t blocks = (body + BLOCK - 1) / BLOCK; blocks > 0; --blocks) {
        std::size_t start = (blocks - 1) * BLOCK;
        std::size_t length = std::min(BLOCK, body - start);
        decodeGroups(pairs, dst + start / 4 * 3, src + start, length);
    }
    return body / 4 * 3 + decodeChecked(dst + body / 4 * 3, src + body, slen - body);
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
    // Every character was counted when there are no line breaks.
    *dlen = count == slen ? decodeUnbroken(dst, src, slen) : decodeChecked(dst, src, slen);
    return velk::code::SUCCESS;
}

} // extern "C"
