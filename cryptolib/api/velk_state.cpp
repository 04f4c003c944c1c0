/*
 * Holds the library's shared state: the token mode, the module list, the buffers for the selected
 * certificate and the verified one, the heap-held results, and two error levels. Operations write
 * ErrorCode and errorMsg; the exports copy them into api::ErrorCode and api::ErrorMsg. The getters
 * return these buffers directly, so a text a caller holds stays valid only until the next call
 * writes the same buffer. resetLibraryState returns everything to its start values and frees the
 * heap results.
 */
#include "api/velk_state.hpp"

#include <VELKCryptolib.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace velk {

int v_TokenType = 2;
char v_pkcs11name[TEXT_BUFFER_SIZE];
int v_CardType = 0;
CertSelection* v_setectCert = nullptr;
unsigned int CertCount = 0;

char base64Cert[CERT_TEXT_SIZE];
char retSubject[CERT_TEXT_SIZE];
char retIssuer[CERT_TEXT_SIZE];
char retSerial[CERT_TEXT_SIZE];
char retNotbefore[TEXT_BUFFER_SIZE];
char retNotafter[TEXT_BUFFER_SIZE];
char retPublicKey[CERT_TEXT_SIZE];
char commonName[CERT_TEXT_SIZE];
char retCertFinger[TEXT_BUFFER_SIZE];
int retVersion = 0;

char VerifiedCertB64[CERT_TEXT_SIZE];
char VerifiedCertSerial[CERT_TEXT_SIZE];
char VerifiedCertSubject[CERT_TEXT_SIZE];
char VerifiedCertIssuer[CERT_TEXT_SIZE];
char VerifiedCertNotBefore[TEXT_BUFFER_SIZE];
char VerifiedCertNotAfter[TEXT_BUFFER_SIZE];
char VerifiedcommonName[CERT_TEXT_SIZE];
char VerifiedPublicKey[CERT_TEXT_SIZE];
int VerifiedVersion = 0;
char* VerifiedContent = nullptr;

CHT_DSA_st* cht_dsa = nullptr;

char* PKCS7SignedData = nullptr;
char* PKCS1SignedData = nullptr;
char* CertEncryptedData = nullptr;
char* HashedData = nullptr;
char* SymEncryptedData = nullptr;
char* SymDecryptedData = nullptr;

char OutBase64CSR[CERT_BUFFER_SIZE];
char OutBase64MAC[200];
char VELKCardSN[256];
char VELKCardType[256];
char m_PfxPath[TEXT_BUFFER_SIZE];

std::int64_t ErrorCode = 0;
char errorMsg[errorMsgLen];

namespace api {
    int ErrorCode = 0;
    char ErrorMsg[TEXT_BUFFER_SIZE];
}

// Cuts the text to fit the buffer: with dstSize 4 and "hello", strnlen stops at 3 and "hel" plus a
// NUL is written. A null text gives an empty buffer, and a zero size writes nothing.
void copyCut(char* dst, std::size_t dstSize, const char* text)
{
    if (dstSize == 0)
        return;
    std::size_t n = text ? strnlen(text, dstSize - 1) : 0;
    if (n != 0)
        std::memcpy(dst, text, n);
    dst[n] = '\0';
}

// Copies only a text that fits whole: with dstSize 4, "abc" (n 3) is copied and gives true, while
// "abcd" (n 4, equal to dstSize) empties the buffer and gives false. A null text is copied as
// empty and gives true.
bool copyWhole(char* dst, std::size_t dstSize, const char* text)
{
    if (dstSize == 0)
        return false;
    std::size_t n = text ? strnlen(text, dstSize) : 0;
    if (n == dstSize) {
        dst[0] = '\0';
        return false;
    }
    if (n != 0)
        std::memcpy(dst, text, n);
    dst[n] = '\0';
    return true;
}

void copyErrorMsgToApi()
{
    copyCut(api::ErrorMsg, errorMsg);
}

namespace {
    template <std::size_t N> void clear(char (&buffer)[N])
    {
        std::memset(buffer, 0, N);
    }

    void release(char*& text)
    {
        std::free(text);
        text = nullptr;
    }
}

void resetLibraryState()
{
    v_TokenType = 2;
    clear(v_pkcs11name);
    v_CardType = 0;
    v_setectCert = nullptr;
    CertCount = 0;
    // The initializer lists hold plain pointers, which lose the array sizes, so each list passes
    // its size explicitly and may only name buffers of that size.
    for (char* buffer : { retNotbefore, retNotafter, retCertFinger, VerifiedCertNotBefore,
             VerifiedCertNotAfter, m_PfxPath })
        std::memset(buffer, 0, TEXT_BUFFER_SIZE);
    for (char* buffer : { base64Cert, retSubject, retIssuer, retSerial, retPublicKey, commonName,
             VerifiedCertB64, VerifiedCertSerial, VerifiedCertSubject, VerifiedCertIssuer,
             VerifiedcommonName, VerifiedPublicKey })
        std::memset(buffer, 0, CERT_TEXT_SIZE);
    clear(OutBase64CSR);
    clear(OutBase64MAC);
    clear(VELKCardSN);
    clear(VELKCardType);
    retVersion = 0;
    VerifiedVersion = 0;
    // Freeing the table and setting it to null makes every attribute getter give "" until
    // VELK_SetTokenType allocates a new one.
    std::free(cht_dsa);
    cht_dsa = nullptr;
    // release sets each pointer to null, so a later free of the same result does nothing.
    for (char** text : { &VerifiedContent, &PKCS7SignedData, &PKCS1SignedData, &CertEncryptedData,
             &HashedData, &SymEncryptedData, &SymDecryptedData })
        release(*text);
    ErrorCode = 0;
    clear(errorMsg);
    api::ErrorCode = 0;
    clear(api::ErrorMsg);
}

} // namespace velk

extern "C" {

// Gives the API-level code that the exports set, not the operation-level ErrorCode.
int VELK_GetErrorCode(void)
{
    return velk::api::ErrorCode;
}

const char* VELK_GetErrorMsg(void)
{
    return velk::api::ErrorMsg;
}

} // extern "C"
