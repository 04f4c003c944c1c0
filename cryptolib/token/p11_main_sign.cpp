// Signing with the card key of the selection or the key of the opened PKCS#12 file: attached
// PKCS#7 SignedData without signed attributes, PKCS#1 v1.5 over SHA-256 of the data or over a
// digest the caller made; and verification of a PKCS#7 SignedData with one signer.
#include "owners.hpp"
#include "token/p11_main.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace velk {

namespace {

    // The checks every signing operation starts with, in their order; 0 when all pass.
    int checkInput(const unsigned char* data, int length, bool checkInit)
    {
        // The file PKCS#7 signer skips the crypto check; otherwise the checks run crypto, data,
        // then length, and the first one that fails sets its code.
        if (checkInit && loadcrypto != 1) {
            setError(code::NO_SLOT, msg::NO_INIT_CRYPTO);
            return code::NO_SLOT;
        }
        if (data == nullptr) {
            setError(code::MISSING_INPUT, msg::NO_SIGNDATA);
            return code::MISSING_INPUT;
        }
        // A length of 0 or less is rejected, so later casts of length to size_t cannot wrap.
        if (length <= 0) {
            setError(code::MISSING_INPUT, msg::NO_SIGNDATA_SIZE);
            return code::MISSING_INPUT;
        }
        return 0;
    }

    int checkCard(const CertSelection* selection, int missingCode)
    {
        // The slot is checked before the selection, so with no slot chosen even a complete
        // selection reports code::NO_SLOT.
        if (slot == nullptr) {
            setError(code::NO_SLOT, msg::NO_SLOT);
            return code::NO_SLOT;
        }
        // missingCode lets each caller report its own code: code::NO_CERT for PKCS#7 and
        // code::PKCS1_SIGN for PKCS#1.
        if (selection == nullptr || selection->key == nullptr || selection->cert == nullptr
            || selection->cert->x509 == nullptr) {
            setError(missingCode, msg::NO_CERT_OR_NO_PRIVATE_KEY);
            return missingCode;
        }
        return 0;
    }

    int checkFile(bool needCert)
    {
        // PKCS#1 callers pass false because they need only the key; PKCS#7 also needs the
        // certificate to put into the SignedData.
        if (needCert && p12cert == nullptr) {
            setError(code::PKCS12_NO_CERT, msg::PKCS12_NO_CERT_2);
            return code::PKCS12_NO_CERT;
        }
        if (p12pkey == nullptr) {
            setError(code::PKCS12_NO_KEY, msg::PKCS12_NO_KEY);
            return code::PKCS12_NO_KEY;
        }
        return 0;
    }

    // The signed DER of a SignedData over data, or the message of the step that failed.
    const char* makeSignedData(X509* cert, EVP_PKEY* key, const unsigned char* data, int length,
        bool detached, std::vector<unsigned char>& der)
    {
        // Each early return frees the partly built structure through Pkcs7Ptr; a null return means
        // der holds the whole encoding.
        Pkcs7Ptr p7(PKCS7_new());
        if (!p7)
            return msg::CRYPTO_PKCS7_NEW;
        if (PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1)
            return msg::PKCS7_SET_TYPE;
        if (PKCS7_add_signature(p7.get(), cert, key, EVP_sha256()) == nullptr)
            return msg::PKCS7_ADD_SIGNATURE;
        // The signer's certificate is embedded so that a verifier can find it by issuer and
        // serial; the content type is plain data.
        if (PKCS7_add_certificate(p7.get(), cert) != 1
            || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
            return msg::PKCS7_ADD_CERTIFICATE;
        // Detached output leaves the content out of the encoding, while the digest still covers
        // it.
        if (detached)
            PKCS7_set_detached(p7.get(), 1);
        // The BIO chain digests everything written through it; PKCS7_dataFinal then takes that
        // digest and signs it with key.
        BioPtr bio(PKCS7_dataInit(p7.get(), nullptr));
        if (!bio)
            return msg::PKCS7_DATA_INIT;
        // A short write counts as a failure, since the signature would then cover only part of
        // data.
        if (BIO_write(bio.get(), data, length) != length)
            return msg::BIO_WRITE;
        if (BIO_flush(bio.get()) != 1)
            return msg::BIO_FLUSH;
        if (PKCS7_dataFinal(p7.get(), bio.get()) != 1)
            return msg::PKCS7_DATA_FINAL;
        // The first call only measures the size; the second writes into der and moves p past the
        // bytes it wrote.
        int size = i2d_PKCS7(p7.get(), nullptr);
        if (size <= 0)
            return msg::PKCS7_DATA_FINAL;
        der.resize(static_cast<std::size_t>(size));
        unsigned char* p = der.data();
        i2d_PKCS7(p7.get(), &p);
        return nullptr;
    }

    int base64Out(
        const std::vector<unsigned char>& bytes, char** out, int failCode, const char* failMsg)
    {
        // The Base64 text is handed to the caller as is; nothing here frees it.
        char* text = base64Text(bytes.data(), bytes.size());
        if (text == nullptr) {
            setError(failCode, failMsg);
            return failCode;
        }
        *out = text;
        return 0;
    }

    char* certText(X509* cert)
    {
        unsigned char* der = nullptr;
        int length = i2d_X509(cert, &der);
        char* text = nullptr;
        // A certificate longer than MAX_CERT_DER gives null instead of text, the same result as a
        // failed encoding.
        if (length > 0 && static_cast<std::size_t>(length) <= MAX_CERT_DER)
            text = base64Text(der, static_cast<std::size_t>(length));
        OPENSSL_free(der);
        return text;
    }

    // RSASSA-PKCS1-v1_5 over SHA-256 of data with a key (a card key signs on the card).
    bool signData(
        EVP_PKEY* key, const unsigned char* data, int length, std::vector<unsigned char>& sig)
    {
        MdCtxPtr md(EVP_MD_CTX_new());
        std::size_t size = 0;
        // The first EVP_DigestSign, with a null buffer, only reports the largest size; the second
        // one signs, and size then holds the real length.
        if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1
            || EVP_DigestSign(md.get(), nullptr, &size, data, static_cast<std::size_t>(length))
                != 1)
            return false;
        sig.resize(size);
        if (EVP_DigestSign(md.get(), sig.data(), &size, data, static_cast<std::size_t>(length))
            != 1)
            return false;
        sig.resize(size);
        return true;
    }

