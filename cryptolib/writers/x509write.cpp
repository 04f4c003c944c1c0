// Certification requests (PKCS#10), X.509 v3 certificates and PKCS#1 private keys in DER, and their
// output as DER files, PEM files or Base64 text.
#include "writer_support.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velk::writers {

Rng::Rng()
{
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
}

Rng::~Rng()
{
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
}

int Rng::seed()
{
    static constexpr unsigned char PERSONALISATION[] = "velk-writers";
    return mbedtls_ctr_drbg_seed(
        &drbg_, mbedtls_entropy_func, &entropy_, PERSONALISATION, sizeof PERSONALISATION - 1);
}

int Rng::generate(void* self, unsigned char* out, size_t n)
{
    return mbedtls_ctr_drbg_random(&static_cast<Rng*>(self)->drbg_, out, n);
}

namespace {

    constexpr mode_t PUBLIC_FILE_MODE = 0644;
    constexpr mode_t SECRET_FILE_MODE = 0600;

    // Name keys in the order the RDNs are written.
    struct NameKey
    {
        const char* key;
        unsigned char attribute; // 2.5.4.n; 0 for the e-mail address
    };
    constexpr std::array<NameKey, 7> NAME_KEYS { {
        { "C", 6 },
        { "ST", 8 },
        { "L", 7 },
        { "O", 10 },
        { "OU", 11 },
        { "CN", 3 },
        { "R", 0 },
    } };

    struct NameValue
    {
        const char* text = nullptr;
        size_t length = 0;
    };

    int appendRdn(der_node* name, const NameKey& key, const NameValue& value)
    {
        der_node rdn {};
        const auto* bytes = reinterpret_cast<const unsigned char*>(value.text);
        int rc;
        if (key.attribute) {
            const unsigned char oid[] = { 0x55, 0x04, key.attribute };
            rc = asn1_add_oid(
                &rdn, oid, sizeof oid, TAG_SEQUENCE, TAG_PRINTABLE_STRING, bytes, value.length);
        } else {
            rc = asn1_add_oid(&rdn, OID_EMAIL_ADDRESS, sizeof OID_EMAIL_ADDRESS, TAG_SEQUENCE,
                TAG_IA5_STRING, bytes, value.length);
        }
        if (rc == 0)
            rc = asn1_append_tag(&rdn, TAG_SET);
        if (rc == 0)
            rc = x509write_realloc_node(name, rdn.length);
        if (rc == 0) {
            std::memcpy(name->position, rdn.data, rdn.length);
            name->position = name->end;
        }
        resetNode(&rdn);
        return rc;
    }

    int setName(der_node* target, const char* text)
    {
        der_node name {};
        int rc = x509write_parse_names(&name, text);
        if (rc) {
            resetNode(&name);
            return rc;
        }
        resetNode(target);
        *target = name;
        return 0;
    }

    int copyName(der_node* target, const mbedtls_x509_crt* crt, bool fromIssuer)
    {
        if (!crt)
            return VELK_WRITE_ERR_MEMORY;
        const mbedtls_x509_buf& raw = fromIssuer ? crt->issuer_raw : crt->subject_raw;
        return setNodeBytes(target, raw.p, raw.len);
    }

    bool usesSha1(const mbedtls_rsa_context* rsa)
    {
        return rsa->hash_id == MBEDTLS_MD_SHA1;
    }

    int appendSignatureAlgorithm(der_node* node, bool sha1)
    {
        return sha1
            ? appendAlgorithmIdentifier(node, OID_SHA1_WITH_RSA, sizeof OID_SHA1_WITH_RSA)
            : appendAlgorithmIdentifier(node, OID_SHA256_WITH_RSA, sizeof OID_SHA256_WITH_RSA);
    }

    // Writes the hash of the tbs node: 20 bytes SHA-1 or 32 bytes SHA-256.
    int hashTbs(const x509write_parts* parts, bool sha1, unsigned char* out)
    {
        const unsigned char* data = parts->tbs.data;
        const size_t len = parts->tbs.data ? parts->tbs.length : 0;
        return sha1 ? mbedtls_sha1_ret(data, len, out) : mbedtls_sha256_ret(data, len, out, 0);
    }

