/*
 * VELKCryptolib: the card library's exported interface.
 *
 * A flat C interface with process-wide state and no handles: one caller, one thread. Texts are
 * zero-terminated; results that the library returns stay owned by the library until the same
 * operation runs again, so callers copy them at once.
 */
#ifndef VELKCRYPTOLIB_H
#define VELKCRYPTOLIB_H

#include <stddef.h>

#if defined(VELKCRYPTOLIB_BUILD)
#define VELK_EXPORT __attribute__((visibility("default")))
#else
#define VELK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library state, error codes and Base64 ------------------------------------------------- */

/* The result code of the last exported function that set it (0 = success). */
VELK_EXPORT int VELK_GetErrorCode(void);

/* The message that goes with VELK_GetErrorCode; "" when there is none. */
VELK_EXPORT const char* VELK_GetErrorMsg(void);

/* Base64 (RFC 4648 alphabet, "=" padding). Both return 0, 16 when the destination is too small
 * (*dlen then holds the size needed) or 18 for invalid input. A null destination asks for the
 * size only. An empty source (length 0) returns 0 and leaves the destination and *dlen as they
 * were; callers that may pass no bytes start from a cleared buffer.
 * base64_encode writes no line breaks and a terminating NUL; *dlen becomes the text length.
 * base64_decode skips CR LF and LF, writes no terminator; *dlen becomes the byte count. */
VELK_EXPORT int base64_encode(unsigned char* dst, size_t* dlen, const unsigned char* src,
    size_t slen);
VELK_EXPORT int base64_decode(unsigned char* dst, size_t* dlen, const unsigned char* src,
    size_t slen);


/* ---- IFX XML signature --------------------------------------------------------------------- */

/* libxml2's document record; callers of the step functions include <libxml/tree.h>. */
struct _xmlDoc;

/* Digest choice of the XML signature: non-zero = SHA-256 (initial), 0 = SHA-1. */
VELK_EXPORT extern int hash_type;

/* Phase one: adds an unsigned ds:Signature with one reference per Id of idList (comma-separated)
 * as the last child of the IFX element. 0, or -11 (not well-formed) ... -17. The document is then
 * read with retIFXSign1XML and the Base64 digest to sign with retSignatureInfoHash. A signature Id
 * that XML cannot carry gives -12; an Id list without Ids, or an Id of the IFX element or of an
 * element around it, gives -14. */
VELK_EXPORT int IFXSign1(const char* ifxXml, const char* idList, const char* signatureId);

/* Phase two: writes the Base64 signature value and the signer's texts into the prepared
 * document; 0 or -11 (also for a text that XML cannot carry). The finished document is read with
 * retIFXSign2XML. */
VELK_EXPORT int IFXSign2(const char* signedXml, const char* signatureValue,
    const char* issuerName, const char* serialNumber, const char* subjectName,
    const char* certificate);

/* The documents and digest of the last successful phases; null (or "") before the first. */
VELK_EXPORT const char* retIFXSign1XML(void);
VELK_EXPORT const char* retIFXSign2XML(void);
VELK_EXPORT const char* retSignatureInfoHash(void);

/* Steps of phase one. Documents returned are the caller's (xmlFreeDoc); out texts need room
 * for 256 bytes. Each returns 0 or -1 unless said otherwise. The two Append steps move the root
 * element of their second document into the first. */
VELK_EXPORT struct _xmlDoc* CreateSignatureDoc(const char* signatureId);
VELK_EXPORT struct _xmlDoc* CreateSignatureReferenceDoc(const char* id, const char* digest);
VELK_EXPORT int AppendSignatureReferenceNode(struct _xmlDoc* signatureDoc,
    struct _xmlDoc* referenceDoc);
VELK_EXPORT int AppendDocSignatureNode(struct _xmlDoc* ifxDoc, struct _xmlDoc* signatureDoc);
VELK_EXPORT int setSignatureNodeValue(struct _xmlDoc* doc, const char* elementName,
    const char* text);
VELK_EXPORT int CalcXMLHashbyId(struct _xmlDoc* doc, const char* id, char* out);
VELK_EXPORT int CalcSignatureInfoHash(struct _xmlDoc* doc, const char* signatureId, char* out);


/* ---- Token sessions, certificates and signatures ------------------------------------------- */

/*
 * The card API. A client calls, in this order: VELK_SetTokenType once; VELK_GetCardStatus (or
 * VELK_GetCardStatus4ReaderName) to load a module and choose its token; VELK_Login; VELK_SelectCert
 * and the certificate getters; the signing and verification calls, each followed by its getter;
 * VELK_Logout, which in PKCS#11 mode also unloads the module. Token type 1 works on a PKCS#12 file
 * opened at log-in; any other value on the PKCS#11 modules of the comma-separated module list.
 * Integer results are error codes (0 = success) that VELK_GetErrorCode and VELK_GetErrorMsg then
 * report; texts returned are library storage, valid until the same call runs again.
 */

