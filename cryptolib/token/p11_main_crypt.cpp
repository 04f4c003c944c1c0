// Encryption and digests: PKCS#7 EnvelopedData (DES-EDE3-CBC, the key transported with RSA PKCS#1
// v1.5) for a certificate and its opening with the card key or the PKCS#12 file's key; triple DES
// with a caller's key; the library's session key, wrapped under a certificate and unwrapped with
// the card key or the file's key; SHA-1 and SHA-256.
#include "token/p11_main_crypto.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velk {

// A fixed starting value; every generation or unwrapping replaces it.
unsigned char tDesKey[32] = {
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, //
    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, //
    0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, //
};

namespace {

    constexpr std::size_t MAX_CERT_DER = 4096;
    constexpr std::size_t MAX_WRAPPED_PART = 1024;
    constexpr std::size_t MAX_FILE_WRAPPED_PART = 4096;
    // The IV of interSymEncrypt and interSymDecrypt, which take none from the caller; the variants
    // ending in 2 pass the caller's eight bytes instead.
    const unsigned char ZERO_IV[DES_IV_SIZE] = {};

    // The session key is secret: wiped wherever a copy of it or of its wrapping is left.
    struct Wipe
    {
        // Held by reference: a Wipe is declared after the vector it names, so it is destroyed, and
        // cleanses, before the vector frees its storage, on every way out of the function.
        std::vector<unsigned char>& bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    };

    // Null when the text is not Base64, decodes to nothing or holds no X.509 DER; d2i_X509 reads
    // only the first DER object, so bytes after it are ignored. The queue is emptied either way,
    // so the caller reports its own fixed message.
    X509Ptr parseCertificate(const char* base64Cert)
    {
        std::string der;
        if (!decodeBase64(base64Cert, der, MAX_CERT_DER) || der.empty())
            return nullptr;
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        ERR_clear_error();
        return cert;
    }

    // The DER of a certificate's serial number (tag, length and content).
    std::vector<unsigned char> serialDer(X509* cert)
    {
        // Example: serial 0x1234 gives 02 02 12 34, and serial 0x80 gives 02 02 00 80, as a DER
        // INTEGER with its top bit set gets a leading zero byte.
        return derOf(X509_get0_serialNumber(cert), i2d_ASN1_INTEGER);
    }

    // DES-EDE3-CBC over the whole input in one pass; false with the step's message when OpenSSL
    // refuses one of them. The output is sized for the padding block.
    bool des3(bool encrypt, const unsigned char* key, const unsigned char* iv,
        const unsigned char* in, std::size_t length, std::vector<unsigned char>& out,
        const char** failed)
    {
        CipherCtxPtr c(EVP_CIPHER_CTX_new());
        // Room for the input plus one block: encrypting 20 bytes writes 16 in the updates and a
        // padding block of 8 in the final step, 24 in all; decrypting never writes more than its
        // input.
        out.resize(length + DES_IV_SIZE);
        int part = 0;
        int last = 0;
        // The bool becomes EVP's enc flag, 1 to encrypt and 0 to decrypt; PKCS#7 padding stays on,
        // as it is the context's default.
        if (!c || EVP_CipherInit_ex(c.get(), EVP_des_ede3_cbc(), nullptr, key, iv, encrypt) != 1) {
            *failed = encrypt ? msg::ENCRYPT_INIT : msg::DECRYPT_INIT;
            return false;
        }
        // EVP counts in int: long input goes through in pieces.
        constexpr std::size_t STEP = std::size_t { 1 } << 30;
        std::size_t done = 0;
        std::size_t written = 0;
        while (done < length) {
            // Example: an input of 3·2^30 + 5 bytes goes through in four updates, the last of 5
            // bytes; each n fits in an int.
            std::size_t n = std::min(STEP, length - done);
            if (EVP_CipherUpdate(
                    c.get(), out.data() + written, &part, in + done, static_cast<int>(n))
                != 1) {
                *failed = encrypt ? msg::ENCRYPT_UPDATE : msg::DECRYPT_UPDATE;
                return false;
            }
            done += n;
            // written can trail done: CBC holds back an incomplete block, and when decrypting also
            // the last whole block, until the final step.
            written += static_cast<std::size_t>(part);
        }
        // Encrypting, this writes the padding block; decrypting, it checks and strips the padding
        // and fails when the padding is not well formed.
        if (EVP_CipherFinal_ex(c.get(), out.data() + written, &last) != 1) {
            *failed = encrypt ? msg::ENCRYPT_FINAL : msg::DECRYPT_FINAL;
            return false;
        }
        // Example: 24 bytes of ciphertext whose last block ends in four 04 bytes give 16 bytes
        // from the updates and 4 from the final step, so out is trimmed to 20.
        out.resize(written + static_cast<std::size_t>(last));
        return true;
    }

