// PKCS#7 SignedData (RFC 2315) around a signature made elsewhere: one signer with its certificate,
// no authenticated attributes, the content enclosed or detached.
#include "owners.hpp"
#include "writer_support.hpp"

#include <mbedtls/x509_crt.h>
#include <memory>

namespace velk::writers {
namespace {

    // Deleter for CrtPtr: mbedtls releases what parsing allocated, then the object made by new is
    // deleted.
    void freeCrt(mbedtls_x509_crt* crt)
    {
        mbedtls_x509_crt_free(crt);
        delete crt;
    }
    using CrtPtr = std::unique_ptr<mbedtls_x509_crt, Deleter<freeCrt>>;

    void resetAll(pkcs7_parts* parts)
    {
        // Scrubs and empties all fifteen nodes, output included. Zeroed parts pass through this
        // unchanged.
        for (der_node* node : { &parts->output, &parts->signed_data, &parts->version,
                 &parts->digest_algorithms, &parts->content_info, &parts->certificates,
                 &parts->signer_infos, &parts->issuer_serial, &parts->digest_alg,
                 &parts->digest_enc_alg, &parts->enc_digest, &parts->signer_info, &parts->crls,
                 &parts->auth_attributes, &parts->unauth_attributes })
            resetNode(node);
    }

    int buildSignedData(pkcs7_parts* parts, const unsigned char* digestOid, size_t oidLen,
        const unsigned char* content, size_t contentLen, const unsigned char* crt, size_t crtLen,
        const unsigned char* signature, size_t signatureLen)
    {
        // One version node (INTEGER 1) goes into both SignerInfo and SignedData. appendNodes
        // copies its bytes, so it can be reused.
        int rc = asn1_add_int(1, &parts->version);
        if (rc == 0)
            rc = appendAlgorithmIdentifier(&parts->digest_alg, digestOid, oidLen);
        if (rc == 0)
            rc = appendNodes(&parts->digest_algorithms, TAG_SET, { &parts->digest_alg });

        // contentInfo: the data OID, then [0] { OCTET STRING content } unless the signature is
        // detached.
        der_node dataOid {};
        der_node wrapped {};
        // wrapped stays empty when content is null or empty, and appendNodes skips it. This gives
        // the detached form, a SEQUENCE holding only the data OID.
        if (rc == 0)
            rc = asn1_add_obj(OID_PKCS7_DATA, sizeof OID_PKCS7_DATA, TAG_OID, &dataOid);
        if (rc == 0 && content && contentLen) {
            rc = asn1_add_obj(content, contentLen, TAG_OCTET_STRING, &wrapped);
            if (rc == 0)
                rc = asn1_append_tag(&wrapped, TAG_CONTEXT_0);
        }
        if (rc == 0)
            rc = appendNodes(&parts->content_info, TAG_SEQUENCE, { &dataOid, &wrapped });
        // The temporaries are freed on every path, before rc is checked.
        resetNode(&dataOid);
        resetNode(&wrapped);

        // A [0] tag placed directly over the certificate's DER holds the one certificate.
        if (rc == 0)
            rc = asn1_add_obj(crt, crtLen, TAG_CONTEXT_0, &parts->certificates);
        // On an early return, parts keep what was already built; pkcs7_free_signed or another
        // create call clears them.
        if (rc)
            return rc;

        CrtPtr parsed(new (std::nothrow) mbedtls_x509_crt);
        if (!parsed)
            return VELK_WRITE_ERR_MEMORY;
        mbedtls_x509_crt_init(parsed.get());
        // The certificate is parsed only to read its issuer and serial; CrtPtr frees it on every
        // return.
        if ((rc = mbedtls_x509_crt_parse_der(parsed.get(), crt, crtLen)))
            return rc;

        // issuerAndSerialNumber: the issuer Name as it stands and the serial's content bytes.
        der_node issuerName {};
        der_node serial {};
        // issuer_raw is already a complete Name element and is copied as is. serial.p holds only
        // content bytes, so it gets its INTEGER header here.
        rc = setNodeBytes(&issuerName, parsed->issuer_raw.p, parsed->issuer_raw.len);
        if (rc == 0)
            rc = asn1_add_obj(parsed->serial.p, parsed->serial.len, TAG_INTEGER, &serial);
        if (rc == 0)
            rc = appendNodes(&parts->issuer_serial, TAG_SEQUENCE, { &issuerName, &serial });
        resetNode(&issuerName);
        resetNode(&serial);

        if (rc == 0)
            rc = appendAlgorithmIdentifier(
                &parts->digest_enc_alg, OID_RSA_ENCRYPTION, sizeof OID_RSA_ENCRYPTION);
        if (rc == 0)
            rc = asn1_add_obj(signature, signatureLen, TAG_OCTET_STRING, &parts->enc_digest);
        // The attribute nodes are never filled, so appendNodeList leaves them out of SignerInfo.
        if (rc == 0)
            rc = appendNodes(&parts->signer_info, TAG_SEQUENCE,
                { &parts->version, &parts->issuer_serial, &parts->digest_alg,
                    &parts->auth_attributes, &parts->digest_enc_alg, &parts->enc_digest,
                    &parts->unauth_attributes });
        if (rc == 0)
            rc = appendNodes(&parts->signer_infos, TAG_SET, { &parts->signer_info });
        // crls is never filled either and is skipped the same way.
        if (rc == 0)
            rc = appendNodes(&parts->signed_data, TAG_SEQUENCE,
                { &parts->version, &parts->digest_algorithms, &parts->content_info,
                    &parts->certificates, &parts->crls, &parts->signer_infos });

        der_node signedDataOid {};
        if (rc == 0)
            rc = asn1_add_obj(
                OID_PKCS7_SIGNED_DATA, sizeof OID_PKCS7_SIGNED_DATA, TAG_OID, &signedDataOid);
        // The outer ContentInfo is SEQUENCE { signedData OID, [0] SignedData }, so SignedData is
        // wrapped before being added.
        if (rc == 0)
            rc = asn1_append_tag(&parts->signed_data, TAG_CONTEXT_0);
        if (rc == 0)
            rc = appendNodes(&parts->output, TAG_SEQUENCE, { &signedDataOid, &parts->signed_data });
        resetNode(&signedDataOid);
        return rc;
    }

} // namespace
} // namespace velk::writers