    // PKCS#1 v1.5 (block type 1) over a DigestInfo already built: the key only pads and signs it.
    bool signDigestInfo(
        EVP_PKEY* key, const std::vector<unsigned char>& info, std::vector<unsigned char>& sig)
    {
        PkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
        // The buffer takes the key's size, the largest a PKCS#1 signature can be; siglen comes
        // back with the length actually written.
        sig.assign(static_cast<std::size_t>(EVP_PKEY_get_size(key)), 0);
        std::size_t siglen = sig.size();
        // An empty info, which digestInfo returns on failure, fails the signing before the key is
        // used.
        bool ok = !info.empty() && pctx && EVP_PKEY_sign_init(pctx.get()) == 1
            && EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) == 1
            && EVP_PKEY_sign(pctx.get(), sig.data(), &siglen, info.data(), info.size()) == 1;
        // A failed signing leaves sig empty rather than partly written.
        sig.resize(ok ? siglen : 0);
        return ok;
    }

    // The end of every PKCS#1 operation: the Base64 of the signature, or the step's failure.
    int pkcs1Result(
        bool signedOk, const std::vector<unsigned char>& sig, char** out, const char* failMsg)
    {
        if (!signedOk) {
            // The queue is cleared, so getErrMsg reports failMsg, not OpenSSL's text.
            ERR_clear_error();
            setError(code::PKCS1_SIGN, failMsg);
            return code::PKCS1_SIGN;
        }
        return base64Out(sig, out, code::PKCS1_SIGN, failMsg);
    }

    // The digest's type by its length: 20 bytes are SHA-1, anything else SHA-256.
    int digestNid(int length)
    {
        // Any other length, e.g. 32 or 48, is labelled SHA-256; the digest bytes themselves are
        // not checked against it.
        return length == 20 ? NID_sha1 : NID_sha256;
    }

    // DER DigestInfo of a digest (the algorithm with NULL parameters, then the digest).
    std::vector<unsigned char> digestInfo(int nid, const unsigned char* digest, int length)
    {
        // Builds the SEQUENCE of AlgorithmIdentifier and OCTET STRING that PKCS#1 v1.5 signs; for
        // a 32-byte SHA-256 digest the DER comes to 51 bytes.
        X509SigPtr sig(X509_SIG_new());
        if (!sig)
            return {};
        X509_ALGOR* algorithm = nullptr;
        ASN1_OCTET_STRING* value = nullptr;
        // X509_SIG_getm returns pointers into sig, so setting them fills sig itself, and they are
        // not freed on their own.
        X509_SIG_getm(sig.get(), &algorithm, &value);
        if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) != 1
            || ASN1_OCTET_STRING_set(value, digest, length) != 1)
            return {};
        // Each failure returns an empty vector, which signDigestInfo then rejects.
        int size = i2d_X509_SIG(sig.get(), nullptr);
        if (size <= 0)
            return {};
        std::vector<unsigned char> der(static_cast<std::size_t>(size));
        unsigned char* p = der.data();
        i2d_X509_SIG(sig.get(), &p);
        return der;
    }

} // namespace

