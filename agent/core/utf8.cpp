/*
 * Decodes UTF-8 one code point at a time under strict rules, and builds on that decoder for a
 * validity check and a conversion to UTF-16 little-endian bytes.
 */
#include "utf8.hpp"

namespace brisel3 {

namespace {

    void appendUnit(std::string& out, uint32_t unit)
    {
        out += static_cast<char>(unit & 0xff);
        // unit is at most 0xffff here, so the shift leaves one byte; the low byte goes first.
        out += static_cast<char>(unit >> 8);
    }

} // namespace

std::optional<uint32_t> nextCodePoint(std::string_view text, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // This requires i < text.size(), and both callers loop only while that holds.
    unsigned char lead = byte(i);
    size_t length = lead < 0x80 ? 1
        : (lead >> 5) == 0x6    ? 2
        : (lead >> 4) == 0xe    ? 3
        : (lead >> 3) == 0x1e   ? 4
                                : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return std::nullopt;
    }
    // For C3 A9: the length is 2, the lead keeps C3 & 1F = 03, and the loop gives (03 << 6) | 29 =
    // E9.
    uint32_t cp = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    // The shortest form only (this also refuses the leads C0, C1 and F5 to F7).
    static const uint32_t MINIMUM[] = { 0, 0, 0x80, 0x800, 0x10000 };
    // C0 80 decodes to 0, which is below the two-byte minimum 0x80, so it is refused.
    if (cp < MINIMUM[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return std::nullopt;
    }
    i += length;
    return cp;
}

bool isValidUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        if (!nextCodePoint(bytes, i))
            return false;
    }
    return true;
}

std::string utf8ToUtf16le(std::string_view text)
{
    std::string out;
    // Twice the input is enough: each bad or ASCII byte yields two output bytes, and longer
    // sequences yield no more than their own length.
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = nextCodePoint(text, i).value_or(0xfffd);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 becomes 0xF600 after the subtraction, giving D83D and DE00.
            appendUnit(out, 0xd800 + (cp >> 10));
            appendUnit(out, 0xdc00 + (cp & 0x3ff));
        } else {
            appendUnit(out, cp);
        }
    }
    return out;
}

} // namespace brisel3
