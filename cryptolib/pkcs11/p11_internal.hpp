// Internal side of the PKCS#11 client layer: the state records behind the exported ones, the
// helpers shared between units and the error-reporting entry point. Only units of the layer and its
// unit tests include this file.
#pragma once

#include "VELKCryptolib.h"
#include "api/velk_state.hpp"
#include "owners.hpp"

#include <p11-kit/pkcs11.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// The layer's library number in OpenSSL's error queue (the first one free for applications).
inline constexpr int ERR_LIB_PKCS11 = 128;

// Function codes of the error entries.
enum : int {
    PKCS11_F_PKCS11_CTX_LOAD = 1,
    PKCS11_F_PKCS11_ENUM_SLOTS = 2,
    PKCS11_F_PKCS11_CHECK_TOKEN = 3,
    PKCS11_F_PKCS11_OPEN_SESSION = 4,
    PKCS11_F_PKCS11_LOGIN = 5,
    PKCS11_F_PKCS11_ENUM_KEYS = 6,
    PKCS11_F_PKCS11_GET_KEY = 7,
    PKCS11_F_PKCS11_RSA_DECRYPT = 8,
    PKCS11_F_PKCS11_RSA_ENCRYPT = 9,
    PKCS11_F_PKCS11_RSA_SIGN = 10,
    PKCS11_F_PKCS11_RSA_VERIFY = 11,
    PKCS11_F_PKCS11_ENUM_CERTS = 12,
    PKCS11_F_PKCS11_INIT_TOKEN = 13,
    PKCS11_F_PKCS11_INIT_PIN = 14,
    PKCS11_F_PKCS11_LOGOUT = 15,
    PKCS11_F_PKCS11_STORE_PRIVATE_KEY = 16,
    PKCS11_F_PKCS11_GENERATE_KEY = 17,
    PKCS11_F_PKCS11_STORE_PUBLIC_KEY = 18,
    PKCS11_F_PKCS11_STORE_CERTIFICATE = 19,
    PKCS11_F_PKCS11_SEED_RANDOM = 20,
    PKCS11_F_PKCS11_GENERATE_RANDOM = 21,
    PKCS11_F_PKCS11_CHANGE_PIN = 22,
    PKCS11_F_PKCS11_GETATTR = 40,
    PKCS11_F_PKCS11_FIND_TOKEN = 50,
    PKCS11_F_PKCS11_TOKEN_CODE = 51,
    PKCS11_F_PKCS11_DELETE_OBJECT = 54,
};

// The layer's own reasons; module failures use the module's CK_RV as the reason.
enum : int {
    PKCS11_LOAD_MODULE_ERROR = 1025,
    PKCS11_MODULE_LOADED_ERROR = 1026,
    PKCS11_SYMBOL_NOT_FOUND_ERROR = 1027,
    PKCS11_NOT_SUPPORTED = 1028,
    PKCS11_NO_SESSION = 1029,
    PKCS11_KEYGEN_FAILED = 1030,
    PKCS11_NO_TOKEN_AVAILABLE = 1031,
    PKCS11_X509_REQ_NEW_ERROR = 1032,
    PKCS11_NO_CERT_AVAILABLE = 1033,
    PKCS11_NO_TOKEN_AVAILABLE2 = 1034,
    PKCS11_NO_ENUM_SLOTS = 1035,
    PKCS11_NO_INIT_LIBRARY = 1036,
    PKCS11_X509_CERT_INVALID = 1037,
};

inline constexpr uint32_t PKCS11_MODULE_MAGIC = 0xD00BED00;

// RSA_FLAG_SIGN_VER of the older RSA interface: marks an RSA object whose sign and verify entries
// of its method are to be used. OpenSSL 3 no longer defines it, so the layer keeps its own copy.
inline constexpr int PKCS11_RSA_FLAG_SIGN_VER = 0x40;

// Largest certificate value read from a token; a longer one is listed without a parsed certificate.
inline constexpr size_t PKCS11_MAX_CERT_VALUE = 4096;
inline constexpr size_t PKCS11_MAX_ID = 256;
inline constexpr size_t PKCS11_ID_COPY = 255;
inline constexpr size_t PKCS11_LABEL_BUFFER = 256;
inline constexpr size_t PKCS11_MAX_BN = 4196;

struct PKCS11_MODULE
{
    uint32_t magic;
    void* library;
};

