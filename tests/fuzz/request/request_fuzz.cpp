// Fuzz target for the request grammar: whatever bytes a page (or anything else on the loopback)
// sends, parsing, decoding, the origin and the reply framing must neither crash nor read outside
// the input, and a parsed request must keep the invariants the methods rely on.
#include "core/request.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view request(reinterpret_cast<const char*>(data), size);
    brisel3::isValidUtf8(request);
    if (auto parsed = brisel3::parseRequest(request)) {
        for (const auto& value : parsed->params) {
            // Values end at a decoded zero byte, and a value never grows past its token.
            if (value.find('\0') != std::string::npos || value.size() > size)
                std::abort();
        }
        if (parsed->method.find_first_of("\r\n&") != std::string::npos)
            std::abort();
        brisel3::frameReply(0, parsed->method);
    }
    if (brisel3::extractOrigin(request).size() > 99)
        std::abort();
    return 0;
}
