// Token operations for encryption, digests and enrolment: PKCS#7 EnvelopedData for a certificate
// and its opening with the card key or the PKCS#12 file's key, triple DES with a caller's key, the
// library's session key and its wrapping under a certificate, SHA-1 and SHA-256, key-pair
// generation with a certificate request, certificate import and the card's clean-up. Each
// operation keeps its result in the operation-level error state like the others of p11_main.hpp.
#pragma once

#include "token/p11_main.hpp"

#include "owners.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk {

// The operation fails with `code` and the fixed `text`; OpenSSL's queue is emptied.
int failWithText(int code, const char* text);

// The DER of an OpenSSL object by its i2d function; empty when it cannot be encoded.
template <class T, class Encode> std::vector<unsigned char> derOf(T* object, Encode encode)
{
    unsigned char* der = nullptr;
    int length = object != nullptr ? encode(object, &der) : 0;
    std::vector<unsigned char> out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Queues one of the PKCS#11 layer's reasons, its text registered first, so that the failure's
// message names it even before any module was loaded.
void queueReason(int reason);

// ---- Encryption and digests ------------------------------------------------------------------

inline constexpr std::size_t DES_KEY_SIZE = 24;
inline constexpr std::size_t DES_IV_SIZE = 8;

// The library's session key: the first 24 bytes are a three-key triple-DES key. It holds a fixed
// value until generate3DESkey or an unwrapping replaces it.
extern unsigned char tDesKey[32];

// The Base64 of the EnvelopedData DER for the certificate (a new malloc'ed text in *out).
int PKCS7Encrypt(const char* base64Cert, const unsigned char* data, int length, char** out);
// The plaintext as a new malloc'ed, zero-terminated buffer and its length. Opened with the card
// key of the recipient, or with the PKCS#12 file's key while a file is open in PKCS#12 mode.
int PKCS7Decrypt(const char* base64Envelope, char** out, int* outLength);

// DES-EDE3-CBC with PKCS#7 padding; key 24 bytes, IV zero or 8 given bytes. The encryptors give
// the Base64 of the ciphertext, the decryptors take it and give the Base64 of the plaintext.
int interSymEncrypt(const unsigned char* key, const unsigned char* data, int length, char** out);
int interSymDecrypt(const unsigned char* key, const char* base64Cipher, char** out);
int interSymEncrypt2(const unsigned char* key, const unsigned char* data, int length,
    const unsigned char* iv, char** out);
int interSymDecrypt2(
    const unsigned char* key, const char* base64Cipher, const unsigned char* iv, char** out);

int generate3DESkey();
// "Base64(RSA-encrypted key)@Base64(DER serial of the certificate)" (a new malloc'ed text).
int Encrypt3DesKey(const char* base64Cert, char** out);
int Decrypt3DesKey(const char* wrappedKey);
int pkcs12Decrypt3DesKey(const char* wrappedKey);
int encryptBy3Des();
int decryptBy3Des();

int SHA1Digest(const unsigned char* data, int length, unsigned char (&out)[20]);
int SHA256Digest(const unsigned char* data, int length, unsigned char (&out)[32]);

// ---- Enrolment and maintenance ---------------------------------------------------------------

inline constexpr std::size_t MAX_COMMON_NAME_BYTES = 50;

// Generates a key pair on the card (keyPurpose 1 signing, else encryption; 1024 or 2048 bits) and
// makes a PKCS#10 request signed by it (the name: 1 to 50 bytes); the request and the key's check
// value as new malloc'ed Base64 texts. With generate 0 no key is made, and as no key carries a
// fresh label the call fails with 32770.
int mkreq(int keyPurpose, int keySize, int generate, const char* commonName, char** request,
    char** checkValue);
// Stores an issued certificate (or the end-entity certificate of a PKCS#7 chain) next to its key.
int store_certificate(const char* base64Certificate, const char* base64Mac);
// Deletes the last certificate whose id begins with the byte kind.
int DelCert(int kind);
// Deletes expired certificates with their keys, certificates without a key and keys without a
// certificate; failures only in the operation-level error state.
void interClearExpiedCert();
// The value of the data object labelled "BasicData" in a new 255-byte malloc'ed text.
char* inter_GetBasicData();

} // namespace velk
