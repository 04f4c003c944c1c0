/*
 * Converts between bytes and hex text, clearing result before each attempt so that any failure
 * leaves it empty; encoding is delegated to cBytes::convertToHex.
 */
#include "c_hex.hpp"

#include "core/request.hpp"

#include <cstring>

namespace brisel3 {

namespace { } // namespace

bool cHex::encode(const unsigned char* bytes, int n)
{
    result.bytesFree();
    return result.convertToHex(bytes, n);
}

bool cHex::decode(const char* text)
{
    result.bytesFree();
    if (!text)
        return false;
    size_t length = std::strlen(text);
    // The upper limit keeps the byte count n within an int.
    if (length == 0 || length % 2 != 0 || length / 2 > 0x7FFFFFF0u)
        return false;
    int n = static_cast<int>(length / 2);
    cBytes bytes(n);
    for (int i = 0; i < n; ++i) {
        int high = hexDigitValue(text[2 * i]);
        int low = hexDigitValue(text[2 * i + 1]);
        // A bad digit returns before result is assigned, so result stays empty.
        if (high < 0 || low < 0)
            return false;
        bytes.bytesAddr()[i] = static_cast<unsigned char>(high << 4 | low);
    }
    result = bytes;
    return true;
}

} // namespace brisel3