    // Checks run in a fixed order, library loaded, then data, then the other pointers, so a call
    // missing several inputs reports the first; length 0 is refused. On success *out holds the
    // malloc'ed Base64 of the ciphertext.
    int symEncrypt(const unsigned char* key, const unsigned char* data, int length,
        const unsigned char* iv, char** out)
    {
        resetError();
        if (loadcrypto != 1) {
            setError(code::NO_SLOT, msg::NO_INIT_CRYPTO);
            return code::NO_SLOT;
        }
        if (data == nullptr || length <= 0) {
            setError(code::MISSING_INPUT, msg::NO_ENCRYPT_DATA);
            return code::MISSING_INPUT;
        }
        if (key == nullptr || iv == nullptr || out == nullptr) {
            setError(code::MISSING_INPUT, msg::INPUT_PARA);
            return code::MISSING_INPUT;
        }
        std::vector<unsigned char> cipher;
        const char* failed = nullptr;
        // The queue is emptied so the failure carries only the fixed message of the step des3
        // names.
        if (!des3(true, key, iv, data, static_cast<std::size_t>(length), cipher, &failed)) {
            ERR_clear_error();
            setError(code::SYM_ENCRYPT, failed);
            return code::SYM_ENCRYPT;
        }
        *out = base64Text(cipher.data(), cipher.size());
        if (*out == nullptr) {
            setError(code::SYM_ENCRYPT, msg::ENCRYPT_FINAL);
            return code::SYM_ENCRYPT;
        }
        return 0;
    }

    // The mirror of symEncrypt: Base64 in, DES-EDE3-CBC decryption, and the plaintext returned as
    // Base64 too, so plaintext with zero bytes survives the char* result.
    int symDecrypt(
        const unsigned char* key, const char* base64Cipher, const unsigned char* iv, char** out)
    {
        resetError();
        if (loadcrypto != 1) {
            setError(code::NO_SLOT, msg::NO_INIT_CRYPTO);
            return code::NO_SLOT;
        }
        // Text that is not Base64 carries no ciphertext either.
        std::string cipher;
        // The null test comes first because strlen needs a string; the limit strlen(base64Cipher)
        // never cuts, as Base64 always decodes to fewer bytes than its characters.
        if (base64Cipher == nullptr
            || !decodeBase64(base64Cipher, cipher, std::strlen(base64Cipher)) || cipher.empty()) {
            setError(code::MISSING_INPUT, msg::NO_DECRYPT_DATA);
            return code::MISSING_INPUT;
        }
        if (key == nullptr || iv == nullptr || out == nullptr) {
            setError(code::MISSING_INPUT, msg::INPUT_PARA);
            return code::MISSING_INPUT;
        }
        std::vector<unsigned char> plain;
        // Only the Base64 copy in *out carries the plaintext out of the function.
        Wipe wipe { plain };
        const char* failed = nullptr;
        if (!des3(false, key, iv, reinterpret_cast<const unsigned char*>(cipher.data()),
                cipher.size(), plain, &failed)) {
            ERR_clear_error();
            setError(code::SYM_DECRYPT, failed);
            return code::SYM_DECRYPT;
        }
        *out = base64Text(plain.data(), plain.size());
        if (*out == nullptr) {
            setError(code::SYM_DECRYPT, msg::DECRYPT_FINAL);
            return code::SYM_DECRYPT;
        }
        return 0;
    }

