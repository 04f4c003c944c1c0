// RSA keys from the colon-separated Base64 format and from the Base64 of SubjectPublicKeyInfo and
// PKCS#8 PrivateKeyInfo, and PKCS#1 v1.5 verification that finds the digest in the signature.
#include "owners.hpp"
#include "writer_support.hpp"

#include <cstring>
#include <mbedtls/asn1.h>
#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <mbedtls/md5.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <memory>
#include <vector>

namespace velk::writers {
namespace {

    // Separator of the colon-separated key format.
    constexpr char delimeter = ':';
    constexpr size_t FIELD_AREA = 1024;
    constexpr size_t DER_AREA = 4096;
    constexpr size_t MIN_MODULUS_BYTES = 16;
    constexpr size_t MAX_MODULUS_BYTES = 1024;

    // A zeroed area for decoded key material, wiped when it goes.
    class SecretArea
    {
    public:
        explicit SecretArea(size_t n)
            : bytes_(n, 0)
        { }
        ~SecretArea() { mbedtls_platform_zeroize(bytes_.data(), bytes_.size()); }
        SecretArea(const SecretArea&) = delete;
        SecretArea& operator=(const SecretArea&) = delete;

        unsigned char* data() { return bytes_.data(); }
        size_t size() const { return bytes_.size(); }

    private:
        std::vector<unsigned char> bytes_;
    };

    // Reads the colon-separated fields into the key's numbers, in order; empty fields are
    // skipped and fields beyond the last one needed are ignored.
    int readColonFields(
        mbedtls_rsa_context* rsa, const char* text, std::initializer_list<mbedtls_mpi*> numbers)
    {
        if (!rsa || !text)
            return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
        SecretArea area(FIELD_AREA);
        const char* c = text;
        for (mbedtls_mpi* number : numbers) {
            while (*c == delimeter)
                ++c;
            if (!*c)
                return VELK_KEY_ERR_MISSING_FIELD;
            const char* start = c;
            while (*c && *c != delimeter)
                ++c;
            std::memset(area.data(), 0, area.size());
            // The library's own Base64 decoder, so that its codes (16, 18) are what comes back.
            size_t decoded = area.size();
            if (int rc = base64_decode(area.data(), &decoded,
                    reinterpret_cast<const unsigned char*>(start), static_cast<size_t>(c - start)))
                return rc;
            if (int rc = mbedtls_mpi_read_binary(number, area.data(), decoded))
                return rc;
        }
        return 0;
    }

    // The modulus length is set before the check: mbed TLS checks the key against it.
    int finishPublic(mbedtls_rsa_context* rsa)
    {
        rsa->len = mbedtls_mpi_size(&rsa->N);
        return mbedtls_rsa_check_pubkey(rsa);
    }

    int finishPrivate(mbedtls_rsa_context* rsa)
    {
        rsa->len = mbedtls_mpi_size(&rsa->N);
        return mbedtls_rsa_check_privkey(rsa);
    }

    bool isRsaEncryption(const mbedtls_asn1_buf& oid)
    {
        return oid.len == sizeof OID_RSA_ENCRYPTION
            && std::memcmp(oid.p, OID_RSA_ENCRYPTION, sizeof OID_RSA_ENCRYPTION) == 0;
    }

    // The DER of a standard key, decoded from its Base64 text into a zeroed area. open() checks
    // that it is one SEQUENCE reaching exactly to its end; p and end then span that SEQUENCE.
    struct KeyDer
    {
        SecretArea area { DER_AREA };
        unsigned char* p = nullptr;
        const unsigned char* end = nullptr;

        int open(const char* text)
        {
            if (!text)
                return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
            size_t decoded = 0;
            if (int rc = mbedtls_base64_decode(area.data(), area.size(), &decoded,
                    reinterpret_cast<const unsigned char*>(text), std::strlen(text)))
                return rc;
            unsigned char* q = area.data();
            const unsigned char* stop = area.data() + decoded;
            size_t len = 0;
            if (mbedtls_asn1_get_tag(
                    &q, stop, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)
                    != 0
                || q + len != stop)
                return VELK_KEY_ERR_LENGTH;
            p = area.data();
            end = stop;
            return 0;
        }

        // Reads the outer SEQUENCE header, the version INTEGER when the format has one and the
        // AlgorithmIdentifier from cursor, which must be p or a copy of it; 0 for rsaEncryption.
        int readRsaAlgorithm(unsigned char** cursor, bool withVersion) const
        {
            size_t len = 0;
            int version = 0;
            mbedtls_asn1_buf oid {};
            mbedtls_asn1_buf params {};
            int rc = mbedtls_asn1_get_tag(
                cursor, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
            if (rc == 0 && withVersion)
                rc = mbedtls_asn1_get_int(cursor, end, &version);
            if (rc == 0)
                rc = mbedtls_asn1_get_alg(cursor, end, &oid, &params);
            if (rc)
                return rc;
            return isRsaEncryption(oid) ? 0 : VELK_KEY_ERR_NOT_RSA;
        }
    };

