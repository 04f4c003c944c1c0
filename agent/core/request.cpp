/*
 * Parses the request grammar the pages send and frames the replies they expect. parseRequest finds
 * the method marker, takes the method name, and passes each parameter token through tokenValue,
 * which relies on decode and wipes its scratch copy. announcedLength and extractOrigin read header
 * fields, frameReply builds the full HTTP reply, and leadingInt turns a parameter into an int. All
 * functions work only on their arguments and keep no state.
 */
#include "request.hpp"

#include "secret.hpp"

#include <algorithm>
#include <limits>

namespace brisel3 {

namespace {

    constexpr std::string_view METHOD_MARKER = "ExecMethod";

    // The value of one parameter token: the decoded text after the first "=", or the whole decoded
    // token without one; a decoded zero byte ends it. A token with a malformed escape keeps its
    // text as the page sent it, so that nothing typed is silently dropped.
    std::string tokenValue(std::string_view token)
    {
        // One byte more than the token, because decode writes at most one byte per input character
        // plus a terminating zero.
        std::string decoded(token.size() + 1, '\0');
        int written = decode(token, decoded.data());
        if (written < 0)
            decoded.assign(token);
        else
            decoded.resize(static_cast<size_t>(written) - 1);

        std::string_view text(decoded);
        if (auto zero = text.find('\0'); zero != std::string_view::npos)
            text = text.substr(0, zero);
        if (auto eq = text.find('='); eq != std::string_view::npos)
            text = text.substr(eq + 1);
        std::string value(text);
        // The scratch copy may hold a PIN, so it is zeroed here. The returned value is the
        // caller's to wipe.
        wipe(decoded);
        return value;
    }

} // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ishex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int decode(std::string_view token, char* out)
{
    size_t o = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c == '+') {
            out[o++] = ' ';
        } else if (c == '%') {
            // A "%" needs two hex digits after it: a trailing "%4" or a "%zz" makes the whole
            // token malformed.
            if (i + 2 >= token.size() || !ishex(token[i + 1]) || !ishex(token[i + 2]))
                return -1;
            out[o++]
                = static_cast<char>(hexDigitValue(token[i + 1]) * 16 + hexDigitValue(token[i + 2]));
            i += 2;
        } else {
            out[o++] = c;
        }
    }
    out[o++] = '\0';
    return static_cast<int>(o);
}

std::optional<ParsedRequest> parseRequest(std::string_view request)
{
    auto marker = request.find(METHOD_MARKER);
    if (marker == std::string_view::npos)
        return std::nullopt;

    // The marker and exactly one separator ("=" or "?") are skipped.
    size_t start = marker + METHOD_MARKER.size() + 1;
    // When the marker ends the request, start lies past its end and the rest is empty rather than
    // an out-of-range substr.
    std::string_view rest = start < request.size() ? request.substr(start) : std::string_view {};
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n'))
        rest.remove_prefix(1);
    // Only the first line after the marker is parsed; line breaks right after the separator are
    // skipped first.
    std::string_view line = rest.substr(0, rest.find_first_of("\r\n"));

    ParsedRequest parsed;
    size_t pos = line.find_first_not_of('&');
    if (pos == std::string_view::npos)
        return parsed;
    size_t end = line.find('&', pos);
    // E.g. "ExecMethod?Sign&P1=a%20b&P2=x HTTP/1.1" gives method "Sign" and the values "a b" and
    // "x"; "HTTP/1.1" ends the list.
    parsed.method = std::string(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos)
        return parsed;

    // The first token runs to the next "&" and may hold spaces; it is taken whatever its name.
    pos = line.find_first_not_of('&', end);
    if (pos == std::string_view::npos)
        return parsed;
    end = line.find('&', pos);
    parsed.params.push_back(
        tokenValue(line.substr(pos, end == std::string_view::npos ? end : end - pos)));

    // Further tokens are split at "&" and space; the first whose name does not start with "P"
    // (the "HTTP/1.1" at the end of a request line, for one) ends the list.
    while (end != std::string_view::npos) {
        pos = line.find_first_not_of("& ", end);
        if (pos == std::string_view::npos)
            break;
        end = line.find_first_of("& ", pos);
        std::string_view token = line.substr(pos, end == std::string_view::npos ? end : end - pos);
        // The token is never empty here, because pos points at a character that is neither "&" nor
        // a space.
        if (token.front() != 'P')
            break;
        parsed.params.push_back(tokenValue(token));
    }
    return parsed;
}

