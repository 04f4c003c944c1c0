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

char base64Cert[CERT_BUFFER_SIZE];
char retSubject[TEXT_BUFFER_SIZE];
char retIssuer[TEXT_BUFFER_SIZE];
char retSerial[TEXT_BUFFER_SIZE];
char retNotbefore[TEXT_BUFFER_SIZE];
char retNotafter[TEXT_BUFFER_SIZE];
char retPublicKey[TEXT_BUFFER_SIZE];
char commonName[TEXT_BUFFER_SIZE];
char retCertFinger[TEXT_BUFFER_SIZE];
int retVersion = 0;

char VerifiedCertB64[CERT_BUFFER_SIZE];
char VerifiedCertSerial[TEXT_BUFFER_SIZE];
char VerifiedCertSubject[TEXT_BUFFER_SIZE];
char VerifiedCertIssuer[TEXT_BUFFER_SIZE];
char VerifiedCertNotBefore[TEXT_BUFFER_SIZE];
char VerifiedCertNotAfter[TEXT_BUFFER_SIZE];
char VerifiedcommonName[TEXT_BUFFER_SIZE];
char VerifiedPublicKey[TEXT_BUFFER_SIZE];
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

void copyCut(char* dst, std::size_t dstSize, const char* text)
{
    if (dstSize == 0)
        return;
    std::size_t n = text ? strnlen(text, dstSize - 1) : 0;
    if (n != 0)
        std::memcpy(dst, text, n);
    dst[n] = '\0';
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
    for (char* buffer : { retSubject, retIssuer, retSerial, retNotbefore, retNotafter, retPublicKey,
             commonName, retCertFinger, VerifiedCertSerial, VerifiedCertSubject, VerifiedCertIssuer,
             VerifiedCertNotBefore, VerifiedCertNotAfter, VerifiedcommonName, VerifiedPublicKey,
             m_PfxPath })
        std::memset(buffer, 0, TEXT_BUFFER_SIZE);
    clear(base64Cert);
    clear(VerifiedCertB64);
    clear(OutBase64CSR);
    clear(OutBase64MAC);
    clear(VELKCardSN);
    clear(VELKCardType);
    retVersion = 0;
    VerifiedVersion = 0;
    std::free(cht_dsa);
    cht_dsa = nullptr;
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

int VELK_GetErrorCode(void)
{
    return velk::api::ErrorCode;
}

const char* VELK_GetErrorMsg(void)
{
    return velk::api::ErrorMsg;
}

} // extern "C"
