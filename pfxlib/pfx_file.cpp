/*
 * Loads a PKCS#12 file into a LoadedPfx, turns its certificate's names, serial and DER into text,
 * and signs with its key, all against one process-wide OpenSSL context that has the default and
 * legacy providers. LibraryContextScope installs that context as the thread's default for calls
 * that take no context argument, while the signing helpers pass it explicitly. decodePfx must
 * succeed before the other helpers have a key or certificate to work on. The text helpers return
 * std::string copies and free each OpenSSL allocation they receive through OpenSslBytes.
 */
#include "pfx_file.hpp"

#include "pfxlib/VELKLibPFX.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <climits>

namespace velkpfx {

namespace {

    // Returns nullptr when the context or its default provider cannot be made; context() then
    // stays null for the whole process and LibraryContextScope swaps nothing.
    OSSL_LIB_CTX* makeContext()
    {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (!ctx)
            return nullptr;
        if (!OSSL_PROVIDER_load(ctx, "default")) {
            OSSL_LIB_CTX_free(ctx);
            return nullptr;
        }
        // Without the legacy provider, files made with today's algorithms still open; old ones
        // then fail as files that cannot be decoded.
        OSSL_PROVIDER_load(ctx, "legacy");
        return ctx;
    }

    void appendEscaped(std::string& out, const unsigned char* bytes, int length)
    {
        static const char HEX[] = "0123456789ABCDEF";
        for (int i = 0; i < length; ++i) {
            unsigned char c = bytes[i];
            // A byte is escaped when it is a control byte, DEL or above, or one of the escape and
            // separator characters that parseOneLine reads; for example "A/B" becomes "A\x2FB",
            // which parseOneLine decodes back to "A/B".
            if (c < 0x20 || c > 0x7e || c == '\\' || c == '/') {
                out += "\\x";
                out += HEX[c >> 4];
                out += HEX[c & 0x0f];
            } else {
                out += static_cast<char>(c);
            }
        }
    }

    std::string utf8Value(const ASN1_STRING* value)
    {
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, value);
        if (length < 0) // a string type without a character set: its bytes as they are
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                static_cast<size_t>(ASN1_STRING_length(value)));
        // ASN1_STRING_to_UTF8 allocates the converted copy; owned frees it once the std::string
        // has copied the bytes.
        OpenSslBytes owned(utf8);
        return std::string(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    }

} // namespace

void SecretText::wipe()
{
    // Zeroes the whole buffer, terminator included, before clearing, so no password bytes are left
    // for the vector to release.
    if (!text_.empty())
        OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

LibraryContextScope::LibraryContextScope()
{
    // set0_default returns the default it replaces, which is kept so the destructor can restore
    // it; with no context nothing is swapped and previous_ stays null.
    if (OSSL_LIB_CTX* ctx = context())
        previous_ = OSSL_LIB_CTX_set0_default(ctx);
}

LibraryContextScope::~LibraryContextScope()
{
    if (previous_)
        OSSL_LIB_CTX_set0_default(previous_);
}

OSSL_LIB_CTX* LibraryContextScope::context()
{
    // Made once and kept for the life of the process, like the library itself.
    static OSSL_LIB_CTX* ctx = makeContext();
    return ctx;
}

int decodePfx(std::span<const unsigned char> der, const char* password, LoadedPfx& out)
{
    // d2i_PKCS12 takes a long length, so a larger span is refused as undecodable rather than
    // truncated.
    if (der.size() > LONG_MAX)
        return VELKPFX_ERR_FORMAT;
    const unsigned char* cursor = der.data();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
    if (!p12)
        return VELKPFX_ERR_FORMAT;

    // The MAC is checked before PKCS12_parse, so a wrong password reports VELKPFX_ERR_PASSWORD; a
    // file without a MAC goes straight to parsing.
    if (PKCS12_mac_present(p12.get())) {
        bool macOk = PKCS12_verify_mac(p12.get(), password, -1) == 1;
        // Some tools protect the MAC of a file without a password with an absent one.
        if (!macOk && password[0] == '\0')
            macOk = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
        if (!macOk)
            return VELKPFX_ERR_PASSWORD;
    }

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // A parse failure after a good MAC is also reported as a password error.
    if (!PKCS12_parse(p12.get(), password, &key, &cert, &chain))
        return VELKPFX_ERR_PASSWORD;
    PkeyPtr ownedKey(key);
    X509Ptr ownedCert(cert);
    // A file that holds only its own certificate gives no stack; an empty one keeps chain non-null
    // for encodePfx and exportPem.
    X509StackPtr ownedChain(chain ? chain : sk_X509_new_null());
    if (!ownedChain)
        return VELKPFX_ERR_MEMORY;
    if (!ownedKey)
        return VELKPFX_ERR_NO_KEY;
    // A certificate whose public key does not match the private key counts as no certificate for
    // the key.
    if (!ownedCert || X509_check_private_key(ownedCert.get(), ownedKey.get()) != 1)
        return VELKPFX_ERR_NO_CERT;
    // out is written only here, so after any error it stays as it was.
    out.key = std::move(ownedKey);
    out.cert = std::move(ownedCert);
    out.chain = std::move(ownedChain);
    out.password = SecretText(password);
    return VELKPFX_OK;
}

std::string base64(std::span<const unsigned char> bytes)
{
    // The limit keeps the output length, 4*ceil(n/3), within the int that EVP_EncodeBlock returns.
    // For 5 bytes the buffer holds 4*((5+2)/3)+1 = 9 chars; EVP_EncodeBlock writes 8 plus a NUL,
    // and the resize drops the NUL.
    if (bytes.size() > static_cast<size_t>(INT_MAX / 4 * 3 - 3))
        throw std::bad_alloc();
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string nameOneLine(const X509_NAME* name)
{
    std::string out;
    if (!name)
        return out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        out += '/';
        // Known attributes use their short name, such as CN; others are written as a dotted OID,
        // because flag 1 asks OBJ_obj2txt for numbers only.
        int nid = OBJ_obj2nid(object);
        if (nid != NID_undef) {
            out += OBJ_nid2sn(nid);
        } else {
            char oid[128];
            OBJ_obj2txt(oid, sizeof oid, object, 1);
            out += oid;
        }
        out += '=';
        std::string value = utf8Value(X509_NAME_ENTRY_get_data(entry));
        appendEscaped(out, reinterpret_cast<const unsigned char*>(value.data()),
            static_cast<int>(value.size()));
    }
    return out;
}

std::string serialHex(const X509* cert)
{
    static const char HEX[] = "0123456789ABCDEF";
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    std::string out;
    if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER)
        out += '-';
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    int length = ASN1_STRING_length(serial);
    // Each byte gives two digits, so the bytes 01 A2 give "01A2"; an integer with no bytes gives
    // "00".
    if (length == 0)
        return out + "00";
    for (int i = 0; i < length; ++i) {
        out += HEX[bytes[i] >> 4];
        out += HEX[bytes[i] & 0x0f];
    }
    return out;
}