struct PKCS11_CTX_STATE
{
    void* module;
    CK_FUNCTION_LIST* method;
    char* init_args;
    // Set once this context's C_Initialize succeeded: only then does unloading call C_Finalize. A
    // module that answered CKR_CRYPTOKI_ALREADY_INITIALIZED belongs to another user of the process.
    bool initialized;
};

struct PKCS11_SLOT_STATE
{
    PKCS11_CTX* parent;
    unsigned char haveSession;
    unsigned char loggedIn;
    CK_SLOT_ID id;
    CK_SESSION_HANDLE session;
};

struct PKCS11_TOKEN_STATE
{
    PKCS11_SLOT_ENTRY* parent;
    int nkeys;
    int nprkeys;
    PKCS11_KEY_ENTRY* keys;
    int ncerts;
    PKCS11_CERT_ENTRY* certs;
};

struct PKCS11_CERT_STATE
{
    PKCS11_TOKEN_ENTRY* parent;
    CK_OBJECT_HANDLE object;
    unsigned char id[PKCS11_ID_COPY];
    size_t id_len;
};

struct PKCS11_KEY_OPS
{
    int type;
    int (*get_public)(PKCS11_KEY_ENTRY*, EVP_PKEY*);
    int (*get_private)(PKCS11_KEY_ENTRY*, EVP_PKEY*);
};

// Allocated on its own, so its address stays while the token's key array moves as it grows; the
// RSA object of a card key refers to it, and finds the key's current entry through `entry`.
struct PKCS11_KEY_STATE
{
    PKCS11_TOKEN_ENTRY* parent;
    CK_OBJECT_HANDLE object;
    unsigned char id[PKCS11_ID_COPY];
    size_t id_len;
    PKCS11_KEY_OPS* ops;
    PKCS11_KEY_ENTRY* entry;
};

// Owners of the OpenSSL objects the layer makes for itself (numbers are wiped on release).
using velk::BnPtr;
using velk::PkeyPtr;

// Shortcuts from an exported record to its internal part and upwards.
inline PKCS11_CTX_STATE* PRIVCTX(PKCS11_CTX* ctx)
{
    return ctx->_private;
}
inline PKCS11_SLOT_STATE* PRIVSLOT(PKCS11_SLOT_ENTRY* slot)
{
    return slot->_private;
}
inline PKCS11_TOKEN_STATE* PRIVTOKEN(PKCS11_TOKEN_ENTRY* token)
{
    return token->_private;
}
inline PKCS11_CERT_STATE* PRIVCERT(PKCS11_CERT_ENTRY* cert)
{
    return cert->_private;
}
inline PKCS11_KEY_STATE* PRIVKEY(PKCS11_KEY_ENTRY* key)
{
    return key->_private;
}
inline PKCS11_SLOT_ENTRY* TOKEN2SLOT(PKCS11_TOKEN_ENTRY* token)
{
    return PRIVTOKEN(token)->parent;
}
inline PKCS11_CTX* SLOT2CTX(PKCS11_SLOT_ENTRY* slot)
{
    return PRIVSLOT(slot)->parent;
}
inline PKCS11_CTX* TOKEN2CTX(PKCS11_TOKEN_ENTRY* token)
{
    return SLOT2CTX(TOKEN2SLOT(token));
}
inline PKCS11_TOKEN_ENTRY* KEY2TOKEN(PKCS11_KEY_ENTRY* key)
{
    return PRIVKEY(key)->parent;
}
inline PKCS11_TOKEN_ENTRY* CERT2TOKEN(PKCS11_CERT_ENTRY* cert)
{
    return PRIVCERT(cert)->parent;
}
inline CK_FUNCTION_LIST* CRYPTOKI(PKCS11_CTX* ctx)
{
    return PRIVCTX(ctx)->method;
}

// Process-wide state of the layer.
extern PKCS11_MODULE* handle;
extern CK_OBJECT_CLASS cert_search_class;
extern CK_OBJECT_CLASS key_search_class;
extern CK_ATTRIBUTE cert_search_attrs[1];
extern CK_ATTRIBUTE cert_search_attrs_CHT[2];
extern CK_ATTRIBUTE key_search_attrs[1];
extern CK_ATTRIBUTE key_search_attrs_CHT[2];
extern PKCS11_KEY_OPS pkcs11_rsa_ops;

