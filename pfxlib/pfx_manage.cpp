// Managing a loaded file: re-encoding it under a new password, the export form, and new keys with
// their certificate requests.
#include "pfx_file.hpp"

#include "pfxlib/VELKLibPFX.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

namespace velkpfx {

namespace {

    // Hands the password given as `u` to the encoder; never asks on a terminal.
    int givenPassword(char* buffer, int size, int, void* u)
    {
        // u is the password pointer that exportPem passes. It is copied without a terminator
        // because the return value gives its length; a password longer than the buffer returns -1,
        // which makes the encoding fail.
        const char* password = static_cast<const char*>(u);
        const size_t length = std::strlen(password);
        if (length > static_cast<size_t>(size))
            return -1;
        std::memcpy(buffer, password, length);
        return static_cast<int>(length);
    }

    // Write is an i2d function that allocates its output when given a pointer to null; the bytes
    // are copied into der and the OpenSSL buffer is freed, and der is left untouched on failure.
    template <class T, class Write> bool i2dInto(T* object, Write write, std::string& der)
    {
        unsigned char* out = nullptr;
        int length = write(object, &out);
        if (length <= 0)
            return false;
        OpenSslBytes owned(out);
        der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
        return true;
    }

    // One component's value with its "\xHH" escapes decoded; false for a broken escape, a control
    // character or an empty value.
    bool unescape(const std::string& text, std::string& value)
    {
        value.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\\') {
                // An escape needs "\x" followed by two hex digits inside the text, so a cut-off
                // "\x4" at the end is refused.
                if (i + 3 >= text.size() || text[i + 1] != 'x')
                    return false;
                int high = OPENSSL_hexchar2int(static_cast<unsigned char>(text[i + 2]));
                int low = OPENSSL_hexchar2int(static_cast<unsigned char>(text[i + 3]));
                if (high < 0 || low < 0)
                    return false;
                // For example, "A\x2FB" yields 'A', then 0x2*16+0xF = 0x2F ('/'), then 'B', giving
                // "A/B"; the index skips the three escape characters.
                c = static_cast<unsigned char>(high * 16 + low);
                i += 3;
            }
            // The check runs after decoding, so an escaped control byte such as "\x0A" is refused
            // just like a raw one.
            if (c < 0x20 || c == 0x7f)
                return false;
            value += static_cast<char>(c);
        }
        return !value.empty();
    }

} // namespace

X509_NAME* parseOneLine(const char* text)
{
    if (!text || text[0] != '/')
        return nullptr;
    X509NamePtr name(X509_NAME_new());
    if (!name)
        throw std::bad_alloc();
    const std::string all(text);
    size_t start = 1;
    // Each pass reads one component up to the next '/' or the end of the text, so "/C=TW/CN=Al"
    // gives C=TW and then CN=Al. A trailing '/' or a "//" yields an empty component; it has no '='
    // and makes the whole name refused.
    while (start <= all.size()) {
        size_t end = all.find('/', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string component = all.substr(start, end - start);
        size_t equals = component.find('=');
        std::string value;
        if (equals == std::string::npos || equals == 0
            || !unescape(component.substr(equals + 1), value))
            return nullptr;
        const std::string key = component.substr(0, equals);
        // Flag 0 lets the key be a short name, a long name or a dotted OID.
        Asn1ObjectPtr object(OBJ_txt2obj(key.c_str(), 0));
        if (!object)
            return nullptr;
        // UTF-8 that is not well formed, or a value too long for its attribute, is refused here.
        int added = X509_NAME_add_entry_by_OBJ(name.get(), object.get(), MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()),
            -1, 0);
        if (added != 1)
            return nullptr;
        start = end + 1;
    }
    // The caller owns the returned name; on every failure above it is freed through name.
    return name.release();
}

