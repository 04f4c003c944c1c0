#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <span>
#include <string>

// The PFX library's inside: one loaded PKCS#12 file (key and certificate), the names in one-line
// form and the two signature forms. Everything runs in the library's own OpenSSL context, which has
// the default and the legacy provider, so old files (3DES, RC2-40) open without changing what the
// host process's own OpenSSL context offers.
namespace velkpfx {

struct FreeX509
{
    void operator()(X509* x) const { X509_free(x); }
};
struct FreePkey
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, FreeX509>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, FreePkey>;

// Makes the library's context the calling thread's default for the guard's lifetime, so that
// OpenSSL calls without a context argument (PKCS#12 decoding) find the legacy algorithms.
class LibraryContextScope
{
public:
    LibraryContextScope();
    ~LibraryContextScope();
    LibraryContextScope(const LibraryContextScope&) = delete;
    LibraryContextScope& operator=(const LibraryContextScope&) = delete;

    // The library's context (made once, with the default and legacy providers), or nullptr.
    static OSSL_LIB_CTX* context();

private:
    OSSL_LIB_CTX* previous_ = nullptr;
};

struct LoadedPfx
{
    PkeyPtr key;
    X509Ptr cert;
};

// Decodes DER PKCS#12 bytes with the password. Returns 0 and fills `out`, or a VELKPFX_ERR_ code.
int decodePfx(std::span<const unsigned char> der, const char* password, LoadedPfx& out);

// Base64 (RFC 4648 alphabet, one line, padded) of the bytes.
std::string base64(std::span<const unsigned char> bytes);
// The name in one-line form: "/KEY=VALUE" per component, values as UTF-8 with every byte outside
// printable ASCII, and "\" and "/", written "\xHH" (upper-case hex).
std::string nameOneLine(const X509_NAME* name);
// The serial number as upper-case hex, two digits per byte.
std::string serialHex(const X509* cert);
// The first common name of the subject, UTF-8, or "".
std::string commonName(const X509* cert);
// DER of the certificate.
std::string certDer(const X509* cert);

// RSASSA-PKCS1-v1_5 (the key's own scheme for other key types) with SHA-256 over `data`.
// Returns 0 and the raw signature, or VELKPFX_ERR_SIGN.
int signPkcs1(EVP_PKEY* key, std::span<const unsigned char> data, std::string& signature);
// DER CMS SignedData over `data`: content attached, SHA-256, signer certificate included.
int signPkcs7(EVP_PKEY* key, X509* cert, std::span<const unsigned char> data, std::string& der);

} // namespace velkpfx
