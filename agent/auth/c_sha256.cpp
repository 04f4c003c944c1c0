/*
 * Computes SHA-256 as a stream. init loads the starting state. update feeds bytes through a
 * 64-byte staging block and compresses whole blocks straight from the input. final pads the
 * message, compresses the last one or two blocks and writes the 32-byte digest into result, and
 * hash runs these three steps in order. The state h_, the staged bytes and the byte total carry
 * over between calls, so update needs a prior init, and after final the state must be reloaded by
 * init before it is used again.
 */
#include "c_sha256.hpp"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

namespace brisel3 {

namespace {

    // One constant per round, added in the compression loop at index t.
    constexpr uint32_t sha256_k[64] = {
        0x428a2f98,
        0x71374491,
        0xb5c0fbcf,
        0xe9b5dba5,
        0x3956c25b,
        0x59f111f1,
        0x923f82a4,
        0xab1c5ed5,
        0xd807aa98,
        0x12835b01,
        0x243185be,
        0x550c7dc3,
        0x72be5d74,
        0x80deb1fe,
        0x9bdc06a7,
        0xc19bf174,
        0xe49b69c1,
        0xefbe4786,
        0x0fc19dc6,
        0x240ca1cc,
        0x2de92c6f,
        0x4a7484aa,
        0x5cb0a9dc,
        0x76f988da,
        0x983e5152,
        0xa831c66d,
        0xb00327c8,
        0xbf597fc7,
        0xc6e00bf3,
        0xd5a79147,
        0x06ca6351,
        0x14292967,
        0x27b70a85,
        0x2e1b2138,
        0x4d2c6dfc,
        0x53380d13,
        0x650a7354,
        0x766a0abb,
        0x81c2c92e,
        0x92722c85,
        0xa2bfe8a1,
        0xa81a664b,
        0xc24b8b70,
        0xc76c51a3,
        0xd192e819,
        0xd6990624,
        0xf40e3585,
        0x106aa070,
        0x19a4c116,
        0x1e376c08,
        0x2748774c,
        0x34b0bcb5,
        0x391c0cb3,
        0x4ed8aa4a,
        0x5b9cca4f,
        0x682e6ff3,
        0x748f82ee,
        0x78a5636f,
        0x84c87814,
        0x8cc70208,
        0x90befffa,
        0xa4506ceb,
        0xbef9a3f7,
        0xc67178f2,
    };

    // Copied into h_ by init as the starting state.
    constexpr uint32_t sha256_h0[8] = {
        0x6a09e667,
        0xbb67ae85,
        0x3c6ef372,
        0xa54ff53a,
        0x510e527f,
        0x9b05688c,
        0x1f83d9ab,
        0x5be0cd19,
    };

    constexpr uint32_t rotr(uint32_t x, int n)
    {
        // Only called with n from 2 to 25, so neither shift reaches 32.
        return x >> n | x << (32 - n);
    }

    uint32_t loadBigEndian(const unsigned char* p)
    {
        // The bytes 01 02 03 04 load as 0x01020304.
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    void storeBigEndian(uint32_t v, unsigned char* p)
    {
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    }

} // namespace

bool cSha256::hash(const unsigned char* bytes, int n)
{
    // Always returns true; a null or empty input hashes the empty message, because update ignores
    // it.
    init();
    update(bytes, n);
    final();
    return true;
}

void cSha256::init()
{
    result.bytesFree();
    total_ = 0;
    pending_ = 0;
    std::memcpy(h_, sha256_h0, sizeof h_);
}

void cSha256::update(const unsigned char* bytes, int n)
{
    if (!bytes || n <= 0)
        return;
    if (pending_ > 0) {
        // First tops up bytes left over from an earlier call; if the block is still not full,
        // everything is kept for later.
        int take = std::min(BLOCK - pending_, n);
        std::memcpy(block_ + pending_, bytes, take);
        pending_ += take;
        bytes += take;
        n -= take;
        total_ += take;
        if (pending_ < BLOCK)
            return;
        sha256_block(block_, 1);
        pending_ = 0;
    }
    // Whole blocks are compressed straight from the caller's bytes without copying. Example: 150
    // new bytes with none pending compress 2 blocks and keep 22.
    int whole = n / BLOCK;
    if (whole > 0) {
        sha256_block(bytes, whole);
        bytes += whole * BLOCK;
        n -= whole * BLOCK;
        total_ += static_cast<uint64_t>(whole) * BLOCK;
    }
    // The remainder, 0 to 63 bytes, is staged in block_ for the next call or for final.
    std::memcpy(block_, bytes, n);
    pending_ = n;
    total_ += n;
}

void cSha256::final()
{
    // 0x80, zeros up to 8 bytes before a block boundary, then the bit count big-endian; one
    // more block when the count does not fit behind the waiting bytes.
    int blocks = pending_ + 1 + 8 > BLOCK ? 2 : 1;
    // Example: 55 pending bytes fit in one block, since 55 + 1 + 8 = 64; 56 pending bytes need two
    // blocks, which is 128 bytes.
    int end = blocks * BLOCK;
    block_[pending_] = 0x80;
    // block_ has room for two blocks, so end is at most 128.
    std::memset(block_ + pending_ + 1, 0, end - pending_ - 1);
    // total_ counts bytes, while the length field holds bits.
    uint64_t bits = total_ * 8;
    for (int i = 0; i < 8; ++i)
        block_[end - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    sha256_block(block_, blocks);

    unsigned char digest[32];
    for (int i = 0; i < 8; ++i)
        storeBigEndian(h_[i], digest + 4 * i);
    result.bytesInit(32);
    std::memcpy(result.bytesAddr(), digest, sizeof digest);
    OPENSSL_cleanse(digest, sizeof digest);
    // Clears the staged message bytes; h_ still holds the final state until the next init.
    OPENSSL_cleanse(block_, sizeof block_);
    pending_ = 0;
}

void cSha256::sha256_block(const unsigned char* bytes, int count)
{
    uint32_t w[64];
    for (int b = 0; b < count; ++b, bytes += BLOCK) {
        for (int t = 0; t < 16; ++t)
            w[t] = loadBigEndian(bytes + 4 * t);
        for (int t = 16; t < 64; ++t) {
            // Each word from 16 to 63 combines words t-16, t-15, t-7 and t-2 using rotations and
            // shifts.
            uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // b2 is the second working variable; the plain name b is taken by the block counter.
        uint32_t a = h_[0], b2 = h_[1], c = h_[2], d = h_[3];
        uint32_t e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t sum1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t choose = (e & f) ^ (~e & g);
            uint32_t t1 = h + sum1 + choose + sha256_k[t] + w[t];
            uint32_t sum0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t majority = (a & b2) ^ (a & c) ^ (b2 & c);
            uint32_t t2 = sum0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b2;
            b2 = a;
            a = t1 + t2;
        }
        // Each block's result is added into the state, which chains the blocks together.
        h_[0] += a;
        h_[1] += b2;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }
    OPENSSL_cleanse(w, sizeof w);
}

} // namespace brisel3