    // Drops what an earlier create call left, so that the parts can be finished again.
    void resetSignedParts(x509write_parts* parts)
    {
        for (der_node* node : { &parts->raw, &parts->tbs, &parts->version, &parts->serial,
                 &parts->tbs_signalg, &parts->signalg, &parts->sign })
            resetNode(node);
    }

    int buildRequestTbs(x509write_parts* parts)
    {
        resetSignedParts(parts);
        int rc = asn1_add_int(0, &parts->version);
        if (rc == 0)
            rc = asn1_add_obj(nullptr, 0, TAG_CONTEXT_0, &parts->attributes);
        if (rc == 0)
            rc = appendNodes(&parts->tbs, TAG_SEQUENCE,
                { &parts->version, &parts->subject, &parts->subpubkey, &parts->attributes });
        return rc;
    }

    int assembleRaw(x509write_parts* parts)
    {
        return appendNodes(
            &parts->raw, TAG_SEQUENCE, { &parts->tbs, &parts->signalg, &parts->sign });
    }

    // A positive serial number from the DRBG, so that certificates made in the same second differ.
    int randomSerial(int* serial)
    {
        Rng rng;
        if (int rc = rng.seed())
            return rc;
        unsigned char bytes[4];
        int value = 0;
        while (value == 0) {
            if (int rc = Rng::generate(&rng, bytes, sizeof bytes))
                return rc;
            value = static_cast<int>((static_cast<unsigned>(bytes[0] & 0x7F) << 24)
                | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]);
        }
        *serial = value;
        return 0;
    }

    int createCertificate(x509write_parts* parts, mbedtls_rsa_context* rsa)
    {
        if (!parts || !rsa)
            return VELK_WRITE_ERR_MEMORY;
        resetSignedParts(parts);
        int serial = 0;
        int rc = asn1_add_int(2, &parts->version);
        if (rc == 0)
            rc = asn1_append_tag(&parts->version, TAG_CONTEXT_0);
        if (rc == 0)
            rc = randomSerial(&serial);
        if (rc == 0)
            rc = asn1_add_int(serial, &parts->serial);
        if (rc == 0)
            rc = appendSignatureAlgorithm(&parts->tbs_signalg, usesSha1(rsa));
        if (rc == 0)
            rc = appendNodes(&parts->tbs, TAG_SEQUENCE,
                { &parts->version, &parts->serial, &parts->tbs_signalg, &parts->issuer,
                    &parts->validity, &parts->subject, &parts->subpubkey });
        if (rc == 0)
            rc = x509write_make_sign(parts, rsa);
        if (rc == 0)
            rc = assembleRaw(parts);
        return rc;
    }

    // Writes the whole of data to path, created with the given mode when new.
    int writeWholeFile(const char* path, const unsigned char* data, size_t len, mode_t mode)
    {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0)
            return VELK_WRITE_ERR_MEMORY;
        // An existing file keeps its mode through O_TRUNC; a secret must not stay readable to
        // others.
        if (mode == SECRET_FILE_MODE && ::fchmod(fd, mode) != 0) {
            ::close(fd);
            return VELK_WRITE_ERR_MEMORY;
        }
        size_t done = 0;
        while (done < len) {
            const ssize_t n = ::write(fd, data + done, len - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd);
                return VELK_WRITE_ERR_MEMORY;
            }
            done += static_cast<size_t>(n);
        }
        return ::close(fd) == 0 ? 0 : VELK_WRITE_ERR_MEMORY;
    }

    // Base64 of the node's bytes, zero-terminated; wiped when it goes.
    struct Base64Text
    {
        std::vector<unsigned char> text;
        size_t length = 0;
        ~Base64Text()
        {
            if (!text.empty())
                mbedtls_platform_zeroize(text.data(), text.size());
        }
    };

    int toBase64(const der_node* node, Base64Text& out)
    {
        const size_t n = node->data ? node->length : 0;
        try {
            out.text.assign(4 * ((n + 2) / 3) + 1, 0);
        } catch (...) {
            return VELK_WRITE_ERR_MEMORY;
        }
        return mbedtls_base64_encode(out.text.data(), out.text.size(), &out.length, node->data, n)
            ? VELK_WRITE_ERR_MEMORY
            : 0;
    }

    int writeOutput(const der_node* node, char* destination, int format, const char* header,
        const char* footer, mode_t mode)
    {
        if (!node || !destination)
            return VELK_WRITE_ERR_MEMORY;
        const size_t n = node->data ? node->length : 0;
        switch (format) {
        case 1:
            return writeWholeFile(destination, node->data, n, mode);
        case 2: {
            Base64Text b64;
            if (toBase64(node, b64))
                return VELK_WRITE_ERR_MEMORY;
            std::string pem;
            try {
                pem.reserve(b64.length + b64.length / 64 + 128);
                pem += header ? header : "";
                for (size_t i = 0; i < b64.length; i += 64) {
                    pem.append(reinterpret_cast<const char*>(b64.text.data()) + i,
                        std::min<size_t>(64, b64.length - i));
                    pem += '\n';
                }
                pem += footer ? footer : "";
            } catch (...) {
                return VELK_WRITE_ERR_MEMORY;
            }
            const int rc = writeWholeFile(
                destination, reinterpret_cast<const unsigned char*>(pem.data()), pem.size(), mode);
            mbedtls_platform_zeroize(pem.data(), pem.size());
            return rc;
        }
        case 3: {
            // The caller's area holds twice the DER length; the text and its terminator must fit.
            const size_t area = 2 * n;
            std::memset(destination, 0, area);
            size_t written = 0;
            if (n == 0)
                return 0;
            return mbedtls_base64_encode(
                       reinterpret_cast<unsigned char*>(destination), area, &written, node->data, n)
                ? VELK_WRITE_ERR_MEMORY
                : 0;
        }
        default:
            return 0;
        }
    }

} // namespace
} // namespace velk::writers