    void freePk(mbedtls_pk_context* pk)
    {
        mbedtls_pk_free(pk);
        delete pk;
    }
    using PkPtr = std::unique_ptr<mbedtls_pk_context, Deleter<freePk>>;

    // The DigestInfo prefixes that the verification recognises (without the digest bytes).
    constexpr unsigned char MD_PREFIX[] = { 0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
        0x86, 0xF7, 0x0D, 0x02, 0x00, 0x05, 0x00, 0x04, 0x10 };
    constexpr size_t MD_ALGORITHM_BYTE = 13;
    constexpr unsigned char SHA1_PREFIX[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03,
        0x02, 0x1A, 0x05, 0x00, 0x04, 0x14 };
    constexpr unsigned char SHA2_PREFIX[] = { 0x30, 0x00, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48,
        0x01, 0x65, 0x03, 0x04, 0x02, 0x00, 0x05, 0x00, 0x04 };
    constexpr size_t SHA2_LENGTH_BYTE = 1;
    constexpr size_t SHA2_ALGORITHM_BYTE = 14;

    int compareDigest(const unsigned char* expected, const unsigned char* actual, size_t n)
    {
        return std::memcmp(expected, actual, n) == 0 ? 0 : VELK_VERIFY_ERR_DIGEST;
    }