    // Splits "first@second" and decodes both parts; false when there is no "@", nothing after it
    // or a part that is not Base64 or longer than limit.
    bool splitWrapped(const char* text, std::size_t limit, std::vector<unsigned char>& encrypted,
        std::vector<unsigned char>& serial)
    {
        if (text == nullptr)
            return false;
        // The first '@' splits the text. "a@" is refused here, while "@b" passes with an empty
        // first part, which both callers then refuse through encrypted.empty().
        const char* at = std::strchr(text, '@');
        if (at == nullptr || at[1] == '\0')
            return false;
        std::string first(text, at);
        std::string a;
        std::string b;
        // The second part is decoded only when the first succeeded; the outputs are assigned
        // whatever ok is, and callers discard them when it is false.
        bool ok = decodeBase64(first.c_str(), a, limit) && decodeBase64(at + 1, b, limit);
        // The first part is the wrapped key: its text and its decoding are both cleansed, while
        // the serial in b is left as it is.
        OPENSSL_cleanse(first.data(), first.size());
        encrypted.assign(a.begin(), a.end());
        serial.assign(b.begin(), b.end());
        OPENSSL_cleanse(a.data(), a.size());
        return ok;
    }

    // Each byte keeps its upper seven bits and gets bit 0 set so that it holds an odd number of
    // ones: 0x00 becomes 0x01, 0x03 becomes 0x02, 0xFE stays 0xFE (seven ones).
    void setOddParity(unsigned char* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char b = bytes[i] & 0xFE;
            unsigned char ones = 0;
            // ones ends as the XOR of the seven upper bits, 1 when their count is odd; bit 0 is
            // then its complement.
            for (unsigned char v = b; v != 0; v >>= 1)
                ones ^= v & 1;
            bytes[i] = static_cast<unsigned char>(b | (ones ^ 1));
        }
    }

    // The plaintext of an EnvelopedData opened with a key and its certificate, read whole.
    int openEnvelope(PKCS7* p7, EVP_PKEY* key, X509* cert, char** out, int* outLength)
    {
        // PKCS7_dataDecode picks the RecipientInfo for cert, unwraps the content key with key and
        // returns a BIO chain whose reads yield the decrypted content.
        BioPtr bio(PKCS7_dataDecode(p7, key, nullptr, cert));
        if (!bio)
            return failWithQueuedError(code::NOT_PKCS7);
        std::vector<unsigned char> plain;
        unsigned char chunk[4096];
        for (;;) {
            // A read of zero or less ends the loop at end of stream and on error alike; the checks
            // below tell them apart.
            int n = BIO_read(bio.get(), chunk, sizeof(chunk));
            if (n <= 0)
                break;
            plain.insert(plain.end(), chunk, chunk + n);
        }
        OPENSSL_cleanse(chunk, sizeof(chunk));
        // A damaged last block or padding shows only here, at the end of the stream, and not
        // always in the error queue: the cipher's own status tells.
        BIO* cipher = BIO_find_type(bio.get(), BIO_TYPE_CIPHER);
        if (ERR_peek_error() != 0 || cipher == nullptr || BIO_get_cipher_status(cipher) != 1) {
            OPENSSL_cleanse(plain.data(), plain.size());
            return failWithQueuedError(code::NOT_PKCS7);
        }
        // One extra byte for a terminating zero; *outLength gives the true length, since the
        // content may hold zero bytes itself. Empty content yields a one-byte buffer holding only
        // the terminator.
        auto* text = static_cast<char*>(std::malloc(plain.size() + 1));
        if (text == nullptr) {
            OPENSSL_cleanse(plain.data(), plain.size());
            setError(code::NOT_PKCS7, msg::INPUT_PARA);
            return code::NOT_PKCS7;
        }
        if (!plain.empty())
            std::memcpy(text, plain.data(), plain.size());
        text[plain.size()] = '\0';
        OPENSSL_cleanse(plain.data(), plain.size());
        *out = text;
        *outLength = static_cast<int>(plain.size());
        return 0;
    }

    // The recipient's certificate among the card's: the last one listed whose serial, as DER,
    // begins like `serial` over its whole length.
    PKCS11_CERT_ENTRY* certBySerial(PKCS11_CERT_ENTRY* certs, unsigned int count,
        const std::vector<unsigned char>& serial, bool exact)
    {
        // The loop does not stop at a match, so the last matching entry wins. exact asks for equal
        // DER; otherwise the card certificate's serial DER must be a prefix of serial: own 02 01
        // 05 matches serial 02 01 05 FF, but not 02 01.
        PKCS11_CERT_ENTRY* match = nullptr;
        for (unsigned int i = 0; i < count; ++i) {
            if (certs[i].x509 == nullptr)
                continue;
            std::vector<unsigned char> own = serialDer(certs[i].x509);
            bool same = exact ? own == serial
                              : !own.empty() && serial.size() >= own.size()
                    && std::memcmp(own.data(), serial.data(), own.size()) == 0;
            if (same)
                match = &certs[i];
        }
        return match;
    }

} // namespace