/* Stores the mode and the module list and checks that every path of the list loads; 0 or 8001
 * ("No <path> Pkcs11 driver!" names the first path that does not). */
VELK_EXPORT int VELK_SetTokenType(int tokenType, const char* moduleList);
/* Loads the first module of the list that shows a token and chooses that token's first label;
 * 0, 2 in PKCS#12 mode (no card), or 36864 "No Token!". The API code is left as it was. */
VELK_EXPORT int VELK_GetCardStatus(void);
/* The same, choosing the token with that label in the first module that shows any token. */
VELK_EXPORT int VELK_GetCardStatus4ReaderName(const char* tokenLabel);
/* 1 HiCOS, 2 VELK, 3 other, 4 eToken: from the module path of the last card-status call. */
VELK_EXPORT int VELK_GetCardType(void);
/* PKCS#11 mode: user log-in with pin (36897 wrong PIN, 36896 locked). PKCS#12 mode: opens pfxPath
 * with pin as its password (32871 wrong password, 32870 damaged file, 32868 no such file). */
VELK_EXPORT int VELK_Login(const char* pin, const char* pfxPath);
/* Logs out and unloads the module (PKCS#11), or forgets the file's key and certificate. */
VELK_EXPORT int VELK_Logout(void);
/* Changes the user PIN of the token; does nothing in PKCS#12 mode. */
VELK_EXPORT int VELK_ChangePIN(const char* oldPin, const char* newPin);

/* usage 1 = signature, 2 = encryption: the newest certificate of that usage with a private key on
 * the token (PKCS#11), or the file's certificate (PKCS#12); fills the getters below. */
VELK_EXPORT int VELK_SelectCert(int usage);
VELK_EXPORT unsigned int VELK_GetCardCertCount(void);
VELK_EXPORT const char* VELK_GetSelectedCertB64(void);
/* Upper-case hex; "00" comes first when the first byte is 0x80 or more. */
VELK_EXPORT const char* VELK_GetSelectedCertSerial(void);
/* "/C=TW/O=.../CN=..." with the values' bytes as they stand (UTF-8 stays UTF-8). */
VELK_EXPORT const char* VELK_GetSelectedCertSubject(void);
VELK_EXPORT const char* VELK_GetSelectedCertIssuer(void);
/* YYYYMMDDhhmmss in UTC+8, whatever the host's time zone. */
VELK_EXPORT const char* VELK_GetSelectedCertNotBefore(void);
VELK_EXPORT const char* VELK_GetSelectedCertNotAfter(void);
/* Base64 of the SHA-1 digest of the certificate (28 characters). */
VELK_EXPORT const char* VELK_GetCertFinger(void);
/* The subject directory attributes of the certificate parsed last: object identifier (dotted) and
 * value of entries 1 to 3. */
VELK_EXPORT const char* VELK_GetCHTSDAField1Type(void);
VELK_EXPORT const char* VELK_GetCHTSDAField2Type(void);
VELK_EXPORT const char* VELK_GetCHTSDAField3Type(void);
VELK_EXPORT const char* VELK_GetCHTSDAField1Value(void);
VELK_EXPORT const char* VELK_GetCHTSDAField2Value(void);
VELK_EXPORT const char* VELK_GetCHTSDAField3Value(void);
/* Values of entries 1, 2 and 3; VELK_GetCardPriSec is entry 2 again. */
VELK_EXPORT const char* VELK_GetHiCertType(void);
VELK_EXPORT const char* VELK_GetHiCertTailCitizenID(void);
VELK_EXPORT const char* VELK_GetHiCertUniformOrganizationID(void);
VELK_EXPORT const char* VELK_GetCardPriSec(void);
/* Parses a Base64 certificate into the VELK_GetVerifiedCert getters and the attribute getters
 * (serial without a leading "00"); 0 or 36880. */
VELK_EXPORT int VELK_ParserCert(const char* base64Certificate);
/* The token's serial number ("" for card type 2); the API error state follows the read. */
VELK_EXPORT const char* VELK_GetGPKICardNo(void);
/* The token's serial number; the API error state is left alone. */
VELK_EXPORT const char* GetCardSerial(void);
/* Reads the token's manufacturer field and label into VELK_GetVELKCardSN and VELK_GetVELKCardType
 * (32 blank-padded characters each); 0 or 36914. */
VELK_EXPORT int VELK_GetVELKPKICardInfo(void);
VELK_EXPORT const char* VELK_GetVELKCardSN(void);
VELK_EXPORT const char* VELK_GetVELKCardType(void);

/* PKCS#7 SignedData (content attached, SHA-256, no signed attributes) with the selected key or the
 * file's key; its Base64 is read with VELK_GetPKCS7Data. */