// ---- PKCS#7 ----------------------------------------------------------------------------------

int interPKCS7Sign2(CertSelection* selection, const unsigned char* data, int length, char** out)
{
    beginOperation();
    // Crypto setup, data and length are checked first, then the slot and the selection; each
    // failure returns its own code.
    if (int rc = checkInput(data, length, true); rc != 0)
        return rc;
    if (int rc = checkCard(selection, code::NO_CERT); rc != 0)
        return rc;
    // A null key from the selection is reported as a failed add-signature step.
    EVP_PKEY* key = PKCS11_get_private_key(selection->key);
    std::vector<unsigned char> der;
    const char* failed = key == nullptr
        ? msg::PKCS7_ADD_SIGNATURE
        : makeSignedData(selection->cert->x509, key, data, length, false, der);
    if (failed != nullptr) {
        ERR_clear_error();
        setError(code::PKCS7_SIGN, failed);
        return code::PKCS7_SIGN;
    }
    return base64Out(der, out, code::PKCS7_SIGN, msg::PKCS7_DATA_FINAL);
}

int pkcs12PKCS7Sign(
    const unsigned char* data, int detached, int length, char** out, char** signerCert)
{
    beginOperation();
    // Loaded crypto is not required here, since the file signer needs only the PKCS#12 key and
    // certificate.
    if (int rc = checkInput(data, length, false); rc != 0)
        return rc;
    if (int rc = checkFile(true); rc != 0)
        return rc;
    std::vector<unsigned char> der;
    const char* failed = makeSignedData(p12cert, p12pkey, data, length, detached != 0, der);
    // A SignedData that did encode is still refused if OpenSSL queued an error along the way, and
    // this is reported as the data-final step.
    if (failed == nullptr && ERR_peek_error() != 0)
        failed = msg::CRYPTO_PKCS7_DATA_FINAL;
    if (failed != nullptr) {
        ERR_clear_error();
        setError(
            code::PKCS7_SIGN, failed == msg::CRYPTO_PKCS7_NEW ? msg::CRYPTO_PKCS7_NEW_2 : failed);
        return code::PKCS7_SIGN;
    }
    if (int rc = base64Out(der, out, code::PKCS7_SIGN, msg::CRYPTO_PKCS7_DATA_FINAL); rc != 0)
        return rc;
    // signerCert is optional; when given, it receives null if the certificate cannot be encoded
    // within MAX_CERT_DER.
    if (signerCert != nullptr)
        *signerCert = certText(p12cert);
    return 0;
}

int interPKCS7Sign(
    int, int, const unsigned char* data, int detached, int length, char** out, char** signerCert)
{
    // The two leading int arguments are not read, and every failure here reports code::PKCS7_SIGN,
    // unlike the separate codes from checkInput.
    beginOperation();
    auto fail = [](const char* text) {
        ERR_clear_error();
        setError(code::PKCS7_SIGN, text);
        return code::PKCS7_SIGN;
    };
    if (loadcrypto != 1)
        return fail(msg::NO_INIT_CRYPTO);
    if (data == nullptr)
        return fail(msg::NO_SIGNDATA);
    if (length <= 0)
        return fail(msg::NO_SIGNDATA_SIZE);
    if (slot == nullptr || slot->token == nullptr)
        return fail(msg::NO_SLOT);
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    // A failed listing and a token holding no certificate fail the same way.
    if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0 || count == 0)
        return fail(msg::NO_CERT_LOWER);
    bool anySigning = false;
    // anySigning decides which of two messages a null result reports.
    PKCS11_CERT_ENTRY* best = newestWithKey(slot->token, certs, count, 1, &anySigning);
    if (best == nullptr)
        return fail(anySigning ? msg::NO_PRIVATE_KEY_OR_NO_LOGIN_LOWER : msg::NO_SIGN_KEY_USAGE);
    // The private key is looked up again from the chosen certificate rather than taken from a
    // selection.
    EVP_PKEY* key = PKCS11_get_private_key(PKCS11_find_by_X509Cert(slot->token, best->x509, 1));
    if (key == nullptr)
        return fail(msg::NO_PRIVATE_KEY_LOWER);
    std::vector<unsigned char> der;
    // Unlike interPKCS7Sign2, this call lets the caller choose whether the content is detached.
    const char* failed = makeSignedData(best->x509, key, data, length, detached != 0, der);
    if (failed != nullptr)
        return fail(failed == msg::CRYPTO_PKCS7_NEW ? msg::PKCS7_NEW : failed);
    if (int rc = base64Out(der, out, code::PKCS7_SIGN, msg::PKCS7_DATA_FINAL); rc != 0)
        return rc;
    if (signerCert != nullptr)
        *signerCert = certText(best->x509);
    return 0;
}

