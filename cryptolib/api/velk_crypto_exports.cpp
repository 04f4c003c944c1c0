// The exported card API for encryption, digests and enrolment: each function sets the API code,
// runs one token operation, copies the operation's code and message to the API level and leaves
// its result in a library-owned buffer for the matching getter.
#include "api/export_guard.hpp"
#include "token/p11_main_crypto.hpp"

#include <cstdlib>
#include <cstring>

namespace {

using namespace velk;
using velk::api::guarded;
using velk::api::guardedText;
using velk::api::guardedValue;

int finish(int code)
{
    api::ErrorCode = code;
    copyErrorMsgToApi();
    return code;
}

// A new text replaces the library's result only when the operation produced one.
void replace(char*& result, char* text)
{
    if (text == nullptr)
        return;
    std::free(result);
    result = text;
}

// The wrapper of an export whose operation yields a text for `result`.
template <class Operation> int textExport(int failCode, char*& result, Operation&& operation)
{
    return guarded(failCode, [&] {
        api::ErrorCode = 0;
        char* text = nullptr;
        int rc = operation(&text);
        if (rc == 0)
            replace(result, text);
        return finish(rc);
    });
}

char* basicData = nullptr;

} // namespace

extern "C" {

// ---- Encryption and digests ------------------------------------------------------------------

int VELK_CertEncrypt(const char* base64Certificate, const unsigned char* data, int length)
{
    return textExport(code::CERT_ENCRYPT_INPUT, CertEncryptedData,
        [&](char** text) { return PKCS7Encrypt(base64Certificate, data, length, text); });
}

const char* VELK_GetCertEncryptedData(void)
{
    return guardedText([] { return CertEncryptedData; });
}

int VELK_SymEncrypt(const unsigned char* key, const unsigned char* data, int length)
{
    return textExport(code::SYM_ENCRYPT, SymEncryptedData,
        [&](char** text) { return interSymEncrypt(key, data, length, text); });
}

int VELK_SymDecrypt(const unsigned char* key, const char* base64Ciphertext)
{
    return textExport(code::SYM_DECRYPT, SymDecryptedData,
        [&](char** text) { return interSymDecrypt(key, base64Ciphertext, text); });
}

int SymEncrypt2(
    const unsigned char* key, const unsigned char* data, const unsigned char* iv, int length)
{
    return guardedValue(code::SYM_ENCRYPT, [&] {
        char* text = nullptr;
        int rc = interSymEncrypt2(key, data, length, iv, &text);
        if (rc == 0)
            replace(SymEncryptedData, text);
        return rc;
    });
}

int SymDecrypt2(const unsigned char* key, const char* base64Ciphertext, const unsigned char* iv)
{
    return guardedValue(code::SYM_DECRYPT, [&] {
        char* text = nullptr;
        int rc = interSymDecrypt2(key, base64Ciphertext, iv, &text);
        if (rc == 0)
            replace(SymDecryptedData, text);
        return rc;
    });
}

const char* VELK_GetSymEncryptedData(void)
{
    return guardedText([] { return SymEncryptedData; });
}

const char* VELK_GetSymDecryptedData(void)
{
    return guardedText([] { return SymDecryptedData; });
}

int VELK_Hash(const unsigned char* data, int length, int algorithm)
{
    return guarded(code::MISSING_INPUT, [&] {
        api::ErrorCode = 0;
        unsigned char digest[32];
        std::size_t size = 0;
        int rc = 0;
        if (algorithm == 1) {
            unsigned char sha1[20];
            rc = SHA1Digest(data, length, sha1);
            std::memcpy(digest, sha1, sizeof(sha1));
            size = sizeof(sha1);
        } else {
            rc = SHA256Digest(data, length, digest);
            size = sizeof(digest);
        }
        api::ErrorCode = rc;
        if (rc == 0)
            replace(HashedData, base64Text(digest, size));
        copyErrorMsgToApi();
        return api::ErrorCode;
    });
}

int VELK_HashFile(const char*, int)
{
    return guardedValue(0, [] { return api::ErrorCode; });
}

const char* VELK_GetHashedData(void)
{
    return guardedText([] { return HashedData; });
}

// ---- Enrolment and maintenance ---------------------------------------------------------------

int VELK_MakePKCS10(int keyPurpose, int keySize, const char* commonName)
{
    return guarded(code::CERT_REQUEST, [&] {
        api::ErrorCode = 0;
        char* request = nullptr;
        char* check = nullptr;
        int rc = mkreq(keyPurpose, keySize, 1, commonName, &request, &check);
        if (rc == 0) {
            copyCut(OutBase64CSR, request);
            copyCut(OutBase64MAC, check);
        }
        std::free(request);
        std::free(check);
        // New objects on the card: the selection's entries are gone with the old lists.
        clearSelection();
        return finish(rc);
    });
}

const char* VELK_GetBase64CSR(void)
{
    return guardedText([] { return OutBase64CSR; });
}

const char* VELK_GetBase64MAC(void)
{
    return guardedText([] { return OutBase64MAC; });
}

int VELK_ImportCert(const char* base64Certificate, const char* base64Mac)
{
    return guarded(code::CERT_IMPORT, [&] {
        api::ErrorCode = 0;
        int rc = store_certificate(base64Certificate, base64Mac);
        clearSelection();
        return finish(rc);
    });
}

void* ClearExpiedCert(void)
{
    return guardedValue(static_cast<void*>(nullptr), [] {
        interClearExpiedCert();
        clearSelection();
        return static_cast<void*>(nullptr);
    });
}

const char* GetBasicData(void)
{
    // A failure inside leaves the text of the last call.
    guardedValue(0, [] {
        replace(basicData, inter_GetBasicData());
        return 0;
    });
    return basicData != nullptr ? basicData : "";
}

} // extern "C"