int failWithText(int code, const char* text)
{
    ERR_clear_error();
    setError(code, text);
    return code;
}

void queueReason(int reason)
{
    ERR_load_PKCS11_strings();
    PKCS11err(0, reason);
}

// ---- EnvelopedData ---------------------------------------------------------------------------

int PKCS7Encrypt(const char* base64Cert, const unsigned char* data, int length, char** out)
{
    // Only length 0 may come with null data, and it makes an envelope of empty content; a negative
    // length, or a null certificate or out, is refused with MISSING_INPUT.
    beginOperation();
    if (base64Cert == nullptr || out == nullptr || length < 0 || (data == nullptr && length != 0)) {
        setError(code::MISSING_INPUT, msg::INPUT_PARA);
        return code::MISSING_INPUT;
    }
    X509Ptr cert = parseCertificate(base64Cert);
    if (!cert) {
        setError(code::CERT_ENCRYPT_INPUT, msg::D2I_X509);
        return code::CERT_ENCRYPT_INPUT;
    }
    // The cipher comes from the default provider; nothing has to be registered first.
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7) {
        setError(code::CERT_ENCRYPT_INPUT, msg::PKCS7_NEW_LOWER);
        return code::CERT_ENCRYPT_INPUT;
    }
    // The order matters: the cipher can be set only once the type is enveloped, and the
    // recipient's RecipientInfo is built from the certificate's issuer, serial and RSA public key.
    if (PKCS7_set_type(p7.get(), NID_pkcs7_enveloped) != 1
        || PKCS7_set_cipher(p7.get(), EVP_des_ede3_cbc()) != 1
        || PKCS7_add_recipient(p7.get(), cert.get()) == nullptr)
        return failWithQueuedError(code::CERT_ENCRYPT_INPUT);
    // PKCS7_dataInit makes a random content key and IV, wraps the key for each recipient and
    // returns a cipher BIO; the flush pushes out the final padded block before PKCS7_dataFinal
    // stores the ciphertext in p7.
    BioPtr bio(PKCS7_dataInit(p7.get(), nullptr));
    if (!bio || (length > 0 && BIO_write(bio.get(), data, length) != length)
        || BIO_flush(bio.get()) != 1 || PKCS7_dataFinal(p7.get(), bio.get()) != 1)
        return failWithQueuedError(code::CERT_ENCRYPT_INPUT);
    // The envelope is as long as the data needs: no fixed buffer cuts it.
    int size = i2d_PKCS7(p7.get(), nullptr);
    if (size <= 0)
        return failWithQueuedError(code::CERT_ENCRYPT_INPUT);
    // Two passes: the call above only measured; this vector of that size receives the second
    // call's output, which advances p but not der.data().
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    unsigned char* p = der.data();
    i2d_PKCS7(p7.get(), &p);
    *out = base64Text(der.data(), der.size());
    // *out is a new malloc'ed Base64 text; a failed encoding is reported with PKCS7_NEW_LOWER.
    if (*out == nullptr) {
        setError(code::CERT_ENCRYPT_INPUT, msg::PKCS7_NEW_LOWER);
        return code::CERT_ENCRYPT_INPUT;
    }
    return 0;
}

