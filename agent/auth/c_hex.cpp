#include "c_hex.hpp"

#include <cstring>

namespace brisel3 {

namespace {

    int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

} // namespace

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
    if (length == 0 || length % 2 != 0 || length / 2 > 0x7FFFFFF0u)
        return false;
    int n = static_cast<int>(length / 2);
    cBytes bytes(n);
    for (int i = 0; i < n; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.bytesAddr()[i] = static_cast<unsigned char>(high << 4 | low);
    }
    result = bytes;
    return true;
}

} // namespace brisel3
