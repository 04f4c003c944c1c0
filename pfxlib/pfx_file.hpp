#pragma once

#include "owners.hpp"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The PFX library's inside: one loaded PKCS#12 file (key and certificate), the names in one-line
// form and the two signature forms. Everything runs in the library's own OpenSSL context, which has
// the default and the legacy provider, so old files (3DES, RC2-40) open without changing what the
// host process's own OpenSSL context offers.
namespace velkpfx {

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

// A text that is overwritten with zeros before its memory is given back. Kept in a vector, so a
// move hands over the buffer itself and leaves no copy behind (a short std::string would).
class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(const char* text)
        : text_(text, text + std::strlen(text) + 1)
    { }
    SecretText(SecretText&& other) noexcept = default;
    SecretText& operator=(SecretText&& other) noexcept
    {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
        }
        return *this;
    }
    ~SecretText() { wipe(); }
    const char* c_str() const { return text_.empty() ? "" : text_.data(); }

private:
    void wipe();
    std::vector<char> text_;
};

struct LoadedPfx
{
    PkeyPtr key;
    X509Ptr cert;
    // The other certificates of the file (the issuers), in the file's order; never null once
    // loaded.
    X509StackPtr chain;
    // The password that opened the file (the export protects the key with it).
    SecretText password;
};

// Decodes DER PKCS#12 bytes with the password. Returns 0 and fills `out`, or a VELKPFX_ERR_ code.
int decodePfx(std::span<const unsigned char> der, const char* password, LoadedPfx& out);

// The file re-encoded under `password` with today's algorithms: key and certificates in
// AES-256-CBC with PBKDF2 (HMAC-SHA-256), a SHA-256 MAC; the friendly name and the chain kept.
// Returns 0 and the DER, or a VELKPFX_ERR_ code.
int encodePfx(const LoadedPfx& pfx, const char* password, std::string& der);
// The export form: PEM text of the key as encrypted PKCS#8 (PBES2: AES-256-CBC, PBKDF2 with
// HMAC-SHA-256) under the file's password, then the certificate, then the chain.
int exportPem(const LoadedPfx& pfx, std::string& pem);
// A new RSA key of `bits` (2048, 3072 or 4096) and a PKCS#10 request for `subject` (one-line form,
// values in UTF-8, "\xHH" escapes allowed) signed with it in SHA-256. Returns 0, the key and the
// DER request, or a VELKPFX_ERR_ code.
int makeRequest(const char* subject, int bits, PkeyPtr& key, std::string& der);
// The one-line name read back: "/KEY=VALUE" per component. nullptr when the text is not a name.
X509_NAME* parseOneLine(const char* text);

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