int PKCS7Decrypt(const char* base64Envelope, char** out, int* outLength)
{
    beginOperation();
    // File mode needs both the PKCS#12 token type and a loaded file key; it then needs no slot,
    // and the card is never consulted.
    const bool fileKey = v_TokenType == TOKEN_TYPE_PKCS12 && p12pkey != nullptr;
    if (!fileKey && (slot == nullptr || slot->token == nullptr)) {
        queueReason(PKCS11_NO_TOKEN_AVAILABLE);
        return failWithQueuedError(code::NO_CERT);
    }
    std::string der;
    // These failures set only ErrorCode, with no message, and leave *out untouched.
    if (base64Envelope == nullptr || out == nullptr || outLength == nullptr
        || !decodeBase64(base64Envelope, der, std::strlen(base64Envelope)) || der.empty()) {
        ErrorCode = code::NOT_PKCS7;
        return code::NOT_PKCS7;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // Anything but an EnvelopedData with at least one RecipientInfo is NOT_PKCS7, in file mode as
    // well.
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    STACK_OF(PKCS7_RECIP_INFO)* recipients = nullptr;
    if (p7 && PKCS7_type_is_enveloped(p7.get()) && p7->d.enveloped != nullptr)
        recipients = p7->d.enveloped->recipientinfo;
    if (recipients == nullptr || sk_PKCS7_RECIP_INFO_num(recipients) < 1) {
        ERR_clear_error();
        ErrorCode = code::NOT_PKCS7;
        return code::NOT_PKCS7;
    }
    // In file mode the file's certificate stands for the recipient, and no card certificate is
    // searched.
    if (fileKey)
        return openEnvelope(p7.get(), p12pkey, p12cert, out, outLength);

    // Only the first RecipientInfo's serial is used to find the card certificate, and its issuer
    // is not compared.
    PKCS7_RECIP_INFO* first = sk_PKCS7_RECIP_INFO_value(recipients, 0);
    std::vector<unsigned char> serial = derOf(first->issuer_and_serial->serial, i2d_ASN1_INTEGER);

    PKCS11_TOKEN_ENTRY* token = slot->token;
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(token, &certs, &count) != 0)
        return failWithQueuedError(code::CERT_LISTING);
    // An exact match: the card certificate's serial DER must equal the envelope's.
    PKCS11_CERT_ENTRY* match = certBySerial(certs, count, serial, true);
    if (match == nullptr) {
        queueReason(PKCS11_NO_CERT_AVAILABLE);
        return failWithQueuedError(code::RECIPIENT_NO_CERT);
    }
    PKCS11_KEY_ENTRY* key = PKCS11_find_by_X509Cert(token, match->x509, 1);
    if (key == nullptr)
        return failWithQueuedError(code::RECIPIENT_NO_KEY_OBJECT);
    EVP_PKEY* pkey = PKCS11_get_private_key(key);
    // A key object without a usable private key sets ErrorCode only, with the queue emptied.
    if (pkey == nullptr) {
        ERR_clear_error();
        ErrorCode = code::NO_RECIPIENT_KEY;
        return code::NO_RECIPIENT_KEY;
    }
    return openEnvelope(p7.get(), pkey, match->x509, out, outLength);
}

// ---- Triple DES with a caller's key ----------------------------------------------------------

int interSymEncrypt(const unsigned char* key, const unsigned char* data, int length, char** out)
{
    return symEncrypt(key, data, length, ZERO_IV, out);
}

int interSymDecrypt(const unsigned char* key, const char* base64Cipher, char** out)
{
    return symDecrypt(key, base64Cipher, ZERO_IV, out);
}

int interSymEncrypt2(const unsigned char* key, const unsigned char* data, int length,
    const unsigned char* iv, char** out)
{
    return symEncrypt(key, data, length, iv, out);
}

int interSymDecrypt2(
    const unsigned char* key, const char* base64Cipher, const unsigned char* iv, char** out)
{
    return symDecrypt(key, base64Cipher, iv, out);
}

// ---- Session key -----------------------------------------------------------------------------

int generate3DESkey()
{
    beginOperation();
    // All 32 bytes are cleansed first: bytes 24 to 31 end as zero, and if RAND_bytes fails the
    // previous key is already gone.
    OPENSSL_cleanse(tDesKey, sizeof(tDesKey));
    if (RAND_bytes(tDesKey, static_cast<int>(DES_KEY_SIZE)) != 1) {
        ERR_clear_error();
        setError(code::SESSION_KEY_GENERATE, msg::RAND_BYTES);
        return code::SESSION_KEY_GENERATE;
    }
    // The 24 random bytes are three DES keys of eight bytes; each byte's low bit is overwritten as
    // its parity bit.
    setOddParity(tDesKey, DES_KEY_SIZE);
    return 0;
}

