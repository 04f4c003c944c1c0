#pragma once

#include "c_bytes.hpp"

#include <cstdint>

namespace brisel3 {

// SHA-256 (FIPS 180-2); the digest is left in `result`.
class cSha256
{
public:
    // result = the 32-byte digest of the n bytes.
    bool hash(const unsigned char* bytes, int n);

    // The three steps that `hash` runs once each.
    void init();
    void update(const unsigned char* bytes, int n);
    void final();
    // Compresses `count` consecutive 64-byte blocks into the state.
    void sha256_block(const unsigned char* bytes, int count);

    cBytes result;

private:
    static constexpr int BLOCK = 64;
    // A 64-bit total: the message bit count stays right beyond 512 MiB.
    uint64_t total_ = 0;
    int pending_ = 0;
    unsigned char block_[2 * BLOCK] = {};
    uint32_t h_[8] = {};
};

} // namespace brisel3