VELK_EXPORT int VELK_SignPKCS7(const unsigned char* data, int length);
/* RSASSA-PKCS1-v1_5 over SHA-256 of data; Base64 with VELK_GetPKCS1Data. */
VELK_EXPORT int VELK_SignPKCS1(const unsigned char* data, int length);
/* RSASSA-PKCS1-v1_5 of a digest made by the caller: 20 bytes are SHA-1, other lengths SHA-256. */
VELK_EXPORT int VELK_SignHashPKCS1(const unsigned char* hash, int hashLength);
/* "" until the first signature. */
VELK_EXPORT const char* VELK_GetPKCS7Data(void);
VELK_EXPORT const char* VELK_GetPKCS1Data(void);
/* Does nothing; returns 0. */
VELK_EXPORT int VELK_SignPKCS7ByFile(void);
/* Verifies a Base64 PKCS#7 SignedData with its content attached and one signer (the signer's
 * certificate is not judged); 0, 36879 or 36900. On success the content's Base64 and the signer's
 * certificate are read with the getters below. */
VELK_EXPORT int VELK_VerifyPKCS7(const char* base64SignedData);
/* Null until the first successful verification. */
VELK_EXPORT const char* VELK_GetVerifiedContent(void);
VELK_EXPORT const char* VELK_GetVerifiedCertB64(void);
VELK_EXPORT const char* VELK_GetVerifiedCertSerial(void);
VELK_EXPORT const char* VELK_GetVerifiedCertSubject(void);
VELK_EXPORT const char* VELK_GetVerifiedCertIssuer(void);
VELK_EXPORT const char* VELK_GetVerifiedCertNotBefore(void);
VELK_EXPORT const char* VELK_GetVerifiedCertNotAfter(void);


/* ---- Encryption, digests and enrolment ----------------------------------------------------- */

/*
 * Encryption, digests and enrolment. VELK_CertEncrypt and VELK_Hash need no earlier call; the
 * symmetric functions need the crypto library set up by the first card-status call or PKCS#12
 * log-in (before that 36898 "No init crypto!!"); enrolment works on the token of the current
 * card session after VELK_Login. Result texts are library storage, null until the first success
 * and replaced by the next one.
 */

/* PKCS#7 EnvelopedData (DES-EDE3-CBC, key transport RSA PKCS#1 v1.5) of data for the Base64
 * certificate; its Base64 is read with VELK_GetCertEncryptedData. 0, 32786 (not a certificate, or
 * no RSA key) or 36900. */
VELK_EXPORT int VELK_CertEncrypt(const char* base64Certificate, const unsigned char* data,
    int length);
VELK_EXPORT const char* VELK_GetCertEncryptedData(void);
/* Triple DES (DES-EDE3-CBC, PKCS#7 padding) with the 24 key bytes and an all-zero IV; the Base64
 * of the ciphertext is read with VELK_GetSymEncryptedData. 0, 36898, 36900 (no data) or 36875. */
VELK_EXPORT int VELK_SymEncrypt(const unsigned char* key, const unsigned char* data, int length);
/* The inverse: takes the Base64 ciphertext; the Base64 of the plaintext is read with
 * VELK_GetSymDecryptedData. 0, 36898, 36900 (no or no Base64 text) or 36876 (wrong key or IV,
 * damaged data). */
VELK_EXPORT int VELK_SymDecrypt(const unsigned char* key, const char* base64Ciphertext);
/* The same with an 8-byte IV (note the order: the IV comes before the length). They return the
 * operation's code and leave VELK_GetErrorCode as it was. */
VELK_EXPORT int SymEncrypt2(const unsigned char* key, const unsigned char* data,
    const unsigned char* iv, int length);
VELK_EXPORT int SymDecrypt2(const unsigned char* key, const char* base64Ciphertext,
    const unsigned char* iv);
VELK_EXPORT const char* VELK_GetSymEncryptedData(void);
VELK_EXPORT const char* VELK_GetSymDecryptedData(void);
/* SHA-1 (algorithm 1) or SHA-256 (any other value) of data; the Base64 digest (28 or 44
 * characters) is read with VELK_GetHashedData. 0 or 36900 (no data, length 0). */
VELK_EXPORT int VELK_Hash(const unsigned char* data, int length, int algorithm);
/* Does nothing and returns the current VELK_GetErrorCode; its arguments are not used. */
VELK_EXPORT int VELK_HashFile(const char* fileName, int algorithm);
VELK_EXPORT const char* VELK_GetHashedData(void);