int Encrypt3DesKey(const char* base64Cert, char** out)
{
    beginOperation();
    // Every failure of this function carries SESSION_KEY_WRAP with a fixed text and an emptied
    // queue.
    auto fail = [](const char* text) { return failWithText(code::SESSION_KEY_WRAP, text); };
    if (loadcrypto != 1)
        return fail(msg::NO_INIT_CRYPTO);
    if (base64Cert == nullptr || out == nullptr)
        return fail(msg::NO_BASE64_X509_ERROR);
    X509Ptr cert = parseCertificate(base64Cert);
    if (!cert)
        return fail(msg::D2I_X509);
    if (!CheckisKeyEncipherment(cert.get()))
        return fail(msg::NO_KEY_ENCIPHERMENT);
    PkeyPtr pub(X509_get_pubkey(cert.get()));
    if (!pub)
        return fail(msg::X509_GET_PUBKEY);
    // The serial goes into the result so the unwrapping side can find the matching certificate and
    // key.
    std::vector<unsigned char> serial = serialDer(cert.get());
    PkeyCtxPtr pctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
    std::size_t size = 0;
    // Only RSA keys qualify; the first EVP_PKEY_encrypt, with a null output, asks for the size,
    // the modulus length, e.g. 256 bytes for a 2048-bit key.
    if (serial.empty() || !pctx || EVP_PKEY_get_base_id(pub.get()) != EVP_PKEY_RSA
        || EVP_PKEY_encrypt_init(pctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(pctx.get(), nullptr, &size, tDesKey, DES_KEY_SIZE) != 1)
        return fail(msg::PKEY_ENCRYPT);
    // PKCS#1 v1.5 padding is random, so wrapping the same key twice gives different bytes; the
    // result is trimmed to the length written.
    std::vector<unsigned char> wrapped(size);
    if (EVP_PKEY_encrypt(pctx.get(), wrapped.data(), &size, tDesKey, DES_KEY_SIZE) != 1)
        return fail(msg::PKEY_ENCRYPT);
    wrapped.resize(size);
    char* a = base64Text(wrapped.data(), wrapped.size());
    char* b = base64Text(serial.data(), serial.size());
    // Example: 256 wrapped bytes become 344 Base64 characters, then "@", then the serial's Base64,
    // "AgISNA==" for serial DER 02 02 12 34.
    std::string text = std::string(a != nullptr ? a : "") + "@" + (b != nullptr ? b : "");
    std::free(a);
    std::free(b);
    *out = strdup(text.c_str());
    return *out != nullptr ? 0 : fail(msg::PKEY_ENCRYPT);
}

int Decrypt3DesKey(const char* wrappedKey)
{
    beginOperation();
    auto fail = [](const char* text) { return failWithText(code::SESSION_KEY_UNWRAP, text); };
    if (loadcrypto != 1)
        return fail(msg::NO_INIT_CRYPTO);
    // The format check comes before the slot check, so text without "@" or with nothing after it
    // fails as NO_INPUT_DATA even with no card.
    if (wrappedKey == nullptr || std::strchr(wrappedKey, '@') == nullptr
        || std::strchr(wrappedKey, '@')[1] == '\0')
        return fail(msg::NO_INPUT_DATA);
    if (slot == nullptr || slot->token == nullptr)
        return fail(msg::NO_SLOT_ERROR_LOWER);
    std::vector<unsigned char> encrypted;
    std::vector<unsigned char> serial;
    if (!splitWrapped(wrappedKey, MAX_WRAPPED_PART, encrypted, serial) || encrypted.empty())
        return fail(msg::NO_INPUT_DATA);
    PKCS11_TOKEN_ENTRY* token = slot->token;
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(token, &certs, &count) != 0)
        return fail(msg::NUMERATE_CERTS);
    // Prefix matching: the card certificate's serial DER need only begin the decoded serial, and
    // of several matches the last listed is taken.
    PKCS11_CERT_ENTRY* match = certBySerial(certs, count, serial, false);
    if (match == nullptr) {
        queueReason(PKCS11_NO_CERT_AVAILABLE);
        return failWithQueuedError(code::SESSION_KEY_UNWRAP);
    }
    PKCS11_KEY_ENTRY* key = PKCS11_find_by_X509Cert(token, match->x509, 1);
    if (key == nullptr || PKCS11_get_private_key(key) == nullptr)
        return fail(msg::NO_PRIVATE_KEY_ERROR);
    std::vector<unsigned char> plain(encrypted.size());
    Wipe wipe { plain };
    // The card removes the PKCS#1 v1.5 padding; n is the length of the recovered key, 24 for a key
    // wrapped by Encrypt3DesKey.
    int n = PKCS11_private_decrypt(
        static_cast<int>(encrypted.size()), encrypted.data(), plain.data(), key, RSA_PKCS1_PADDING);
    if (n <= 0)
        return failWithQueuedError(code::SESSION_KEY_UNWRAP);
    // Fewer bytes than a key would leave part of the session key undefined.
    if (static_cast<std::size_t>(n) < DES_KEY_SIZE)
        return fail(msg::NO_INPUT_DATA);
    // Only the first 24 bytes replace the session key; any further bytes are dropped and tDesKey's
    // bytes 24 to 31 stay as they were.
    std::memcpy(tDesKey, plain.data(), DES_KEY_SIZE);
    return 0;
}

