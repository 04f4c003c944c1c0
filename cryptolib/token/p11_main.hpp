// Token operations of the card library: sessions on a PKCS#11 module, the PKCS#12 soft token,
// certificate selection and parsing, signing and verification. Each operation keeps its result in
// the operation-level error state (velk::ErrorCode, velk::errorMsg) and returns the same code; the
// exported layer copies that state to the API level. Only the library's own units and its tests
// include this file.
#pragma once

#include "VELKCryptolib.h"
#include "api/velk_state.hpp"
#include "pkcs11/p11_internal.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The certificate that signs or decrypts: a private-key object and a certificate object, both owned
// by the PKCS#11 layer's lists of the current token.
struct CertSelection
{
    PKCS11_KEY_ENTRY* key = nullptr;
    PKCS11_CERT_ENTRY* cert = nullptr;
};

namespace velk {

// ---- Operation-level error state -------------------------------------------------------------

void reseterrorMsg();
void setErrMsg(const char* text);
const char* getErrMsg();
std::int64_t getErrorCode();
void resetError();
void setError(std::int64_t code, const char* text);
// The start of every operation: code 0, message cleared, and OpenSSL's queue emptied so that an
// entry left by an earlier call cannot be reported as this operation's failure.
void beginOperation();
// The first queued OpenSSL error becomes the message; code becomes the operation's result.
int failWithQueuedError(int code);

// ---- Sessions --------------------------------------------------------------------------------

extern PKCS11_CTX* ctx;
extern PKCS11_SLOT_ENTRY* slots;
extern unsigned int nslots;
extern PKCS11_SLOT_ENTRY* slot;
extern unsigned char loadcrypto;

// Registers OpenSSL's algorithms and error texts once per process (loadcrypto); with `layerTexts`
// the PKCS#11 layer's error texts too.
void registerCrypto(bool layerTexts);

int interinitialize(const char* modulePath);
int interfinalize();
int interfinalize2(const char* modulePath);
int interenumerate_slots(char* list, std::size_t listSize);
int interselect_slot(const char* tokenLabel);
int interlogin(const char* pin);
int interlogout();
int interChangePIN(const char* oldPin, const char* newPin);
void setCtxNULL();
// The PIN change with its own messages ("no oldpin!!", "pin error!!", ...); 36916 for every
// failure.
int change_pin(const char* oldPin, const char* newPin);
// Initialises the user PIN from hex digits: 0x00 0xC7 and up to 8 bytes from the text.
int Init_PIN(const char* hexPin);
// 8 random bytes from the token as 16 upper-case hex digits (a new malloc'ed text).
int GenRandomNumber(char** randomHex, int* length);
// The layer's card type number for the current slot; 0 with "no slot!!" when there is none.
int GetCardType();
// count pairs of hex digits (digits and upper-case letters) into count bytes.
void ACSII2BYTE(const char* text, unsigned char* out, std::size_t count);

// The card type a module path stands for: 2 VELK, 1 HiCOS, 4 eToken, 3 any other.
int cardTypeFromPath(const char* path);

// The selection the card-status calls create; VELK_SelectCert fills it.
CertSelection* newSelection();
void clearSelection();

// ---- PKCS#12 soft token ----------------------------------------------------------------------

extern X509* p12cert;
extern EVP_PKEY* p12pkey;

int loadPKCS12(const char* path, const char* password);
int getpkcs12Cert(char** out);
int reSetPkcs12();

// ---- Certificate selection and parsing -------------------------------------------------------

// The texts of one parsed certificate; each stays empty when the parse did not get that far.
struct ParsedCert
{
    std::string base64; // from the object parser only
    int version = 0;
    std::string subject;
    std::string issuer;
    std::string serial;
    std::string notBefore;
    std::string notAfter;
    std::string publicKey;
    std::string commonName;
};

// Fills `selection` (both references none on failure) and `count` (certificates on the token).
int interSelectCert(int usage, unsigned int* count, CertSelection* selection);
// The certificate of that usage with a private key on the token and the latest notBefore (the first
// listed of equal ones); `anyOfUsage` tells whether any certificate passed the usage test at all.
PKCS11_CERT_ENTRY* newestWithKey(PKCS11_TOKEN_ENTRY* token, PKCS11_CERT_ENTRY* certs,
    unsigned int count, int usage, bool* anyOfUsage);
int parserX509(PKCS11_CERT_ENTRY* cert, ParsedCert& out, CHT_DSA_st* area);
int parserX59(const char* base64Cert, ParsedCert& out, CHT_DSA_st* area);
std::string X509_NAME_oneline1(const X509_NAME* name, std::size_t size);
// Walks a subjectDirectoryAttributes value into the three entries; false when a text does not
// fit its entry (the entries then hold what came before it).
bool parseExtSDA(const unsigned char* bytes, std::size_t length, CHT_DSA_st* area);
std::string DERObjectIdentifier(const unsigned char* bytes, std::size_t length);
std::int64_t getTimeFromASN1(const ASN1_TIME* time);
// A time value as the 14 digits YYYYMMDDhhmmss of its date in UTC+8, on any host zone.
std::string dateTextUtc8(std::int64_t value);
bool CheckisSign(X509* cert);
bool CheckisKeyEncipherment(X509* cert);
int CertFinger(const char* base64Cert, std::string& out);
// Empties the three subjectDirectoryAttributes entries (cht_dsa) before a parse fills them.
void clearCertAttributes();

// A certificate chosen for signing, parsed, with its fingerprint. `parsed` tells whether `cert`
// holds its texts: they are kept even when only the fingerprint failed.
struct SelectedCert
{
    ParsedCert cert;
    std::string finger;
    bool parsed = false;
};
// The certificate of the opened PKCS#12 file.
int selectPkcs12Cert(SelectedCert& out);
// The card's certificate for `usage`: fills the selection (made when there is none) and CertCount.
int selectCardCert(int usage, SelectedCert& out);
int GetVELKPKICardNo(
    char* cardNumber, std::size_t numberSize, char* cardType, std::size_t typeSize);
// The token's serial number (16 bytes of the token information) into out[20]; "" on failure.
int GetCHTGPKICardNo(char (&out)[20]);

// The last certificate whose id begins with the byte `kind` (1 to 4), as Base64.
int getCert(int kind, char** out);
// Appends the serial (upper-case hex) and "@" of every certificate on the token to the text in
// text[size].
int getCardCertSerial(char* text, std::size_t size);

// ---- Signing and verification ----------------------------------------------------------------

int interPKCS7Sign2(CertSelection* selection, const unsigned char* data, int length, char** out);
int pkcs12PKCS7Sign(
    const unsigned char* data, int detached, int length, char** out, char** signerCert);
int pkcs1Sign(CertSelection* selection, const unsigned char* data, int length, char** out);
int pkcs12pkcs1Sign(const unsigned char* data, int length, char** out);
int pkcs1Signhash(CertSelection* selection, const unsigned char* digest, int length, char** out);
int pkcs12pkcs1Signhash(const unsigned char* digest, int length, char** out);
// Chooses the signature certificate itself (as the selection does) and signs; content left out
// when detached is non-zero; also gives the signer's certificate.
int interPKCS7Sign(int unused1, int unused2, const unsigned char* data, int detached, int length,
    char** out, char** signerCert);
// 1 with the SHA-1 DigestInfo of a 20-byte digest signed with key into sig (EVP_PKEY_get_size
// bytes) and *siglen set, else 0.
int PKCS12_sign_sha1hashed(
    const unsigned char* digest, unsigned char* sig, unsigned int* siglen, EVP_PKEY* key);
int interPKCS7Verify(const char* base64SignedData, const char* base64Cert, int detached,
    const unsigned char* detachedData, int detachedLength, unsigned char** content,
    int* contentLength, char** signerCert);

// ---- Helpers ---------------------------------------------------------------------------------

// Base64 of bytes as a new malloc'ed text (null when out of memory).
char* base64Text(const unsigned char* data, std::size_t length);
// Decodes Base64 text; false for invalid text or a result longer than `limit` bytes.
bool decodeBase64(const char* text, std::string& out, std::size_t limit);
// Upper-case hex of bytes.
std::string ByteToStr(const unsigned char* bytes, std::size_t count);

} // namespace velk