std::optional<size_t> announcedLength(std::string_view request)
{
    constexpr std::string_view END_OF_HEAD = "\r\n\r\n";
    constexpr std::string_view NAME = "content-length:";
    auto headEnd = request.find(END_OF_HEAD);
    if (headEnd == std::string_view::npos)
        return std::nullopt;
    const size_t headSize = headEnd + END_OF_HEAD.size();
    // Header lines follow the request line; the name is matched in any case, as HTTP says.
    std::string_view head = request.substr(0, headEnd + 2);
    for (size_t line = head.find("\r\n"); line != std::string_view::npos;
         line = head.find("\r\n", line + 2)) {
        std::string_view rest = head.substr(line + 2);
        // After the last header line the rest is empty, which ends the search.
        if (rest.size() < NAME.size())
            break;
        bool matches = std::equal(NAME.begin(), NAME.end(), rest.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        });
        if (!matches)
            continue;
        size_t i = NAME.size();
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
            ++i;
        // A "Content-Length" header without digits makes the length unknown rather than zero.
        if (i >= rest.size() || rest[i] < '0' || rest[i] > '9')
            return std::nullopt;
        size_t body = 0;
        for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
            if (body > std::numeric_limits<size_t>::max() / 100)
                return std::numeric_limits<size_t>::max();
            body = body * 10 + static_cast<size_t>(rest[i] - '0');
        }
        // E.g. with the blank line starting at index 40, headSize is 44, and "Content-Length: 12"
        // gives 56.
        return headSize + body;
    }
    return std::nullopt;
}

std::string extractOrigin(std::string_view request)
{
    constexpr size_t WINDOW = 100;
    constexpr size_t ORIGIN_MAX = 99;

    // Any "Referer:" wins over an "Origin:", even one that appears earlier in the request.
    auto header = request.find("Referer:");
    if (header == std::string_view::npos)
        header = request.find("Origin:");
    if (header == std::string_view::npos)
        return {};

    // The "http" must start within 100 characters of the header name. The CRLF is then looked for
    // within 100 characters; without one, the text is still cut to 99 characters.
    std::string_view near = request.substr(header, WINDOW);
    auto http = near.find("http");
    if (http == std::string_view::npos)
        return {};
    std::string_view from = request.substr(header + http);
    auto crlf = from.substr(0, WINDOW).find("\r\n");
    std::string_view origin = crlf == std::string_view::npos ? from : from.substr(0, crlf);
    return std::string(origin.substr(0, ORIGIN_MAX));
}

std::string frameReply(int replyCode, std::string_view replyText)
{
    std::string body = "||" + std::to_string(replyCode) + "||";
    // Code 0 without text gives the body "||0||" (5 bytes). With text "OK" it gives "||0||OK||" (9
    // bytes), and that size is what Content-Length carries.
    if (!replyText.empty()) {
        body += replyText;
        body += "||";
    }
    std::string reply = "HTTP/1.1 200 OK\r\n"
                        "Access-Control-Allow-Origin: * \r\n"
                        "Access-Control-AlloW-Methods: POST, GET, OPTIONS\r\n"
                        "Content-Length: ";
    reply += std::to_string(body.size());
    reply += "\r\nContent-Type: text/plain\r\n\r\n";
    reply += body;
    return reply;
}

int leadingInt(std::string_view text)
{
    // Skips the whitespace that isspace accepts in the C locale, then an optional sign, then
    // digits. E.g. "  -42abc" gives -42.
    size_t i = 0;
    while (i < text.size()
        && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'
            || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The value is clamped as soon as it passes INT_MAX, so long digit strings cannot overflow
        // long long, and "-2147483648" also gives INT_MIN.
        if (value > std::numeric_limits<int>::max())
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace brisel3
