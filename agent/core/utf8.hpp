#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one UTF-8 decoder of the agent: the request check and the text that gets signed read
// UTF-8 by the same strict rules (no overlong forms, no surrogates, nothing above U+10FFFF).
namespace brisel3 {

// The code point that starts at `i`, advancing `i` past it; for a malformed sequence nothing,
// with `i` advanced by one byte.
std::optional<uint32_t> nextCodePoint(std::string_view text, size_t& i);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// A page's text (UTF-8) as the bytes that get signed: UTF-16 little-endian code units, no
// byte-order mark; every byte that does not start a well-formed sequence becomes U+FFFD.
std::string utf8ToUtf16le(std::string_view text);

} // namespace brisel3
