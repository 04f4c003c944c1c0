#pragma once

#include "utf8.hpp" // isValidUtf8: the check a request passes before parsing

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The request grammar that the bank's pages speak, and the reply framing they expect.
namespace brisel3 {

struct ParsedRequest
{
    std::string method; // not decoded
    std::vector<std::string> params; // decoded values, by position
};

// True for "0"-"9", "a"-"f" and "A"-"F".
bool ishex(char c);
// The value of one hex digit (either case), or -1.
int hexDigitValue(char c);

// Percent/plus decoding of one token into `out` (room for token.size() + 1 bytes). Returns the
// number of bytes written including the terminating zero, or -1 for a malformed escape.
int decode(std::string_view token, char* out);

// Finds "ExecMethod" and splits what follows into the method name and parameter values.
// Returns nothing when the request carries no "ExecMethod" (the connection gets no reply).
std::optional<ParsedRequest> parseRequest(std::string_view request);

// The whole length that a request announces: its head up to the blank line plus the body that
// "Content-Length" gives. Nothing while the head is incomplete, when it carries no
// "Content-Length" or when the value is not a decimal number (such a request is taken as read).
// A value too large for size_t gives SIZE_MAX.
std::optional<size_t> announcedLength(std::string_view request);

// The site's origin from "Referer:" (or, without any "Referer:", from "Origin:"), at most 99
// characters; empty when no "http" follows the header name closely enough.
std::string extractOrigin(std::string_view request);

// The whole reply, head and body, exactly as the pages receive it.
std::string frameReply(int replyCode, std::string_view replyText);

// The leading decimal integer of a text (optional sign), 0 when it has none; the way methods
// read an "int" parameter.
int leadingInt(std::string_view text);

} // namespace brisel3