int encodePfx(const LoadedPfx& pfx, const char* password, std::string& der)
{
    if (!pfx.key || !pfx.cert)
        return VELKPFX_ERR_NOT_LOADED;
    OSSL_LIB_CTX* libctx = LibraryContextScope::context();
    int aliasLength = 0;
    // The friendly name comes back unterminated, with a length, hence the copy; an empty name is
    // passed as null so that no name is written.
    const unsigned char* alias = X509_alias_get0(pfx.cert.get(), &aliasLength);
    const std::string friendlyName = alias
        ? std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(aliasLength))
        : std::string();
    // A cipher (not a PBE) NID gives PBES2 with PBKDF2 and HMAC-SHA-256; the MAC is added below in
    // SHA-256, since PKCS12_create's own MAC is SHA-1.
    Pkcs12Ptr p12(PKCS12_create_ex(password, friendlyName.empty() ? nullptr : friendlyName.c_str(),
        pfx.key.get(), pfx.cert.get(), pfx.chain.get(), NID_aes_256_cbc, NID_aes_256_cbc,
        PKCS12_DEFAULT_ITER, -1, 0, libctx, nullptr));
    // The mac_iter of -1 makes PKCS12_create_ex write no MAC, so PKCS12_set_mac adds the only one,
    // with a random salt (nullptr, 0) and the same iteration count; a password length of -1 means
    // strlen.
    MdPtr sha256(EVP_MD_fetch(libctx, "SHA256", nullptr));
    if (!p12 || !sha256
        || PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, sha256.get())
            != 1)
        return VELKPFX_ERR_GENERAL;
    if (!i2dInto(p12.get(), i2d_PKCS12, der))
        return VELKPFX_ERR_GENERAL;
    return VELKPFX_OK;
}

int exportPem(const LoadedPfx& pfx, std::string& pem)
{
    if (!pfx.key || !pfx.cert)
        return VELKPFX_ERR_NOT_LOADED;
    BioPtr out(BIO_new(BIO_s_mem()));
    CipherPtr aes(EVP_CIPHER_fetch(LibraryContextScope::context(), "AES-256-CBC", nullptr));
    if (!out || !aes)
        return VELKPFX_ERR_MEMORY;
    // This is the password that opened the file, or the one set by the last successful
    // ChangePfxPwd, which replaces it.
    const char* password = pfx.password.c_str();
    if (PEM_write_bio_PKCS8PrivateKey(out.get(), pfx.key.get(), aes.get(), nullptr, 0,
            givenPassword, const_cast<char*>(password))
            != 1
        || PEM_write_bio_X509(out.get(), pfx.cert.get()) != 1)
        return VELKPFX_ERR_GENERAL;
    // The chain certificates follow in the order the file held them.
    for (int i = 0; i < sk_X509_num(pfx.chain.get()); ++i)
        if (PEM_write_bio_X509(out.get(), sk_X509_value(pfx.chain.get(), i)) != 1)
            return VELKPFX_ERR_GENERAL;
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer; after the copy it is zeroed so the freed BIO
    // keeps no key text.
    long length = BIO_get_mem_data(out.get(), &data);
    pem.assign(data, static_cast<size_t>(length));
    OPENSSL_cleanse(data, static_cast<size_t>(length));
    return VELKPFX_OK;
}

int makeRequest(const char* subject, int bits, PkeyPtr& key, std::string& der)
{
    // The bit size and the subject are checked before key generation, so a bad call fails before
    // any key is made.
    if (!subject || (bits != 2048 && bits != 3072 && bits != 4096))
        return VELKPFX_ERR_PARAM;
    X509NamePtr name(parseOneLine(subject));
    if (!name)
        return VELKPFX_ERR_SUBJECT;
    OSSL_LIB_CTX* libctx = LibraryContextScope::context();
    PkeyPtr newKey(EVP_PKEY_Q_keygen(libctx, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!newKey)
        return VELKPFX_ERR_KEYGEN;
    X509ReqPtr request(X509_REQ_new_ex(libctx, nullptr));
    // X509_REQ_VERSION_1 is the only PKCS#10 version and is encoded as 0.
    if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1
        || X509_REQ_set_subject_name(request.get(), name.get()) != 1
        || X509_REQ_set_pubkey(request.get(), newKey.get()) != 1)
        return VELKPFX_ERR_MEMORY;
    MdPtr sha256(EVP_MD_fetch(libctx, "SHA256", nullptr));
    if (!sha256 || X509_REQ_sign(request.get(), newKey.get(), sha256.get()) <= 0)
        return VELKPFX_ERR_SIGN;
    if (!i2dInto(request.get(), i2d_X509_REQ, der))
        return VELKPFX_ERR_SIGN;
    // key is assigned only on success, so a failure leaves the caller's key as it was.
    key = std::move(newKey);
    return VELKPFX_OK;
}

} // namespace velkpfx
