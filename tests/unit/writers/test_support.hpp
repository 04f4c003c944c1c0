// Helpers for the writer tests: hex and Base64 text, RSA keys and owned DER nodes.
#pragma once

#include "VELKCryptolib.h"
#include "writers/writer_support.hpp"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <mbedtls/rsa.h>
#include <string>
#include <vector>

namespace writers_test {

using Bytes = std::vector<unsigned char>;

inline std::string hex(const unsigned char* p, size_t n)
{
    // Uppercase, two digits per byte, high nibble first.
    static const char* DIGITS = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += DIGITS[p[i] >> 4];
        s += DIGITS[p[i] & 15];
    }
    return s;
}

inline std::string hex(const Bytes& b)
{
    return hex(b.data(), b.size());
}

inline Bytes unhex(const std::string& s)
{
    Bytes b;
    // Reads pairs of hex digits, so a trailing odd digit is dropped; a pair that starts with a
    // non-hex character makes std::stoi throw.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    // a is taken by value, so the result is built in that copy.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string base64(const unsigned char* p, size_t n)
{
    // Four characters per three bytes, rounded up, plus one for the terminator
    // mbedtls_base64_encode writes; written leaves it out, so the resize drops it.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    size_t written = 0;
    mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, p, n);
    out.resize(written);
    return out;
}

inline std::string base64(const Bytes& b)
{
    return base64(b.data(), b.size());
}

inline Bytes mpiBytes(const mbedtls_mpi& x)
{
    // Minimal big-endian length, so zero gives an empty vector.
    Bytes b(mbedtls_mpi_size(&x));
    mbedtls_mpi_write_binary(&x, b.data(), b.size());
    return b;
}

// A der_node that frees itself.
struct Node
{
    der_node n {};
    Node() = default;
    explicit Node(const Bytes& b)
    {
        // Empty input leaves n zeroed, and bytes() then returns an empty vector.
        if (!b.empty()) {
            x509write_realloc_node(&n, b.size());
            std::copy(b.begin(), b.end(), n.data);
            n.position = n.end;
        }
    }
    ~Node() { x509write_free_node(&n); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Overloaded address-of hands out the der_node, so &node passes straight to the writer
    // functions.
    der_node* operator&() { return &n; }
    Bytes bytes() const { return n.data ? Bytes(n.data, n.data + n.length) : Bytes {}; }
};

// An mbed TLS RSA context that frees itself.
struct RsaKey
{
    mbedtls_rsa_context ctx;
    explicit RsaKey(int padding = MBEDTLS_RSA_PKCS_V15, int hashId = MBEDTLS_MD_SHA256)
    {
        mbedtls_rsa_init(&ctx, padding, hashId);
    }
    ~RsaKey() { mbedtls_rsa_free(&ctx); }
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;
    mbedtls_rsa_context* get() { return &ctx; }
    mbedtls_rsa_context* operator->() { return &ctx; }

    void generate(unsigned bits)
    {
        velk::writers::Rng rng;
        ASSERT_EQ(rng.seed(), 0);
        ASSERT_EQ(mbedtls_rsa_gen_key(&ctx, velk::writers::Rng::generate, &rng, bits, 65537), 0);
    }
    void copyFrom(const mbedtls_rsa_context& other)
    {
        // mbedtls_rsa_copy also copies the padding and hash id, so these are saved and restored to
        // keep the ones given to the constructor.
        const int padding = ctx.padding;
        const int hashId = ctx.hash_id;
        ASSERT_EQ(mbedtls_rsa_copy(&ctx, &other), 0);
        mbedtls_rsa_set_padding(&ctx, padding, hashId);
    }
};

// One 1024-bit key for the whole test program: generating keys is slow.
inline const mbedtls_rsa_context& sharedKey()
{
    // Generated on first call and never deleted, so every later caller gets the same key.
    static RsaKey* key = [] {
        auto* k = new RsaKey;
        k->generate(1024);
        return k;
    }();
    return key->ctx;
}

// A self-signed certificate of the key, valid from 2020 to 2049.
inline Bytes selfSignedCertificate(const char* subject, mbedtls_rsa_context* key)
{
    x509write_parts parts;
    x509write_init_raw(&parts);
    EXPECT_EQ(x509write_add_subject(&parts, subject), 0);
    EXPECT_EQ(x509write_add_pubkey(&parts, key), 0);
    EXPECT_EQ(x509write_add_validity(&parts, "2020-01-01 00:00:00", "2049-12-31 23:59:59"), 0);
    EXPECT_EQ(x509write_create_selfsign(&parts, key), 0);
    Bytes der(parts.raw.data, parts.raw.data + parts.raw.length);
    x509write_free_raw(&parts);
    return der;
}

// The shared key's certificate, made once.
inline const Bytes& sharedCertificate()
{
    // Made on first call and reused by every later caller.
    static const Bytes crt = [] {
        RsaKey key;
        key.copyFrom(sharedKey());
        return selfSignedCertificate("CN=Signer;C=TW", key.get());
    }();
    return crt;
}

} // namespace writers_test