/* Generates an RSA key pair of keySize bits (1024 or 2048) on the card, for signing (keyPurpose 1)
 * or encryption (any other value), labelled with 36 random hex digits, and a PKCS#10 request for
 * CN=commonName (1 to 50 bytes) signed by it with SHA-256. The Base64 request and the key's
 * check value (Base64 of the last 8 bytes of its modulus, of its value on card type 2) are read
 * with VELK_GetBase64CSR and VELK_GetBase64MAC. 0, 36900, 36898 (no card session), 36912 (the
 * card refused the key or the request), 32770. Clears the certificate selection. */
VELK_EXPORT int VELK_MakePKCS10(int keyPurpose, int keySize, const char* commonName);
VELK_EXPORT const char* VELK_GetBase64CSR(void);
VELK_EXPORT const char* VELK_GetBase64MAC(void);
/* Stores the issued certificate (Base64 DER, or Base64 PKCS#7 whose end-entity certificate is
 * taken) next to its key on the card, followed by the 8 check-value bytes when base64Mac is given.
 * 0, 36898, 36900, 36899 (not a certificate), 32770 (no key on the card), 36913 (the card refused
 * it), 36946 and 36947 (the card's store answered 0x80006608 or 0x80006620). Even on success
 * VELK_GetErrorMsg tells the store's result. Clears the certificate selection. */
VELK_EXPORT int VELK_ImportCert(const char* base64Certificate, const char* base64Mac);
/* Deletes expired certificates with their keys, certificates without a key and keys without a
 * certificate from the card; returns null and leaves VELK_GetErrorCode as it was. */
VELK_EXPORT void* ClearExpiedCert(void);
/* The value of the card's data object labelled "BasicData" (at most 254 bytes); "" when there is
 * none. Library storage, replaced by the next call. */
VELK_EXPORT const char* GetBasicData(void);


/* ---- PKCS#11 client layer ------------------------------------------------------------------ */

/*
 * The PKCS#11 client layer: one Cryptoki module loaded by path, its slots, the token in each slot and
 * the certificates and keys on a token. Functions return 0 for success and -1 for failure unless
 * their line says otherwise; every failure leaves one entry in OpenSSL's error queue (library
 * "PKCS11 library") whose reason is the module's CK_RV or one of the layer's own reasons (1025 and up).
 * Records are owned by the layer: slots by their array, tokens by their slot, certificates and keys
 * by their token; fetch objects again after a login, logout, card-type query or store.
 */
#include <openssl/types.h>

typedef struct PKCS11_CTX_STATE PKCS11_CTX_STATE;
typedef struct PKCS11_SLOT_STATE PKCS11_SLOT_STATE;
typedef struct PKCS11_TOKEN_STATE PKCS11_TOKEN_STATE;
typedef struct PKCS11_CERT_STATE PKCS11_CERT_STATE;
typedef struct PKCS11_KEY_STATE PKCS11_KEY_STATE;

typedef struct PKCS11_CTX {
    char* manufacturer; /* CK_INFO.manufacturerID, trailing blanks removed */
    char* description;  /* CK_INFO.libraryDescription, trailing blanks removed */
    PKCS11_CTX_STATE* _private;
} PKCS11_CTX;

typedef struct PKCS11_TOKEN_ENTRY {
    char* label;
    char* manufacturer;
    char* model;
    char* serialnr;
    unsigned char initialized;
    unsigned char loginRequired;
    unsigned char secureLogin;
    unsigned char userPinSet;
    unsigned char readOnly;
    PKCS11_TOKEN_STATE* _private;
} PKCS11_TOKEN_ENTRY;

typedef struct PKCS11_SLOT_ENTRY {
    char* manufacturer;
    char* description;
    unsigned char removable;
    PKCS11_TOKEN_ENTRY* token; /* null when no token is present or it is not recognised */
    PKCS11_SLOT_STATE* _private;
} PKCS11_SLOT_ENTRY;

typedef struct PKCS11_CERT_ENTRY {
    char* label;
    unsigned char* id;
    size_t id_len;
    X509* x509; /* null when the value is missing, too long or not a certificate */
    PKCS11_CERT_STATE* _private;
} PKCS11_CERT_ENTRY;

typedef struct PKCS11_KEY_ENTRY {
    char* label;
    unsigned char* id;
    size_t id_len;
    unsigned char isPrivate;
    EVP_PKEY* evp_key; /* made on first request and kept with the entry */
    PKCS11_KEY_STATE* _private;
} PKCS11_KEY_ENTRY;

/* Module and context. */
VELK_EXPORT PKCS11_CTX* PKCS11_CTX_new(void);
VELK_EXPORT void PKCS11_CTX_init_args(PKCS11_CTX* ctx, const char* init_args);
VELK_EXPORT int PKCS11_CTX_load(PKCS11_CTX* ctx, const char* path);
/* Finalises the module when this context initialised it, and closes the module loaded last;
 * returns a CK_RV. */