// The card-type number of the library's token code (set by the card-status walk); key-value reads
// and key-pair generation follow it.
using velk::v_CardType;

// Adds one entry to OpenSSL's error queue: library "PKCS11 library", the function's name as the
// function field and `reason` (a CK_RV or one of the layer's reasons) as the reason.
void pkcs11_error(int function, unsigned long reason, const char* file, int line);
#define PKCS11err(f, r) pkcs11_error((f), (r), OPENSSL_FILE, OPENSSL_LINE)

// Calls one module function. Modules built on OpenSSL share the process's error queue and may leave
// entries of their own in it (SoftHSM2 does while it initialises); those are dropped again, so the
// first queued entry after a failure is always the layer's report of the module's CK_RV.
template <class Function, class... Args> CK_RV pkcs11_call(Function function, Args... args)
{
    ERR_set_mark();
    CK_RV rv = function(args...);
    ERR_pop_to_mark();
    return rv;
}

// Module loading.
PKCS11_MODULE* C_LoadModule(const char* path, CK_FUNCTION_LIST** functions);
CK_RV C_UnloadModule(PKCS11_MODULE* module);

// Memory helpers.
void* pkcs11_malloc(size_t size);
char* pkcs11_strdup(const char* field, size_t size);
void* memdup(const void* data, size_t size);
int test(int value);

// Slots and tokens.
int pkcs11_check_token(PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slot);
void pkcs11_destroy_token(PKCS11_TOKEN_ENTRY* token);
void pkcs11_release_slot(PKCS11_CTX* ctx, PKCS11_SLOT_ENTRY* slot);
// Opens the slot's session unless it is open; 0 when one is open afterwards, -1 otherwise.
int pkcs11_ensure_session(PKCS11_SLOT_ENTRY* slot);

// Attributes.
int pkcs11_getattr_int(PKCS11_CTX* ctx, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
    CK_ATTRIBUTE_TYPE type, void* value, size_t* size);
int pkcs11_getattr_var(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
    void* value, size_t* size);
int pkcs11_getattr(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
    void* value, size_t size);
int pkcs11_getattr_s(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
    void* value, size_t size);
int pkcs11_getattr_bn(
    PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, BIGNUM** number);
void pkcs11_addattr(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, const void* data, size_t size);
void pkcs11_addattr_int(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, CK_ULONG value);
void pkcs11_addattr_bool(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, int value);
void pkcs11_addattr_s(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, const char* text);
void pkcs11_addattr_bn(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, const BIGNUM* number);
void pkcs11_addattr_obj(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type,
    int (*encode)(void*, unsigned char**), void* object);
void pkcs11_zap_attrs(CK_ATTRIBUTE* attrs, unsigned int count);

// Object lists.
void pkcs11_destroy_certs(PKCS11_TOKEN_ENTRY* token);
void pkcs11_destroy_keys(PKCS11_TOKEN_ENTRY* token);
int pkcs11_store_private_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk, const char* label,
    const unsigned char* id, size_t id_len, PKCS11_KEY_ENTRY** ret_key);
int pkcs11_store_public_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk, const char* label,
    const unsigned char* id, size_t id_len, PKCS11_KEY_ENTRY** ret_key);

// RSA keys over card keys (the one unit that uses OpenSSL's RSA object).
int pkcs11_get_rsa_private(PKCS11_KEY_ENTRY* key, EVP_PKEY* pk);
int pkcs11_get_rsa_public(PKCS11_KEY_ENTRY* key, EVP_PKEY* pk);
// The RSA modulus of a key (a card key's or any RSA key's), as a new BIGNUM or null.
BIGNUM* pkcs11_rsa_modulus(const EVP_PKEY* pk);

// Runs one object search on the token's session and calls `make` for every handle found; `function`
// is the function code of error entries. 0 or -1.
int pkcs11_search_objects(PKCS11_TOKEN_ENTRY* token, CK_ATTRIBUTE* templ, CK_ULONG count,
    int function, int (*make)(PKCS11_TOKEN_ENTRY*, CK_OBJECT_HANDLE));
// Reads CKA_LABEL and CKA_ID of an object into an entry's fields; missing ones stay untouched.
void pkcs11_read_names(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, char** label,
    unsigned char** id, size_t* id_len, unsigned char* id_copy, size_t* id_copy_len);