// ---- PKCS#1 ----------------------------------------------------------------------------------

int pkcs1Sign(CertSelection* selection, const unsigned char* data, int length, char** out)
{
    beginOperation();
    if (int rc = checkInput(data, length, true); rc != 0)
        return rc;
    if (int rc = checkCard(selection, code::PKCS1_SIGN); rc != 0)
        return rc;
    // The card key signs SHA-256 of data through the EVP interface; a null key is reported as a
    // failed signing.
    EVP_PKEY* key = PKCS11_get_private_key(selection->key);
    std::vector<unsigned char> sig;
    return pkcs1Result(
        key != nullptr && signData(key, data, length, sig), sig, out, msg::SIGN_FINAL);
}

int pkcs12pkcs1Sign(const unsigned char* data, int length, char** out)
{
    beginOperation();
    if (int rc = checkInput(data, length, true); rc != 0)
        return rc;
    if (int rc = checkFile(false); rc != 0)
        return rc;
    std::vector<unsigned char> sig;
    return pkcs1Result(signData(p12pkey, data, length, sig), sig, out, msg::SIGN_FINAL);
}

int pkcs1Signhash(CertSelection* selection, const unsigned char* digest, int length, char** out)
{
    beginOperation();
    if (int rc = checkInput(digest, length, true); rc != 0)
        return rc;
    if (int rc = checkCard(selection, code::PKCS1_SIGN); rc != 0)
        return rc;
    // The key size sets the buffer length; a size of 0 or less keeps one byte so that data() stays
    // valid, and fails without the card being asked to sign.
    int size = PKCS11_get_key_size(selection->key);
    std::vector<unsigned char> sig(static_cast<std::size_t>(size > 0 ? size : 1));
    unsigned int siglen = 0;
    // The digest type comes from the length, so a 20-byte digest is signed as SHA-1 and any other
    // length as SHA-256.
    bool signedOk = size > 0
        && PKCS11_sign(digestNid(length), digest, static_cast<unsigned int>(length), sig.data(),
               &siglen, selection->key)
            == 1;
    // siglen stays 0 on failure, which leaves sig empty.
    sig.resize(siglen);
    return pkcs1Result(signedOk, sig, out, msg::PKCS1_SIGN);
}

int pkcs12pkcs1Signhash(const unsigned char* digest, int length, char** out)
{
    beginOperation();
    if (int rc = checkInput(digest, length, true); rc != 0)
        return rc;
    if (int rc = checkFile(false); rc != 0)
        return rc;
    std::vector<unsigned char> sig;
    // The DigestInfo is built here, so the file key only pads and signs it.
    bool signedOk = signDigestInfo(p12pkey, digestInfo(digestNid(length), digest, length), sig);
    return pkcs1Result(signedOk, sig, out, msg::PKCS1_SIGN);
}

int PKCS12_sign_sha1hashed(
    const unsigned char* digest, unsigned char* sig, unsigned int* siglen, EVP_PKEY* key)
{
    // Returns 1 on success and 0 when any argument is null or the signing fails, without touching
    // the error state.
    if (digest == nullptr || sig == nullptr || siglen == nullptr || key == nullptr)
        return 0;
    // The digest is read as exactly 20 bytes, whatever the caller holds.
    std::vector<unsigned char> info = digestInfo(NID_sha1, digest, 20);
    std::vector<unsigned char> out;
    if (!signDigestInfo(key, info, out))
        return 0;
    // sig must have room for the full key size, e.g. 256 bytes for a 2048-bit key.
    std::memcpy(sig, out.data(), out.size());
    *siglen = static_cast<unsigned int>(out.size());
    return 1;
}

// ---- Verification ----------------------------------------------------------------------------