VELK_EXPORT unsigned long PKCS11_CTX_unload(PKCS11_CTX* ctx);
VELK_EXPORT void PKCS11_CTX_free(PKCS11_CTX* ctx);
/* Registers the layer's error texts with OpenSSL, once per process. */
VELK_EXPORT void ERR_load_PKCS11_strings(void);

/* Slots, tokens, sessions and login. */
VELK_EXPORT int PKCS11_enumerate_slots(
    PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY** slots, unsigned int* count);
VELK_EXPORT void PKCS11_release_all_slots(
    PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slots, unsigned int count);
VELK_EXPORT unsigned long PKCS11_get_slotid_from_slot(PKCS11_SLOT_ENTRY* slot);
VELK_EXPORT PKCS11_SLOT_ENTRY* PKCS11_find_token(
    PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slots, unsigned int count);
VELK_EXPORT PKCS11_SLOT_ENTRY* PKCS11_find_token_by_label(
    PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slots, unsigned int count, const char* label);
VELK_EXPORT PKCS11_SLOT_ENTRY* PKCS11_find_token_by_ReaderName(
    PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slots, unsigned int count, const char* reader);
/* 0 when opened, 1 when the slot already had its session, -1 on failure. */
VELK_EXPORT int PKCS11_open_session(PKCS11_SLOT_ENTRY* slot, int rw);
/* The module's CK_SESSION_INFO.ulDeviceError, a failing CK_RV, or -1. */
VELK_EXPORT int PKCS11_CardType(PKCS11_SLOT_ENTRY* slot);
VELK_EXPORT int PKCS11_login(PKCS11_SLOT_ENTRY* slot, int so, const char* pin);
VELK_EXPORT int PKCS11_logout(PKCS11_SLOT_ENTRY* slot);
VELK_EXPORT int PKCS11_init_token(PKCS11_TOKEN_ENTRY* token, const char* pin, const char* label);
VELK_EXPORT int PKCS11_init_pin(PKCS11_TOKEN_ENTRY* token, const unsigned char* pin, size_t length);
VELK_EXPORT int PKCS11_change_pin(
    PKCS11_SLOT_ENTRY* slot, const char* old_pin, const char* new_pin);
VELK_EXPORT int PKCS11_seed_random(
    PKCS11_SLOT_ENTRY* slot, const unsigned char* seed, unsigned int length);
VELK_EXPORT int PKCS11_generate_random(
    PKCS11_SLOT_ENTRY* slot, unsigned char* buffer, unsigned int length);

/* Certificates. */
VELK_EXPORT int PKCS11_enumerate_certs(
    PKCS11_TOKEN_ENTRY* token, PKCS11_CERT_ENTRY** certs, unsigned int* count);
VELK_EXPORT PKCS11_CERT_ENTRY* PKCS11_find_certificate(PKCS11_KEY_ENTRY* key);
/* 0 when both certificates carry the same RSA modulus, else -1. */
VELK_EXPORT int PKCS11_findCert_by_X509Cert(PKCS11_TOKEN_ENTRY* token, X509* a, X509* b);
/* Both return the CK_RV of the object creation, or -1 when no session could be opened. */
VELK_EXPORT int PKCS11_store_certificate(PKCS11_TOKEN_ENTRY* token, const unsigned char* der,
    size_t length, const char* label, const unsigned char* id, size_t id_len);
VELK_EXPORT int PKCS11_store_certificate2(PKCS11_TOKEN_ENTRY* token, const unsigned char* der,
    size_t length, const char* label, const unsigned char* id, size_t id_len,
    const unsigned char* subject, size_t subject_len, const unsigned char* issuer,
    size_t issuer_len);
VELK_EXPORT int pkcs11_Del_cert(PKCS11_TOKEN_ENTRY* token, PKCS11_CERT_ENTRY* cert);
VELK_EXPORT int pkcs11_Del_key(PKCS11_TOKEN_ENTRY* token, PKCS11_KEY_ENTRY* key);

/* Keys. */
VELK_EXPORT int PKCS11_enumerate_keys(
    PKCS11_TOKEN_ENTRY* token, PKCS11_KEY_ENTRY** keys, unsigned int* count);
VELK_EXPORT PKCS11_KEY_ENTRY* PKCS11_find_key(PKCS11_CERT_ENTRY* cert);
VELK_EXPORT PKCS11_KEY_ENTRY* PKCS11_find_Privatekey(PKCS11_CERT_ENTRY* cert);
VELK_EXPORT PKCS11_KEY_ENTRY* PKCS11_find_key_by_label(
    PKCS11_TOKEN_ENTRY* token, const char* label, int is_private);
VELK_EXPORT PKCS11_KEY_ENTRY* PKCS11_find_key_by_id(
    PKCS11_TOKEN_ENTRY* token, const unsigned char* id, size_t length, int is_private);