int pkcs12Decrypt3DesKey(const char* wrappedKey)
{
    beginOperation();
    std::vector<unsigned char> encrypted;
    std::vector<unsigned char> serial;
    // The format is checked first, then the file's certificate, its serial and last its key, each
    // missing piece with its own code; unlike the card path, no load state or slot is checked.
    if (!splitWrapped(wrappedKey, MAX_FILE_WRAPPED_PART, encrypted, serial) || encrypted.empty()) {
        ErrorCode = code::PKCS12_UNWRAP_FORMAT;
        return code::PKCS12_UNWRAP_FORMAT;
    }
    if (p12cert == nullptr) {
        ErrorCode = code::PKCS12_NO_CERT;
        return code::PKCS12_NO_CERT;
    }
    // Here the serial DER must equal the decoded serial exactly, where the card path accepts a
    // prefix.
    if (serialDer(p12cert) != serial) {
        ErrorCode = code::PKCS12_SERIAL_MISMATCH;
        return code::PKCS12_SERIAL_MISMATCH;
    }
    if (p12pkey == nullptr) {
        ErrorCode = code::PKCS12_NO_KEY;
        return code::PKCS12_NO_KEY;
    }
    PkeyCtxPtr pctx(EVP_PKEY_CTX_new(p12pkey, nullptr));
    // EVP_PKEY_get_size is the modulus length for RSA, e.g. 256 bytes for 2048 bits, enough for
    // any PKCS#1 plaintext; size goes in as this length and comes back as the plaintext's.
    std::vector<unsigned char> plain(static_cast<std::size_t>(EVP_PKEY_get_size(p12pkey)));
    Wipe wipe { plain };
    std::size_t size = plain.size();
    if (!pctx || EVP_PKEY_decrypt_init(pctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(pctx.get(), plain.data(), &size, encrypted.data(), encrypted.size())
            != 1)
        return failWithQueuedError(code::PKCS12_UNWRAP);
    // A plaintext shorter than 24 bytes is refused and the session key stays unchanged.
    if (size < DES_KEY_SIZE) {
        ErrorCode = code::PKCS12_UNWRAP;
        return code::PKCS12_UNWRAP;
    }
    std::memcpy(tDesKey, plain.data(), DES_KEY_SIZE);
    return 0;
}

int encryptBy3Des()
{
    resetError();
    return 0;
}

int decryptBy3Des()
{
    resetError();
    return 0;
}

// ---- Digests ---------------------------------------------------------------------------------

namespace {

    // Null data is reported before the length; a length of 0 is refused, so the digest of empty
    // input cannot be asked for.
    int checkHashInput(const unsigned char* data, int length)
    {
        if (data == nullptr) {
            setError(code::MISSING_INPUT, msg::NO_HASH_DATA);
            return code::MISSING_INPUT;
        }
        if (length <= 0) {
            setError(code::MISSING_INPUT, msg::NO_HASH_DATA_SIZE);
            return code::MISSING_INPUT;
        }
        return 0;
    }

} // namespace

// The reference to a 20-byte array lets the compiler check the output's size; SHA1 fills it in one
// pass.
int SHA1Digest(const unsigned char* data, int length, unsigned char (&out)[20])
{
    beginOperation();
    if (int rc = checkHashInput(data, length); rc != 0)
        return rc;
    SHA1(data, static_cast<std::size_t>(length), out);
    return 0;
}

int SHA256Digest(const unsigned char* data, int length, unsigned char (&out)[32])
{
    beginOperation();
    if (int rc = checkHashInput(data, length); rc != 0)
        return rc;
    SHA256(data, static_cast<std::size_t>(length), out);
    return 0;
}

} // namespace velk
