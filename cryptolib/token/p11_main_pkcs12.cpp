// The PKCS#12 soft token: log-in opens the file with the PIN as its password and keeps its
// certificate and key; log-out forgets both.
#include "token/p11_main.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdio>
#include <memory>

namespace velk {

X509* p12cert = nullptr;
EVP_PKEY* p12pkey = nullptr;

namespace {

    // The MAC check's failure reason, which a wrong password causes.
    constexpr unsigned long MAC_VERIFY_FAILURE = 113;

    // Files written by older tools protect their bags with 3DES and RC2-40, which OpenSSL 3 keeps
    // in its legacy provider. Loading any provider by hand stops the default one from loading by
    // itself, so both are loaded, once per process; a missing legacy provider only costs the old
    // files.
    // The providers stay loaded for the life of the process.
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;

    void loadProviders()
    {
        static bool loaded = false;
        if (loaded)
            return;
        loaded = true;
        ERR_set_mark();
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_pop_to_mark();
    }

    void forget()
    {
        EVP_PKEY_free(p12pkey);
        p12pkey = nullptr;
        X509_free(p12cert);
        p12cert = nullptr;
    }

} // namespace

int loadPKCS12(const char* path, const char* password)
{
    beginOperation();
    registerCrypto(false);
    loadProviders();
    if (path == nullptr) {
        setError(code::PKCS12_FILE, msg::PKCS12_FILE);
        return code::PKCS12_FILE;
    }
    if (password == nullptr) {
        setError(code::PKCS12_PWD_NULL, msg::PKCS12_PWD_NULL);
        return code::PKCS12_PWD_NULL;
    }
    FilePtr file(std::fopen(path, "rb"));
    if (!file) {
        setError(code::PKCS12_FILE, msg::PKCS12_FILE_PATH);
        return code::PKCS12_FILE;
    }
    Pkcs12Ptr p12(d2i_PKCS12_fp(file.get(), nullptr));
    file.reset();
    if (!p12) {
        ERR_clear_error();
        setError(code::PKCS12_PARSE, msg::PKCS12_PARSE);
        return code::PKCS12_PARSE;
    }
    forget();
    if (PKCS12_parse(p12.get(), password, &p12pkey, &p12cert, nullptr) == 1)
        return 0;
    forget();
    unsigned long e = ERR_peek_error();
    ERR_clear_error();
    if ((e & 0xFFF) == MAC_VERIFY_FAILURE) {
        setError(code::PKCS12_PIN, msg::PKCS12_PIN);
        return code::PKCS12_PIN;
    }
    setError(code::PKCS12_PARSE, msg::PKCS12_PARSE);
    return code::PKCS12_PARSE;
}

int getpkcs12Cert(char** out)
{
    beginOperation();
    if (p12cert == nullptr) {
        setError(code::PKCS12_NO_CERT, msg::PKCS12_NO_CERT);
        return code::PKCS12_NO_CERT;
    }
    unsigned char* der = nullptr;
    int length = i2d_X509(p12cert, &der);
    if (length <= 0) {
        setError(code::PKCS12_NO_CERT, msg::PKCS12_NO_CERT);
        return code::PKCS12_NO_CERT;
    }
    *out = base64Text(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return 0;
}

int reSetPkcs12()
{
    forget();
    ErrorCode = 0;
    reseterrorMsg();
    return 0;
}

} // namespace velk