VELK_EXPORT PKCS11_KEY_ENTRY* PKCS11_find_by_X509Cert(
    PKCS11_TOKEN_ENTRY* token, X509* cert, int is_private);
VELK_EXPORT EVP_PKEY* PKCS11_get_private_key(PKCS11_KEY_ENTRY* key);
VELK_EXPORT EVP_PKEY* PKCS11_get_public_key(PKCS11_KEY_ENTRY* key);
VELK_EXPORT int PKCS11_get_key_type(PKCS11_KEY_ENTRY* key);
/* Both return -1 when the value was read into *number, 0 when not. */
VELK_EXPORT int PKCS11_get_key_modulus(PKCS11_KEY_ENTRY* key, BIGNUM** number);
VELK_EXPORT int PKCS11_get_key_exponent(PKCS11_KEY_ENTRY* key, BIGNUM** number);
VELK_EXPORT int PKCS11_get_key_size(PKCS11_KEY_ENTRY* key);
/* 1 with a malloc'ed 4096-byte buffer (the caller frees it) and the length set, else 0. */
VELK_EXPORT int PKCS11_get_key_value(PKCS11_KEY_ENTRY* key, unsigned char** value, size_t* length);
/* Generates an RSA key pair on the token (usage 1 signing, else encryption); returns the CK_RV. */
VELK_EXPORT int PKCS11_generateRSAKey(
    PKCS11_TOKEN_ENTRY* token, unsigned int bits, const char* label, int usage);
VELK_EXPORT int PKCS11_generate_key(PKCS11_TOKEN_ENTRY* token, int algorithm, unsigned int bits,
    const char* label, const unsigned char* id, size_t id_len);
VELK_EXPORT int PKCS11_store_private_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk,
    const char* label, const unsigned char* id, size_t id_len);
VELK_EXPORT int PKCS11_store_public_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk,
    const char* label, const unsigned char* id, size_t id_len);
/* Copies the value of the first data object with that label into a 255-byte area. */
VELK_EXPORT int PKCS11_find_Data_by_label(
    PKCS11_TOKEN_ENTRY* token, const char* label, unsigned char* output);

/* Key operations on card keys. */
VELK_EXPORT RSA_METHOD* PKCS11_get_rsa_method(void);
/* OpenSSL's RSA_sign convention: 1 on success, 0 on failure; type is a digest NID. */
VELK_EXPORT int PKCS11_sign(int type, const unsigned char* m, unsigned int m_len,
    unsigned char* sigret, unsigned int* siglen, const PKCS11_KEY_ENTRY* key);
VELK_EXPORT int PKCS11_private_encrypt(int flen, const unsigned char* from, unsigned char* to,
    const PKCS11_KEY_ENTRY* key, int padding);
VELK_EXPORT int PKCS11_private_decrypt(int flen, const unsigned char* from, unsigned char* to,
    const PKCS11_KEY_ENTRY* key, int padding);
VELK_EXPORT int PKCS11_verify(void);



/* ---- Request and signed-data writers, RSA key formats -------------------------------------- */

/*
 * DER writers for certification requests, X.509 v3 certificates, PKCS#1 private keys and PKCS#7
 * SignedData, and RSA key imports. RSA keys are mbed TLS 2.28 RSA contexts and certificates are mbed
 * TLS parsed certificates: callers that build them include <mbedtls/rsa.h> and <mbedtls/x509_crt.h>.
 * Hash identifiers are mbed TLS's mbedtls_md_type_t values (MBEDTLS_MD_SHA1, MBEDTLS_MD_SHA256, ...).
 * Errors of mbed TLS (Base64, ASN.1, big numbers, RSA, X.509, PK) are returned as mbed TLS gives them
 * (negative); the writers' own results are the positive codes below. A required pointer that is
 * null gives VELK_WRITE_ERR_MEMORY from the writers and MBEDTLS_ERR_RSA_BAD_INPUT_DATA from the key
 * imports and the verification.
 */
struct mbedtls_mpi;
struct mbedtls_rsa_context;
struct mbedtls_x509_crt;

#define VELK_WRITE_ERR_MEMORY 1          /* memory exhausted, or a file could not be written */
#define VELK_WRITE_ERR_SIZE 0x300        /* an append wrote a different number of bytes than it reserved */
#define VELK_WRITE_ERR_NAME_KEY 0x320    /* a name key of three or more characters, or without '=' */
#define VELK_KEY_ERR_MISSING_FIELD 0x101 /* colon-separated key text with too few fields */
#define VELK_KEY_ERR_LENGTH 0x1A         /* outer SEQUENCE does not reach exactly to the end */
#define VELK_KEY_ERR_NOT_RSA 0x1C0       /* the key is not an rsaEncryption key */
#define VELK_KEY_ERR_NUMBER 0x121        /* a number of a PKCS#8 key could not be read */
#define VELK_VERIFY_ERR_KEY_LENGTH 0x400 /* modulus length outside 16..1024 bytes */
#define VELK_VERIFY_ERR_PADDING 0x410    /* not a PKCS#1 v1.5 signature block */
#define VELK_VERIFY_ERR_DIGEST 0x460     /* the digest in the signature differs from the data's */
#define VELK_VERIFY_ERR_DIGEST_INFO 0x470 /* unknown or malformed DigestInfo */
#define VELK_VERIFY_ERR_UNSUPPORTED 0x471 /* recognised digest that is not supported */