using namespace velk::writers;

extern "C" {

void x509write_init_raw(x509write_parts* parts)
{
    if (parts)
        *parts = x509write_parts {};
}

void x509write_free_raw(x509write_parts* parts)
{
    if (!parts)
        return;
    // A self-signed certificate may share one buffer between issuer and subject.
    if (parts->subject.data == parts->issuer.data)
        parts->subject = der_node {};
    for (der_node* node : { &parts->raw, &parts->tbs, &parts->version, &parts->serial,
             &parts->tbs_signalg, &parts->issuer, &parts->validity, &parts->subject,
             &parts->subpubkey, &parts->signalg, &parts->sign })
        resetNode(node);
}

int x509write_parse_names(der_node* node, const char* text)
{
    if (!node || !text)
        return VELK_WRITE_ERR_MEMORY;
    NameValue values[NAME_KEYS.size()];
    const char* c = text;
    while (*c) {
        char key[3];
        size_t keyLen = 0;
        while (*c && *c != '=') {
            if (*c != ' ' && *c != '\t') {
                if (keyLen == 2)
                    return VELK_WRITE_ERR_NAME_KEY;
                key[keyLen++] = *c;
            }
            ++c;
        }
        if (!*c) {
            // A key without '=' at the end of the text: blanks alone end the list.
            if (keyLen)
                return VELK_WRITE_ERR_NAME_KEY;
            break;
        }
        ++c; // '='
        const char* value = c;
        while (*c && *c != ';')
            ++c;
        for (size_t i = 0; i < NAME_KEYS.size(); ++i) {
            if (std::strlen(NAME_KEYS[i].key) == keyLen
                && std::memcmp(NAME_KEYS[i].key, key, keyLen) == 0)
                values[i] = { value, static_cast<size_t>(c - value) };
        }
        if (*c == ';')
            ++c;
    }

    der_node rdns {};
    int rc = 0;
    for (size_t i = 0; i < NAME_KEYS.size() && rc == 0; ++i)
        if (values[i].text)
            rc = appendRdn(&rdns, NAME_KEYS[i], values[i]);
    if (rc == 0)
        rc = appendNodes(node, TAG_SEQUENCE, { &rdns });
    resetNode(&rdns);
    return rc;
}

int x509write_add_subject(x509write_parts* parts, const char* text)
{
    return parts ? setName(&parts->subject, text) : VELK_WRITE_ERR_MEMORY;
}

int x509write_add_issuer(x509write_parts* parts, const char* text)
{
    return parts ? setName(&parts->issuer, text) : VELK_WRITE_ERR_MEMORY;
}

int x509write_copy_issuer(x509write_parts* parts, const mbedtls_x509_crt* crt)
{
    return parts ? copyName(&parts->issuer, crt, true) : VELK_WRITE_ERR_MEMORY;
}

int x509write_copy_subject(x509write_parts* parts, const mbedtls_x509_crt* crt)
{
    return parts ? copyName(&parts->subject, crt, false) : VELK_WRITE_ERR_MEMORY;
}

int x509write_copy_issuer_form_subject(x509write_parts* parts, const mbedtls_x509_crt* crt)
{
    return parts ? copyName(&parts->issuer, crt, false) : VELK_WRITE_ERR_MEMORY;
}

int x509write_copy_subject_from_issuer(x509write_parts* parts, const mbedtls_x509_crt* crt)
{
    return parts ? copyName(&parts->subject, crt, true) : VELK_WRITE_ERR_MEMORY;
}

int x509write_add_pubkey(x509write_parts* parts, const mbedtls_rsa_context* rsa)
{
    if (!parts || !rsa)
        return VELK_WRITE_ERR_MEMORY;
    der_node key {};
    der_node algorithm {};
    int rc = asn1_add_mpi(&rsa->N, TAG_INTEGER, &key);
    if (rc == 0)
        rc = asn1_add_mpi(&rsa->E, TAG_INTEGER, &key);
    if (rc == 0)
        rc = asn1_append_tag(&key, TAG_SEQUENCE);
    if (rc == 0)
        rc = asn1_append_tag(&key, TAG_BIT_STRING);
    if (rc == 0)
        rc = appendAlgorithmIdentifier(&algorithm, OID_RSA_ENCRYPTION, sizeof OID_RSA_ENCRYPTION);
    if (rc == 0) {
        resetNode(&parts->subpubkey);
        rc = appendNodes(&parts->subpubkey, TAG_SEQUENCE, { &algorithm, &key });
    }
    resetNode(&key);
    resetNode(&algorithm);
    return rc;
}

int x509write_add_validity(x509write_parts* parts, const char* not_before, const char* not_after)
{
    if (!parts)
        return VELK_WRITE_ERR_MEMORY;
    der_node dates {};
    int rc = asn1_add_date_utc(not_before, &dates);
    if (rc == 0)
        rc = asn1_add_date_utc(not_after, &dates);
    if (rc == 0) {
        resetNode(&parts->validity);
        rc = appendNodes(&parts->validity, TAG_SEQUENCE, { &dates });
    }
    resetNode(&dates);
    return rc;
}

int x509write_make_sign(x509write_parts* parts, mbedtls_rsa_context* rsa)
{
    if (!parts || !rsa)
        return VELK_WRITE_ERR_MEMORY;
    const bool sha1 = usesSha1(rsa);
    unsigned char hash[32];
    int rc = hashTbs(parts, sha1, hash);
    if (rc)
        return rc;

    std::vector<unsigned char> signature;
    try {
        signature.resize(mbedtls_rsa_get_len(rsa));
    } catch (...) {
        return VELK_WRITE_ERR_MEMORY;
    }
    Rng rng;
    rc = rng.seed();
    // Always PKCS#1 v1.5, whatever padding the context was set up with: the algorithm identifier
    // says so.
    if (rc == 0)
        rc = mbedtls_rsa_rsassa_pkcs1_v15_sign(rsa, Rng::generate, &rng, MBEDTLS_RSA_PRIVATE,
            sha1 ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_SHA256, sha1 ? 20 : 32, hash, signature.data());
    if (rc)
        return rc;
    resetNode(&parts->sign);
    resetNode(&parts->signalg);
    rc = asn1_add_obj(signature.data(), signature.size(), TAG_BIT_STRING, &parts->sign);
    if (rc == 0)
        rc = appendSignatureAlgorithm(&parts->signalg, sha1);
    return rc;
}

int x509write_create_csr(x509write_parts* parts, mbedtls_rsa_context* rsa)
{
    if (!parts || !rsa)
        return VELK_WRITE_ERR_MEMORY;
    int rc = buildRequestTbs(parts);
    if (rc == 0)
        rc = x509write_make_sign(parts, rsa);
    if (rc == 0)
        rc = assembleRaw(parts);
    return rc;
}

int x509write_create_sign(x509write_parts* parts, mbedtls_rsa_context* rsa)
{
    return createCertificate(parts, rsa);
}

int x509write_create_selfsign(x509write_parts* parts, mbedtls_rsa_context* rsa)
{
    if (!parts || !rsa)
        return VELK_WRITE_ERR_MEMORY;
    if (parts->issuer.data == parts->subject.data)
        parts->issuer = der_node {};
    // The issuer gets its own copy of the subject, so each node owns its buffer.
    if (int rc = setNodeBytes(
            &parts->issuer, parts->subject.data, parts->subject.data ? parts->subject.length : 0))
        return rc;
    return createCertificate(parts, rsa);
}

int x509write_create_cardcsr(x509write_parts* parts, int use_sha256, unsigned char* hash_out)
{
    if (!parts || !hash_out)
        return VELK_WRITE_ERR_MEMORY;
    int rc = buildRequestTbs(parts);
    if (rc == 0)
        rc = hashTbs(parts, !use_sha256, hash_out);
    if (rc == 0)
        rc = appendSignatureAlgorithm(&parts->signalg, !use_sha256);
    return rc;
}

int x509write_make_signByCard(x509write_parts* parts, const unsigned char* signature, size_t length)
{
    if (!parts || (!signature && length))
        return VELK_WRITE_ERR_MEMORY;
    resetNode(&parts->sign);
    resetNode(&parts->raw);
    int rc = asn1_add_obj(signature, length, TAG_BIT_STRING, &parts->sign);
    if (rc == 0)
        rc = assembleRaw(parts);
    return rc;
}

int x509write_serialize_key(const mbedtls_rsa_context* rsa, der_node* node)
{
    if (!rsa || !node)
        return VELK_WRITE_ERR_MEMORY;
    // A key without its private half would give a file of zeros that no reader accepts.
    if (int rc = mbedtls_rsa_check_privkey(rsa))
        return rc;
    der_node numbers {};
    int rc = asn1_add_int(0, &numbers);
    for (const mbedtls_mpi* x :
        { &rsa->N, &rsa->E, &rsa->D, &rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP })
        if (rc == 0)
            rc = asn1_add_mpi(x, TAG_INTEGER, &numbers);
    if (rc == 0)
        rc = appendNodes(node, TAG_SEQUENCE, { &numbers });
    resetNode(&numbers);
    return rc;
}

int x509write_file(
    const der_node* node, char* destination, int format, const char* header, const char* footer)
{
    return writeOutput(node, destination, format, header, footer, PUBLIC_FILE_MODE);
}

int x509write_crtfile(const x509write_parts* parts, char* destination, int format)
{
    if (!parts)
        return VELK_WRITE_ERR_MEMORY;
    return x509write_file(&parts->raw, destination, format, "-----BEGIN CERTIFICATE-----\n",
        "-----END CERTIFICATE-----\n");
}

int x509write_csrfile(const x509write_parts* parts, char* destination, int format)
{
    if (!parts)
        return VELK_WRITE_ERR_MEMORY;
    return x509write_file(&parts->raw, destination, format, "-----BEGIN CERTIFICATE REQUEST-----\n",
        "-----END CERTIFICATE REQUEST-----\n");
}

int x509write_CSR(const x509write_parts* parts, char* destination, int format)
{
    if (!parts)
        return VELK_WRITE_ERR_MEMORY;
    return x509write_file(&parts->raw, destination, format, "", "");
}

int x509write_keyfile(const mbedtls_rsa_context* rsa, char* destination, int format)
{
    der_node key {};
    int rc = x509write_serialize_key(rsa, &key);
    if (rc == 0)
        rc = writeOutput(&key, destination, format, "-----BEGIN RSA PRIVATE KEY-----\n",
            "-----END RSA PRIVATE KEY-----\n", SECRET_FILE_MODE);
    resetNode(&key);
    return rc;
}

} // extern "C"
