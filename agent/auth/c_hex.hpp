#pragma once

#include "c_bytes.hpp"

namespace brisel3 {

// Hex text to bytes and back; the outcome is left in `result`.
class cHex
{
public:
    // result = 2n upper-case hex digits; no bytes gives false and an empty result.
    bool encode(const unsigned char* bytes, int n);
    // result = one byte per pair of hex digits (either case); a missing, empty, odd-length or
    // non-hex text gives false and an empty result.
    bool decode(const char* text);

    cBytes result;
};

} // namespace brisel3
