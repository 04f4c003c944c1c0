// Fuzz target for the library's Base64 decoder, which takes the texts of pages and of certificates:
// the size query and the decode must agree, nothing is written past the destination, and what
// decodes encodes back to the same bytes.
#include "VELKCryptolib.h"
#include "token/p11_main.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t needed = 0;
    int rc = base64_decode(nullptr, &needed, data, size);
    if (rc == 0 || rc == 18)
        return 0; // nothing to decode, or not Base64
    if (rc != 16)
        std::abort();
    // Exactly the size asked for, so that AddressSanitizer sees a write past it.
    std::vector<unsigned char> out(needed);
    size_t length = needed;
    if (base64_decode(out.data(), &length, data, size) != 0 || length > needed)
        std::abort();
    // One byte short must be refused, not overrun.
    if (length > 0) {
        std::vector<unsigned char> small(length - 1);
        size_t smallLength = small.size();
        if (base64_decode(small.data(), &smallLength, data, size) != 16)
            std::abort();
    }

    if (length == 0)
        return 0; // (encoding nothing leaves *dlen as it was; see the folder's README)
    size_t textLength = 0;
    base64_encode(nullptr, &textLength, out.data(), length);
    std::vector<unsigned char> text(textLength + 1);
    size_t written = text.size();
    if (base64_encode(text.data(), &written, out.data(), length) != 0)
        std::abort();
    // The size query may ask for more than the bytes decoded (it counts before looking at "=").
    size_t againLength = 0;
    base64_decode(nullptr, &againLength, text.data(), written);
    std::vector<unsigned char> again(againLength);
    if (base64_decode(again.data(), &againLength, text.data(), written) != 0
        || againLength != length || std::memcmp(again.data(), out.data(), length) != 0)
        std::abort();

    // The token layer's helper on the same text (it stops at a zero byte).
    std::string copy(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    velk::decodeBase64(copy.c_str(), decoded, 4096);
    return 0;
}