using namespace velk::writers;

extern "C" {

// Zeroes every node so that create and free can work on the parts.
void pkcs7_init_signed(pkcs7_parts* parts)
{
    if (parts)
        *parts = pkcs7_parts {};
}

// Does nothing for null; otherwise scrubs every node and leaves parts ready for reuse.
void pkcs7_free_signed(pkcs7_parts* parts)
{
    if (parts)
        resetAll(parts);
}

int pkcs7_create_signed_with_p1(pkcs7_parts* parts, const unsigned char* digest_oid, size_t oid_len,
    const unsigned char* content, size_t content_len, const unsigned char* crt, size_t crt_len,
    const unsigned char* signature, size_t signature_len)
{
    // content may be null for a detached signature, but digest_oid and crt are required.
    if (!parts || !digest_oid || !crt || (!signature && signature_len))
        return VELK_WRITE_ERR_MEMORY;
    // Start from empty nodes so that a second call does not append to the first message.
    resetAll(parts);
    return buildSignedData(
        parts, digest_oid, oid_len, content, content_len, crt, crt_len, signature, signature_len);
}

int pkcs7_create_signed(pkcs7_parts* parts, const unsigned char* digest_oid, size_t oid_len,
    const unsigned char* content, size_t content_len, const pkcs7_signer* signer,
    const unsigned char* signature)
{
    // The signature length comes from key_bits. For example, 2047 bits gives (2047 + 7) / 8 = 256
    // bytes read from signature, so the buffer must hold at least that many.
    if (!signer)
        return VELK_WRITE_ERR_MEMORY;
    // A key whose size is not a whole number of bytes still gives a signature as long as its
    // modulus.
    return pkcs7_create_signed_with_p1(parts, digest_oid, oid_len, content, content_len,
        signer->crt_der, signer->crt_len, signature, (signer->key_bits + 7) / 8);
}

} // extern "C"