std::string commonName(const X509* cert)
{
    const X509_NAME* subject = X509_get_subject_name(cert);
    // The search starts at -1, so when a subject has several common names the first in encoding
    // order is returned.
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return {};
    return utf8Value(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

std::string certDer(const X509* cert)
{
    unsigned char* der = nullptr;
    int length = i2d_X509(cert, &der);
    if (length <= 0)
        return {};
    OpenSslBytes owned(der);
    return std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
}

int signPkcs1(EVP_PKEY* key, std::span<const unsigned char> data, std::string& signature)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // With an RSA key and no padding set, the signature is PKCS#1 v1.5 over the SHA-256 digest.
    if (!ctx
        || EVP_DigestSignInit_ex(
               ctx.get(), nullptr, "SHA256", LibraryContextScope::context(), nullptr, key, nullptr)
            != 1)
        return VELKPFX_ERR_SIGN;
    size_t length = 0;
    // The first call, with a null buffer, only reports the largest possible signature size. The
    // second call writes the signature and sets its real length, and the string is then cut to
    // that length.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return VELKPFX_ERR_SIGN;
    signature.assign(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
            data.data(), data.size())
        != 1)
        return VELKPFX_ERR_SIGN;
    signature.resize(length);
    return VELKPFX_OK;
}

int signPkcs7(EVP_PKEY* key, X509* cert, std::span<const unsigned char> data, std::string& der)
{
    static const unsigned char NOTHING = 0;
    // BIO_new_mem_buf takes an int length.
    if (data.size() > static_cast<size_t>(INT_MAX))
        return VELKPFX_ERR_SIGN;
    OSSL_LIB_CTX* libctx = LibraryContextScope::context();
    constexpr unsigned int FLAGS = CMS_BINARY; // the bytes as given: no MIME line-end rewriting
    BioPtr in(
        BIO_new_mem_buf(data.empty() ? &NOTHING : data.data(), static_cast<int>(data.size())));
    // CMS_PARTIAL leaves the structure open so the signer can be added before CMS_final reads the
    // content.
    CmsPtr cms(
        CMS_sign_ex(nullptr, nullptr, nullptr, nullptr, FLAGS | CMS_PARTIAL, libctx, nullptr));
    // Fetched once: the digest's implementation does not change for the life of the process.
    static const MdPtr sha256(EVP_MD_fetch(libctx, "SHA256", nullptr));
    // FLAGS does not include CMS_NOCERTS, so CMS_add1_signer also places the signer's certificate
    // in the SignedData.
    if (!in || !cms || !sha256 || !CMS_add1_signer(cms.get(), cert, key, sha256.get(), FLAGS)
        || CMS_final(cms.get(), in.get(), nullptr, FLAGS) != 1)
        return VELKPFX_ERR_SIGN;
    unsigned char* out = nullptr;
    int length = i2d_CMS_ContentInfo(cms.get(), &out);
    if (length <= 0)
        return VELKPFX_ERR_SIGN;
    OpenSslBytes owned(out);
    der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
    return VELKPFX_OK;
}

} // namespace velkpfx
