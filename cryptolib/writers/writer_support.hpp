// Internal helpers shared by the DER, certificate, PKCS#7 and key-format writers.
#pragma once

#include "VELKCryptolib.h"

#include <cstddef>
#include <initializer_list>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

namespace velk::writers {

// DER content bytes of the object identifiers the writers use.
inline constexpr unsigned char OID_RSA_ENCRYPTION[]
    = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01 };
inline constexpr unsigned char OID_EMAIL_ADDRESS[]
    = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01 };
inline constexpr unsigned char OID_SHA1_WITH_RSA[]
    = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05 };
inline constexpr unsigned char OID_SHA256_WITH_RSA[]
    = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B };
inline constexpr unsigned char OID_PKCS7_DATA[]
    = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01 };
inline constexpr unsigned char OID_PKCS7_SIGNED_DATA[]
    = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02 };

inline constexpr int TAG_INTEGER = 0x02;
inline constexpr int TAG_BIT_STRING = 0x03;
inline constexpr int TAG_OCTET_STRING = 0x04;
inline constexpr int TAG_NULL = 0x05;
inline constexpr int TAG_OID = 0x06;
inline constexpr int TAG_PRINTABLE_STRING = 0x13;
inline constexpr int TAG_IA5_STRING = 0x16;
inline constexpr int TAG_UTC_TIME = 0x17;
inline constexpr int TAG_GENERALIZED_TIME = 0x18;
inline constexpr int TAG_SEQUENCE = 0x30;
inline constexpr int TAG_SET = 0x31;
inline constexpr int TAG_CONTEXT_0 = 0xA0;

// Appends tag { nodes } to node, skipping nodes without data.
int appendNodes(der_node* node, int tag, std::initializer_list<const der_node*> nodes);

// Frees the node's buffer (wiping it first) and zeroes the node.
void resetNode(der_node* node);

// Replaces the node's content with a copy of the given bytes.
int setNodeBytes(der_node* node, const unsigned char* bytes, size_t n);

// Appends SEQUENCE { OBJECT IDENTIFIER oid, NULL }.
int appendAlgorithmIdentifier(der_node* node, const unsigned char* oid, size_t oidLen);

// A CTR_DRBG seeded from the system entropy, for RSA blinding and serial numbers.
class Rng
{
public:
    Rng();
    ~Rng();
    Rng(const Rng&) = delete;
    Rng& operator=(const Rng&) = delete;

    // 0 or mbed TLS's seeding error.
    int seed();
    static int generate(void* self, unsigned char* out, size_t n);

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
};

} // namespace velk::writers