    // R is the DigestInfo (or raw data) that followed the padding.
    int checkDigestInfo(
        const unsigned char* r, size_t len, size_t dataLen, const unsigned char* data, int* hashId)
    {
        unsigned char digest[32];
        if (len == 34) {
            for (size_t i = 0; i < sizeof MD_PREFIX; ++i)
                if (i != MD_ALGORITHM_BYTE && r[i] != MD_PREFIX[i])
                    return VELK_VERIFY_ERR_DIGEST_INFO;
            switch (r[MD_ALGORITHM_BYTE]) {
            case 5:
                *hashId = VELK_HASH_MD5;
                if (int rc = mbedtls_md5_ret(data, dataLen, digest))
                    return rc;
                return compareDigest(digest, r + sizeof MD_PREFIX, 16);
            case 4:
                *hashId = VELK_HASH_MD4;
                return VELK_VERIFY_ERR_UNSUPPORTED;
            case 2:
                *hashId = VELK_HASH_MD2;
                return VELK_VERIFY_ERR_UNSUPPORTED;
            default:
                *hashId = VELK_HASH_NONE;
                return VELK_VERIFY_ERR_UNSUPPORTED;
            }
        }
        if (len == 35) {
            if (std::memcmp(r, SHA1_PREFIX, sizeof SHA1_PREFIX) != 0)
                return VELK_VERIFY_ERR_DIGEST_INFO;
            *hashId = VELK_HASH_SHA1;
            if (int rc = mbedtls_sha1_ret(data, dataLen, digest))
                return rc;
            return compareDigest(digest, r + sizeof SHA1_PREFIX, 20);
        }
        const bool sha2 = (len == 47 && r[SHA2_ALGORITHM_BYTE] == 4)
            || (len == 51 && r[SHA2_ALGORITHM_BYTE] == 1)
            || (len == 67 && r[SHA2_ALGORITHM_BYTE] == 2)
            || (len == 83 && r[SHA2_ALGORITHM_BYTE] == 3);
        if (!sha2)
            return VELK_VERIFY_ERR_DIGEST_INFO;
        for (size_t i = 0; i < sizeof SHA2_PREFIX; ++i)
            if (i != SHA2_LENGTH_BYTE && i != SHA2_ALGORITHM_BYTE && r[i] != SHA2_PREFIX[i])
                return VELK_VERIFY_ERR_DIGEST_INFO;
        // The outer length must match the block, so the digest length, the algorithm and the bytes
        // that follow all agree.
        const size_t h = len - 19;
        if (r[SHA2_LENGTH_BYTE] != len - 2 || r[sizeof SHA2_PREFIX] != h)
            return VELK_VERIFY_ERR_DIGEST_INFO;
        switch (h) {
        case 28:
            *hashId = VELK_HASH_SHA224;
            if (int rc = mbedtls_sha256_ret(data, dataLen, digest, 1))
                return rc;
            return compareDigest(digest, r + 19, 28);
        case 32:
            *hashId = VELK_HASH_SHA256;
            if (int rc = mbedtls_sha256_ret(data, dataLen, digest, 0))
                return rc;
            return compareDigest(digest, r + 19, 32);
        case 48:
            *hashId = VELK_HASH_SHA384;
            return VELK_VERIFY_ERR_UNSUPPORTED;
        case 64:
            *hashId = VELK_HASH_SHA512;
            return VELK_VERIFY_ERR_UNSUPPORTED;
        default:
            return VELK_VERIFY_ERR_DIGEST_INFO;
        }
    }

} // namespace
} // namespace velk::writers

using namespace velk::writers;

extern "C" {

int rsa_set_velk_pubkey(mbedtls_rsa_context* rsa, const char* text)
{
    if (!rsa)
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    int rc = readColonFields(rsa, text, { &rsa->N, &rsa->E });
    return rc ? rc : finishPublic(rsa);
}

int rsa_set_velk_privkey(mbedtls_rsa_context* rsa, const char* text)
{
    if (!rsa)
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    int rc = readColonFields(
        rsa, text, { &rsa->N, &rsa->E, &rsa->D, &rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP });
    return rc ? rc : finishPrivate(rsa);
}

int rsa_set_java_pubkey(mbedtls_rsa_context* rsa, const char* text)
{
    KeyDer der;
    if (int rc = rsa ? der.open(text) : MBEDTLS_ERR_RSA_BAD_INPUT_DATA)
        return rc;
    // Look at the algorithm first: mbed TLS's reader also takes EC keys, and only RSA fits here.
    unsigned char* q = der.p;
    int rc = der.readRsaAlgorithm(&q, false);
    if (rc)
        return rc;

    PkPtr pk(new (std::nothrow) mbedtls_pk_context);
    if (!pk)
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    mbedtls_pk_init(pk.get());
    unsigned char* p = der.p;
    if ((rc = mbedtls_pk_parse_subpubkey(&p, der.end, pk.get())))
        return rc;
    if (mbedtls_pk_get_type(pk.get()) != MBEDTLS_PK_RSA)
        return VELK_KEY_ERR_NOT_RSA;
    const mbedtls_rsa_context* parsed = mbedtls_pk_rsa(*pk);
    if ((rc = mbedtls_mpi_copy(&rsa->N, &parsed->N))
        || (rc = mbedtls_mpi_copy(&rsa->E, &parsed->E)))
        return rc;
    return finishPublic(rsa);
}

int rsa_set_java_privkey(mbedtls_rsa_context* rsa, const char* text)
{
    KeyDer der;
    if (int rc = rsa ? der.open(text) : MBEDTLS_ERR_RSA_BAD_INPUT_DATA)
        return rc;
    unsigned char* p = der.p;
    const unsigned char* end = der.end;
    int rc = der.readRsaAlgorithm(&p, true);
    if (rc)
        return rc;
    size_t len = 0;
    int version = 0;

    // privateKey OCTET STRING { RSAPrivateKey }: every read stays inside the element it belongs to.
    if ((rc = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING)))
        return rc;
    const unsigned char* octetsEnd = p + len;
    if ((rc = mbedtls_asn1_get_tag(
             &p, octetsEnd, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)))
        return rc;
    const unsigned char* keyEnd = p + len;
    if ((rc = mbedtls_asn1_get_int(&p, keyEnd, &version)))
        return rc;
    for (mbedtls_mpi* number :
        { &rsa->N, &rsa->E, &rsa->D, &rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP })
        if (mbedtls_asn1_get_mpi(&p, keyEnd, number) != 0)
            return VELK_KEY_ERR_NUMBER;
    return finishPrivate(rsa);
}

int velk_pkcs1_verify(mbedtls_rsa_context* rsa, int mode, int* hash_id, size_t data_len,
    const unsigned char* data, const unsigned char* signature)
{
    if (!rsa || !hash_id || !signature || (!data && data_len))
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    const size_t k = rsa->len;
    if (k < MIN_MODULUS_BYTES || k > MAX_MODULUS_BYTES)
        return VELK_VERIFY_ERR_KEY_LENGTH;

    unsigned char block[MAX_MODULUS_BYTES];
    int rc;
    if (mode == 0) {
        rc = mbedtls_rsa_public(rsa, signature, block);
    } else {
        Rng rng;
        rc = rng.seed();
        if (rc == 0)
            rc = mbedtls_rsa_private(rsa, Rng::generate, &rng, signature, block);
    }
    if (rc)
        return rc;

    if (rsa->padding != MBEDTLS_RSA_PKCS_V15 || block[0] != 0x00 || block[1] != 0x01)
        return VELK_VERIFY_ERR_PADDING;
    size_t i = 2;
    while (i < k && block[i] == 0xFF)
        ++i;
    if (i >= k || block[i] != 0x00)
        return VELK_VERIFY_ERR_PADDING;
    const unsigned char* r = block + i + 1;
    const size_t len = k - i - 1;

    if (len == data_len) {
        *hash_id = VELK_HASH_NONE;
        if (len == 0 || std::memcmp(r, data, len) == 0)
            return 0;
    }
    return checkDigestInfo(r, len, data_len, data, hash_id);
}

} // extern "C"