int interPKCS7Verify(const char* base64SignedData, const char* base64Cert, int detached,
    const unsigned char* detachedData, int detachedLength, unsigned char** content,
    int* contentLength, char** signerCert)
{
    beginOperation();
    if (loadcrypto != 1) {
        setError(code::NO_SLOT, msg::NO_INIT_CRYPTO);
        return code::NO_SLOT;
    }
    // A missing or one-character input counts as absent; its length also bounds both the Base64
    // decode and the size of the decoded content.
    const std::size_t inputLength = base64SignedData != nullptr ? std::strlen(base64SignedData) : 0;
    if (inputLength <= 1) {
        setError(code::MISSING_INPUT, msg::INPUT_BASE64_P7_SIGNDATA);
        return code::MISSING_INPUT;
    }
    // Detached data must be supplied, and detachedLength is passed to the memory BIO as is.
    if (detached != 0 && detachedData == nullptr) {
        setError(code::MISSING_INPUT, msg::INPUT_SRC_DATA);
        return code::MISSING_INPUT;
    }
    auto fail = [](const char* text) {
        ERR_clear_error();
        setError(code::PKCS7_VERIFY, text);
        return code::PKCS7_VERIFY;
    };
    if (base64Cert != nullptr && std::strlen(base64Cert) >= 3) {
        // A certificate given with the data takes no part in the check; it only has to parse.
        std::string der;
        X509Ptr cert;
        if (decodeBase64(base64Cert, der, MAX_CERT_DER)) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        }
        if (!cert)
            return fail(msg::D2I_CA_CERT);
    }
    std::string der;
    Pkcs7Ptr p7;
    // The decode is bounded by the input's own length, since Base64 never decodes to more bytes
    // than it reads.
    if (decodeBase64(base64SignedData, der, inputLength)) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    }
    if (!p7)
        return fail(msg::D2I_PKCS7);
    STACK_OF(PKCS7_SIGNER_INFO)* infos
        = PKCS7_type_is_signed(p7.get()) ? PKCS7_get_signer_info(p7.get()) : nullptr;
    if (infos == nullptr)
        return fail(msg::GET_SIGNER_INFO);
    // Exactly one signer is accepted; none or several fail.
    if (sk_PKCS7_SIGNER_INFO_num(infos) != 1)
        return fail(msg::SIGNER_INFO_NUM);
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    // The signer is looked up among the certificates embedded in the SignedData; if it is not
    // found there, verification fails later rather than here.
    X509* signer = info->issuer_and_serial != nullptr
        ? X509_find_by_issuer_and_serial(
            p7->d.sign->cert, info->issuer_and_serial->issuer, info->issuer_and_serial->serial)
        : nullptr;

    BioPtr source;
    // For detached data, a memory BIO supplies the content over which the digest is computed
    // again.
    if (detached != 0) {
        source.reset(BIO_new_mem_buf(detachedData, detachedLength));
        if (!source)
            return fail(msg::PKCS7_DATA_DECODE);
    }
    BioPtr bio(PKCS7_dataDecode(p7.get(), nullptr, source.get(), nullptr));
    if (!bio)
        return fail(msg::PKCS7_DATA_DECODE);
    // The decode chain now owns the source.
    static_cast<void>(source.release());
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    // The whole content must be read through the chain so that its digest is complete before
    // PKCS7_signatureVerify compares it.
    for (;;) {
        int n = BIO_read(bio.get(), chunk, sizeof(chunk));
        if (n <= 0)
            break;
        // Attached content is kept for the caller; for detached data the reads only feed the
        // digest.
        if (detached == 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // Decoded content larger than the Base64 input is refused.
    if (detached == 0 && bytes.size() > inputLength)
        return fail(msg::PKCS7_DATA_DECODE);
    if (signer == nullptr || PKCS7_signatureVerify(bio.get(), p7.get(), info, signer) < 1)
        return fail(msg::VERIFY);

    if (content != nullptr) {
        const unsigned char* from = detached != 0 ? detachedData : bytes.data();
        std::size_t n = detached != 0 ? static_cast<std::size_t>(detachedLength) : bytes.size();
        // Two zero bytes follow the content, so the copy also reads as a terminated string; even
        // empty content gives a non-null buffer, which the caller frees with free.
        auto* copy = static_cast<unsigned char*>(std::calloc(n + 2, 1));
        if (copy == nullptr)
            return fail(msg::PKCS7_DATA_DECODE);
        if (n != 0)
            std::memcpy(copy, from, n);
        *content = copy;
        if (contentLength != nullptr)
            *contentLength = static_cast<int>(n);
    }
    if (signerCert != nullptr)
        *signerCert = certText(signer);
    return 0;
}

} // namespace velk