/* A growable run of DER bytes; starts all zero. position points at the last byte written, end at
 * the last byte of the buffer, length counts the bytes. */
typedef struct der_node {
    unsigned char* data;
    unsigned char* position;
    unsigned char* end;
    size_t length;
} der_node;

/* The pieces of a certificate or request; raw holds the finished DER. */
typedef struct x509write_parts {
    der_node raw;
    der_node tbs;
    der_node version;
    union {
        der_node serial;     /* certificates */
        der_node attributes; /* requests */
    };
    der_node tbs_signalg;
    der_node issuer;
    der_node validity;
    der_node subject;
    der_node subpubkey;
    der_node signalg;
    der_node sign;
} x509write_parts;

/* The pieces of a PKCS#7 SignedData message; output holds the finished ContentInfo. */
typedef struct pkcs7_parts {
    der_node output;
    der_node signed_data;
    der_node version;
    der_node digest_algorithms;
    der_node content_info;
    der_node certificates;
    der_node signer_infos;
    der_node issuer_serial;
    der_node digest_alg;
    der_node digest_enc_alg;
    der_node enc_digest;
    der_node signer_info;
    der_node crls;
    der_node auth_attributes;
    der_node unauth_attributes;
} pkcs7_parts;

/* The signer of pkcs7_create_signed: its certificate and the size of its RSA key. */
typedef struct pkcs7_signer {
    const unsigned char* crt_der;
    size_t crt_len;
    size_t key_bits;
} pkcs7_signer;

/* DER primitives: each appends one element to the node; 0, 1 (memory) or 0x300. */
VELK_EXPORT int asn1_eval_octet(size_t n);
VELK_EXPORT int asn1_add_len(size_t n, der_node* node);
VELK_EXPORT int asn1_add_obj(const unsigned char* value, size_t n, int tag, der_node* node);
VELK_EXPORT int asn1_add_int(int value, der_node* node);
/* tag 2 (INTEGER) or 3 (BIT STRING); 0, 1, 0x300 or mbed TLS's error for a number it cannot write. */
VELK_EXPORT int asn1_add_mpi(const struct mbedtls_mpi* number, int tag, der_node* node);
VELK_EXPORT int asn1_append_tag(der_node* node, int tag);
/* Appends tag { nodes... }; the count der_node pointers follow, nodes without data are skipped. */
VELK_EXPORT int asn1_append_nodes(der_node* node, int tag, int count, ...);
VELK_EXPORT int asn1_add_oid(der_node* node, const unsigned char* oid, size_t oid_len, int tag,
    int value_tag, const unsigned char* value, size_t value_len);
/* "year-month-day hour:minute:second"; UTCTime for 1950..2049, GeneralizedTime otherwise;
 * MBEDTLS_ERR_X509_INVALID_DATE for a text that is not such a date. */
VELK_EXPORT int asn1_add_date_utc(const char* text, der_node* node);

VELK_EXPORT int x509write_realloc_node(der_node* node, size_t n);
VELK_EXPORT void x509write_init_node(der_node* node);
VELK_EXPORT void x509write_free_node(der_node* node);
VELK_EXPORT void x509write_init_raw(x509write_parts* parts);
VELK_EXPORT void x509write_free_raw(x509write_parts* parts);

/* Name text "KEY=value;KEY=value" with the keys C, ST, L, O, OU, CN and R (e-mail address). */
VELK_EXPORT int x509write_parse_names(der_node* node, const char* text);
VELK_EXPORT int x509write_add_subject(x509write_parts* parts, const char* text);
VELK_EXPORT int x509write_add_issuer(x509write_parts* parts, const char* text);
VELK_EXPORT int x509write_copy_issuer(x509write_parts* parts, const struct mbedtls_x509_crt* crt);
VELK_EXPORT int x509write_copy_subject(x509write_parts* parts, const struct mbedtls_x509_crt* crt);
VELK_EXPORT int x509write_copy_issuer_form_subject(
    x509write_parts* parts, const struct mbedtls_x509_crt* crt);
VELK_EXPORT int x509write_copy_subject_from_issuer(
    x509write_parts* parts, const struct mbedtls_x509_crt* crt);
VELK_EXPORT int x509write_add_pubkey(x509write_parts* parts, const struct mbedtls_rsa_context* rsa);
VELK_EXPORT int x509write_add_validity(
    x509write_parts* parts, const char* not_before, const char* not_after);

