// Fuzz target for what the writers of VELKCryptolib read from their callers: the key imports (the
// colon-separated Base64 format, SubjectPublicKeyInfo and PKCS#8 in Base64), the subject text of a
// request, the validity dates, and the certificate DER whose names a new certificate copies. The
// first byte of the input chooses the reader, the rest is its text (or DER). A key that imports
// must pass mbed TLS's own key check, so a bad key can never be reported as imported.
#include "VELKCryptolib.h"

#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <cstdlib>
#include <string>

namespace {

struct Rsa
{
    mbedtls_rsa_context context;
    Rsa() { mbedtls_rsa_init(&context, MBEDTLS_RSA_PKCS_V15, 0); }
    ~Rsa() { mbedtls_rsa_free(&context); }
};

void importKey(
    int (*import)(mbedtls_rsa_context*, const char*), const std::string& text, bool isPrivate)
{
    Rsa rsa;
    if (import(&rsa.context, text.c_str()) != 0)
        return;
    if (mbedtls_rsa_check_pubkey(&rsa.context) != 0
        || (isPrivate && mbedtls_rsa_check_privkey(&rsa.context) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Readers 0 to 3: the key imports, public and private in turn.
    static int (*const IMPORTS[])(mbedtls_rsa_context*, const char*)
        = { rsa_set_velk_pubkey, rsa_set_velk_privkey, rsa_set_java_pubkey, rsa_set_java_privkey };
    const int reader = data[0] % 7;
    if (reader < 4) {
        importKey(IMPORTS[reader], text, reader % 2 == 1);
        return 0;
    }
    switch (reader) {
    case 4: {
        der_node node {};
        x509write_parse_names(&node, text.c_str());
        x509write_free_node(&node);
        break;
    }
    case 5: {
        der_node node {};
        asn1_add_date_utc(text.c_str(), &node);
        x509write_free_node(&node);
        break;
    }
    default: {
        mbedtls_x509_crt crt;
        mbedtls_x509_crt_init(&crt);
        if (mbedtls_x509_crt_parse_der(&crt, data + 1, size - 1) == 0) {
            x509write_parts parts;
            x509write_init_raw(&parts);
            x509write_copy_issuer(&parts, &crt);
            x509write_copy_subject(&parts, &crt);
            x509write_free_raw(&parts);
        }
        mbedtls_x509_crt_free(&crt);
        break;
    }
    }
    return 0;
}
