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


/* ---- IFX XML signature --------------------------------------------------------------------- */


/* ---- Token sessions, certificates and signatures ------------------------------------------- */


/* ---- Encryption, digests and enrolment ----------------------------------------------------- */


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
/* Finalises and closes the module loaded last; returns a CK_RV. */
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


#ifdef __cplusplus
}
#endif

#endif /* VELKCRYPTOLIB_H */