/* Sign the tbs node with the key in memory: SHA-1 when its hash_id is MBEDTLS_MD_SHA1, else SHA-256. */
VELK_EXPORT int x509write_make_sign(x509write_parts* parts, struct mbedtls_rsa_context* rsa);
VELK_EXPORT int x509write_create_csr(x509write_parts* parts, struct mbedtls_rsa_context* rsa);
VELK_EXPORT int x509write_create_sign(x509write_parts* parts, struct mbedtls_rsa_context* rsa);
VELK_EXPORT int x509write_create_selfsign(x509write_parts* parts, struct mbedtls_rsa_context* rsa);
/* A request signed elsewhere: writes the tbs hash (32 bytes SHA-256 when use_sha256, else 20 bytes
 * SHA-1) to hash_out; the caller signs its DigestInfo and hands the signature to make_signByCard. */
VELK_EXPORT int x509write_create_cardcsr(
    x509write_parts* parts, int use_sha256, unsigned char* hash_out);
VELK_EXPORT int x509write_make_signByCard(
    x509write_parts* parts, const unsigned char* signature, size_t length);
VELK_EXPORT int x509write_serialize_key(const struct mbedtls_rsa_context* rsa, der_node* node);

/* format 1: DER file; 2: PEM file (header, 64-column Base64, footer); 3: Base64 text into the memory
 * at destination, which holds twice the DER length; other formats do nothing. */
VELK_EXPORT int x509write_file(const der_node* node, char* destination, int format,
    const char* header, const char* footer);
VELK_EXPORT int x509write_crtfile(const x509write_parts* parts, char* destination, int format);
VELK_EXPORT int x509write_csrfile(const x509write_parts* parts, char* destination, int format);
VELK_EXPORT int x509write_CSR(const x509write_parts* parts, char* destination, int format);
/* Key files are created readable by their owner only. */
VELK_EXPORT int x509write_keyfile(const struct mbedtls_rsa_context* rsa, char* destination, int format);

/* PKCS#7 SignedData around a signature made elsewhere over the DigestInfo of the content's digest;
 * content_len 0 leaves the content out (detached). The output is parts->output. */
VELK_EXPORT void pkcs7_init_signed(pkcs7_parts* parts);
VELK_EXPORT void pkcs7_free_signed(pkcs7_parts* parts);
VELK_EXPORT int pkcs7_create_signed_with_p1(pkcs7_parts* parts, const unsigned char* digest_oid,
    size_t oid_len, const unsigned char* content, size_t content_len, const unsigned char* crt,
    size_t crt_len, const unsigned char* signature, size_t signature_len);
VELK_EXPORT int pkcs7_create_signed(pkcs7_parts* parts, const unsigned char* digest_oid,
    size_t oid_len, const unsigned char* content, size_t content_len, const pkcs7_signer* signer,
    const unsigned char* signature);

/* RSA key imports: "N:E" and "N:E:D:P:Q:DP:DQ:QP" of Base64 fields, and the Base64 of a
 * SubjectPublicKeyInfo or a PKCS#8 PrivateKeyInfo. The key is checked; 0 or an error. A field of
 * the colon format that is not Base64 gives 18, one of more than 1024 bytes 16 (the codes of
 * base64_decode). */
VELK_EXPORT int rsa_set_velk_pubkey(struct mbedtls_rsa_context* rsa, const char* text);
VELK_EXPORT int rsa_set_velk_privkey(struct mbedtls_rsa_context* rsa, const char* text);
VELK_EXPORT int rsa_set_java_pubkey(struct mbedtls_rsa_context* rsa, const char* text);
VELK_EXPORT int rsa_set_java_privkey(struct mbedtls_rsa_context* rsa, const char* text);
/* Verifies a PKCS#1 v1.5 signature (as long as the modulus) of the data, finding the digest in the
 * signature and reporting it in hash_id as one of the VELK_HASH_ identifiers below (not mbed TLS's
 * own numbering); mode 0 uses the public key, any other the private key. */
#define VELK_HASH_NONE 0 /* raw data, no DigestInfo */
#define VELK_HASH_MD2 2
#define VELK_HASH_MD4 3
#define VELK_HASH_MD5 4
#define VELK_HASH_SHA1 5
#define VELK_HASH_SHA224 14
#define VELK_HASH_SHA256 11
#define VELK_HASH_SHA384 12
#define VELK_HASH_SHA512 13
VELK_EXPORT int velk_pkcs1_verify(struct mbedtls_rsa_context* rsa, int mode, int* hash_id,
    size_t data_len, const unsigned char* data, const unsigned char* signature);


#ifdef __cplusplus
}
#endif

#endif /* VELKCRYPTOLIB_H */
