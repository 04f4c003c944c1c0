// Keys on a token: listing ("SIGN" ones first), lookups, key values, key-pair generation and
// storing keys; and reading a data object by label.
#include "pkcs11/p11_internal.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const unsigned char SIGN_ID[4] = { 'S', 'I', 'G', 'N' };

// Appends a key entry for `object` to the token's key array; the entry is handed out through *out.
int pkcs11_init_key(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_OBJECT_CLASS type,
    PKCS11_KEY_ENTRY** out)
{
    // Returns -1 only when the key type cannot be read or memory runs out. A key that is not RSA
    // returns 0 with no entry added and *out left as it was, so callers that rely on *out must
    // start it at null.
    PKCS11_TOKEN_STATE* tstate = PRIVTOKEN(token);
    CK_KEY_TYPE keyType = 0;
    if (pkcs11_getattr(token, object, CKA_KEY_TYPE, &keyType, sizeof(keyType)) != 0)
        return -1;
    if (keyType != CKK_RSA)
        return 0; // only RSA keys get entries
    // A negative nkeys means the token has no list yet, so the first entry goes at index 0. For
    // example, after pkcs11_destroy_keys nkeys is -1 and n becomes 0.
    int n = tstate->nkeys > 0 ? tstate->nkeys : 0;
    // If the realloc fails, the old array stays in tstate->keys and nkeys is unchanged.
    auto* grown = static_cast<PKCS11_KEY_ENTRY*>(
        OPENSSL_realloc(tstate->keys, (static_cast<size_t>(n) + 1) * sizeof(PKCS11_KEY_ENTRY)));
    if (grown == nullptr)
        return -1;
    tstate->keys = grown;
    // The array may have moved: every key's state learns where its entry is now.
    for (int i = 0; i < n; ++i)
        PRIVKEY(&grown[i])->entry = &grown[i];
    PKCS11_KEY_ENTRY* key = &grown[n];
    // Zeroing the entry keeps label, id and evp_key null, so pkcs11_destroy_keys and the lookups
    // can tell absent values apart.
    memset(key, 0, sizeof(*key));
    auto* state = static_cast<PKCS11_KEY_STATE*>(pkcs11_malloc(sizeof(PKCS11_KEY_STATE)));
    // nkeys has not been raised yet, so on this failure the zeroed slot at index n is not counted
    // as a key.
    if (state == nullptr)
        return -1;
    state->parent = token;
    state->object = object;
    state->ops = &pkcs11_rsa_ops;
    state->entry = key;
    key->_private = state;
    key->isPrivate = type == CKO_PRIVATE_KEY ? 1 : 0;
    // The count grows before the names are read, so the entry stays listed even when it has no
    // CKA_LABEL or CKA_ID.
    tstate->nkeys = n + 1;
    pkcs11_read_names(
        token, object, &key->label, &key->id, &key->id_len, state->id, &state->id_len);
    if (out != nullptr)
        *out = key;
    return 0;
}

// The search callback has no class parameter, so the class of the listed keys comes through the
// global key_search_class.
int makeListedKey(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object)
{
    return pkcs11_init_key(token, object, key_search_class, nullptr);
}

int searchKeys(PKCS11_TOKEN_ENTRY* token, CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_CLASS type)
{
    // The search templates point at key_search_class, so this one assignment sets both the class
    // searched for and the class recorded by makeListedKey. It must happen before the search.
    key_search_class = type;
    return pkcs11_search_objects(token, templ, count, PKCS11_F_PKCS11_ENUM_KEYS, makeListedKey);
}

// This compares the fixed-size copies held in the key states, not the key entries' own id buffers.
bool sameId(const PKCS11_KEY_STATE* key, const unsigned char* id, size_t id_len)
{
    return key->id_len == id_len && memcmp(key->id, id, id_len) == 0;
}

// Reads an attribute of the key as a big number; -1 when read (the caller's convention), 0 when
// not.
int readKeyNumber(PKCS11_KEY_ENTRY* key, CK_ATTRIBUTE_TYPE type, BIGNUM** number)
{
    // The return is the reverse of the file's usual convention: -1 means the number was read into
    // *number, and 0 means it was not.
    if (key == nullptr || number == nullptr)
        return 0;
    PKCS11_TOKEN_ENTRY* token = KEY2TOKEN(key);
    if (pkcs11_ensure_session(TOKEN2SLOT(token)) != 0)
        return 0;
    return pkcs11_getattr_bn(token, PRIVKEY(key)->object, type, number) == 0 ? -1 : 0;
}

BIGNUM* getParam(EVP_PKEY* pk, const char* name)
{
    BIGNUM* bn = nullptr;
    // On success the BIGNUM is new and the caller owns it. A parameter the key does not carry
    // gives null.
    if (EVP_PKEY_get_bn_param(pk, name, &bn) != 1)
        return nullptr;
    return bn;
}

// Builds one CKA template from an RSA key and creates it as a token object. A private key needs 3
// + 5 flags + 5 numbers + label + id = 15 slots and a public key needs 3 + 3 + 2 + 2 = 10, so 16
// slots are always enough.
int storeKey(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk, CK_OBJECT_CLASS type, const char* label,
    const unsigned char* id, size_t id_len, PKCS11_KEY_ENTRY** ret_key)
{
    int function = type == CKO_PRIVATE_KEY ? PKCS11_F_PKCS11_STORE_PRIVATE_KEY
                                           : PKCS11_F_PKCS11_STORE_PUBLIC_KEY;
    if (pk == nullptr || EVP_PKEY_get_base_id(pk) != EVP_PKEY_RSA) {
        PKCS11err(function, PKCS11_NOT_SUPPORTED);
        return -1;
    }
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    CK_ATTRIBUTE attrs[16];
    unsigned int n = 0;
    pkcs11_addattr_int(&attrs[n++], CKA_CLASS, type);
    pkcs11_addattr_int(&attrs[n++], CKA_KEY_TYPE, CKK_RSA);
    pkcs11_addattr_bool(&attrs[n++], CKA_TOKEN, 1);
    // numbers and numberTypes run in parallel. The first two entries serve both classes, and the
    // last three are filled in only for a private key.
    const char* numbers[5]
        = { OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, nullptr, nullptr, nullptr };
    CK_ATTRIBUTE_TYPE numberTypes[5]
        = { CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2 };
    int numberCount = 2;
    if (type == CKO_PRIVATE_KEY) {
        pkcs11_addattr_bool(&attrs[n++], CKA_PRIVATE, 1);
        pkcs11_addattr_bool(&attrs[n++], CKA_SENSITIVE, 1);
        pkcs11_addattr_bool(&attrs[n++], CKA_DECRYPT, 1);
        pkcs11_addattr_bool(&attrs[n++], CKA_SIGN, 1);
        pkcs11_addattr_bool(&attrs[n++], CKA_UNWRAP, 1);
        numbers[2] = OSSL_PKEY_PARAM_RSA_D;
        numbers[3] = OSSL_PKEY_PARAM_RSA_FACTOR1;
        numbers[4] = OSSL_PKEY_PARAM_RSA_FACTOR2;
        numberCount = 5;
    } else {
        pkcs11_addattr_bool(&attrs[n++], CKA_ENCRYPT, 1);
        pkcs11_addattr_bool(&attrs[n++], CKA_VERIFY, 1);
        pkcs11_addattr_bool(&attrs[n++], CKA_WRAP, 1);
    }
    for (int i = 0; i < numberCount; ++i) {
        BnPtr bn(getParam(pk, numbers[i]));
        // If any needed number is missing, the attributes built so far go to pkcs11_zap_attrs
        // before the error is reported.
        if (!bn) {
            pkcs11_zap_attrs(attrs, n);
            PKCS11err(function, PKCS11_NOT_SUPPORTED);
            return -1;
        }
        pkcs11_addattr_bn(&attrs[n++], numberTypes[i], bn.get());
    }
    if (label != nullptr)
        pkcs11_addattr_s(&attrs[n++], CKA_LABEL, label);
    if (id != nullptr && id_len != 0)
        pkcs11_addattr(&attrs[n++], CKA_ID, id, id_len);
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    CK_RV rv = pkcs11_call(
        CRYPTOKI(SLOT2CTX(slot))->C_CreateObject, PRIVSLOT(slot)->session, attrs, n, &object);
    // The template is handed to pkcs11_zap_attrs whether or not the module accepted it.
    pkcs11_zap_attrs(attrs, n);
    if (rv != CKR_OK) {
        PKCS11err(function, rv);
        return -1;
    }
    // The new key joins the token's key list when there is one; otherwise it shows up at the next
    // listing.
    PKCS11_TOKEN_STATE* tstate = PRIVTOKEN(token);
    // nkeys of -1 means the token has not been listed. Adding an entry then would give nkeys 1,
    // and PKCS11_enumerate_keys would take that partial list as complete and skip its search.
    if (tstate->nkeys >= 0) {
        PKCS11_KEY_ENTRY* key = nullptr;
        if (pkcs11_init_key(token, object, type, &key) != 0)
            return -1;
        tstate->nprkeys = tstate->nkeys;
        if (ret_key != nullptr)
            *ret_key = key;
    }
    return 0;
}

} // namespace

// Both search templates refer to this one variable, so whatever class it holds is the class they
// search for.
CK_OBJECT_CLASS key_search_class = CKO_PRIVATE_KEY;
CK_ATTRIBUTE key_search_attrs[1] = {
    { CKA_CLASS, &key_search_class, sizeof(key_search_class) },
};
// CKA_ID must equal the four bytes of SIGN_ID exactly, with no terminator.
CK_ATTRIBUTE key_search_attrs_CHT[2] = {
    { CKA_CLASS, &key_search_class, sizeof(key_search_class) },
    { CKA_ID, const_cast<unsigned char*>(SIGN_ID), sizeof(SIGN_ID) },
};

PKCS11_KEY_OPS pkcs11_rsa_ops = { EVP_PKEY_RSA, pkcs11_get_rsa_public, pkcs11_get_rsa_private };

// The list is built lazily, once per token. nkeys below 0 means not built yet. For example, a
// token with private key A (id "SIGN") and private key B lists A, A, B with count 3, and both A
// entries share one object handle.
int PKCS11_enumerate_keys(PKCS11_TOKEN_ENTRY* token, PKCS11_KEY_ENTRY** keys, unsigned int* count)
{
    PKCS11_TOKEN_STATE* state = PRIVTOKEN(token);
    if (state->nkeys < 0) {
        // Starting at 0 makes pkcs11_init_key append to an empty list rather than treat the list
        // as absent.
        state->nkeys = 0;
        // The "SIGN" keys first, then every private key (so those stand twice in the list).
        if (searchKeys(token, key_search_attrs_CHT, 2, CKO_PRIVATE_KEY) != 0
            || searchKeys(token, key_search_attrs, 1, CKO_PRIVATE_KEY) != 0) {
            // Resetting nkeys to -1 on failure means the next call searches again from scratch.
            pkcs11_destroy_keys(token);
            return -1;
        }
    }
    state->nprkeys = state->nkeys;
    *keys = state->keys;
    *count = static_cast<unsigned int>(state->nkeys);
    return 0;
}

void pkcs11_destroy_keys(PKCS11_TOKEN_ENTRY* token)
{
    PKCS11_TOKEN_STATE* state = PRIVTOKEN(token);
    // Each entry's cached EVP_PKEY, label, id and separately allocated state are released. The -1
    // values afterwards mark the token as unlisted.
    for (int i = state->nkeys; i-- > 0;) {
        PKCS11_KEY_ENTRY* key = &state->keys[i];
        EVP_PKEY_free(key->evp_key);
        OPENSSL_free(key->label);
        free(key->id);
        OPENSSL_free(key->_private);
    }
    OPENSSL_free(state->keys);
    state->keys = nullptr;
    state->nkeys = -1;
    state->nprkeys = -1;
}

namespace {

// Listing the keys may run the token search first. The first entry whose stored id equals the
// certificate's stored id wins, so "SIGN" entries are found before the later duplicates.
PKCS11_KEY_ENTRY* findKeyById(PKCS11_CERT_ENTRY* cert, bool privateOnly)
{
    if (cert == nullptr)
        return nullptr;
    PKCS11_CERT_STATE* cstate = PRIVCERT(cert);
    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_keys(CERT2TOKEN(cert), &keys, &count) != 0)
        return nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        if (privateOnly && !keys[i].isPrivate)
            continue;
        if (sameId(PRIVKEY(&keys[i]), cstate->id, cstate->id_len))
            return &keys[i];
    }
    return nullptr;
}

} // namespace

PKCS11_KEY_ENTRY* PKCS11_find_key(PKCS11_CERT_ENTRY* cert)
{
    return findKeyById(cert, false);
}

PKCS11_KEY_ENTRY* PKCS11_find_Privatekey(PKCS11_CERT_ENTRY* cert)
{
    return findKeyById(cert, true);
}

PKCS11_KEY_ENTRY* PKCS11_find_key_by_label(
    PKCS11_TOKEN_ENTRY* token, const char* label, int is_private)
{
    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int count = 0;
    if (label == nullptr || PKCS11_enumerate_keys(token, &keys, &count) != 0)
        return nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        // The label must match exactly and the key class must match is_private. The first such
        // entry in listing order is returned.
        if (keys[i].label != nullptr && strcmp(keys[i].label, label) == 0
            && keys[i].isPrivate == (is_private ? 1 : 0))
            return &keys[i];
    }
    return nullptr;
}

PKCS11_KEY_ENTRY* PKCS11_find_key_by_id(
    PKCS11_TOKEN_ENTRY* token, const unsigned char* id, size_t length, int is_private)
{
    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int count = 0;
    if (id == nullptr || PKCS11_enumerate_keys(token, &keys, &count) != 0)
        return nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        // This is a prefix match: a key id of at least length bytes that starts with id matches.
        // For example, id "SI" with length 2 matches a key with id "SIGN", and length 0 matches
        // any key that has an id.
        if (keys[i].id != nullptr && keys[i].id_len >= length && memcmp(keys[i].id, id, length) == 0
            && keys[i].isPrivate == (is_private ? 1 : 0))
            return &keys[i];
    }
    return nullptr;
}

PKCS11_KEY_ENTRY* PKCS11_find_by_X509Cert(PKCS11_TOKEN_ENTRY* token, X509* cert, int is_private)
{
    if (cert == nullptr)
        return nullptr;
    BnPtr certN(pkcs11_rsa_modulus(X509_get0_pubkey(cert)));
    if (!certN)
        return nullptr;
    // BN_num_bytes gives the minimal big-endian length, and BN_bn2bin writes exactly that many
    // bytes. A 2048-bit modulus gives 256.
    std::vector<unsigned char> wanted(static_cast<size_t>(BN_num_bytes(certN.get())));
    BN_bn2bin(certN.get(), wanted.data());
    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_keys(token, &keys, &count) != 0)
        return nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        // Each key's EVP_PKEY is built and cached before its class is checked, so keys of the
        // other class are also read from the card.
        EVP_PKEY* pk
            = is_private ? PKCS11_get_private_key(&keys[i]) : PKCS11_get_public_key(&keys[i]);
        if (pk == nullptr)
            return nullptr;
        BnPtr keyN(pkcs11_rsa_modulus(pk));
        if (!keyN)
            return nullptr;
        std::vector<unsigned char> have(static_cast<size_t>(BN_num_bytes(keyN.get())));
        BN_bn2bin(keyN.get(), have.data());
        // When both moduli have the same length, the prefix test below is an exact comparison.
        if (keys[i].isPrivate == (is_private ? 1 : 0) && have.size() >= wanted.size()
            && memcmp(have.data(), wanted.data(), wanted.size()) == 0)
            return &keys[i];
    }
    return nullptr;
}

EVP_PKEY* PKCS11_get_private_key(PKCS11_KEY_ENTRY* key)
{
    if (key == nullptr)
        return nullptr;
    // The EVP_PKEY is built once and cached in the entry, which owns it until pkcs11_destroy_keys.
    // On failure PkeyPtr frees the partial key and evp_key stays null, so a later call tries
    // again.
    if (key->evp_key == nullptr) {
        PKCS11_KEY_OPS* ops = PRIVKEY(key)->ops;
        PkeyPtr pk(EVP_PKEY_new());
        if (!pk)
            return nullptr;
        if (ops->get_public(key, pk.get()) != 0 || ops->get_private(key, pk.get()) != 0)
            return nullptr;
        key->evp_key = pk.release();
    }
    return key->evp_key;
}

EVP_PKEY* PKCS11_get_public_key(PKCS11_KEY_ENTRY* key)
{
    // The public and private calls return the same cached object.
    return PKCS11_get_private_key(key);
}

int PKCS11_get_key_type(PKCS11_KEY_ENTRY* key)
{
    // pkcs11_init_key gives every entry it makes pkcs11_rsa_ops, so for those entries this is
    // EVP_PKEY_RSA.
    return PRIVKEY(key)->ops->type;
}

int PKCS11_get_key_modulus(PKCS11_KEY_ENTRY* key, BIGNUM** number)
{
    // Follows readKeyNumber's convention: -1 when *number was set.
    return readKeyNumber(key, CKA_MODULUS, number);
}

int PKCS11_get_key_exponent(PKCS11_KEY_ENTRY* key, BIGNUM** number)
{
    return readKeyNumber(key, CKA_PUBLIC_EXPONENT, number);
}

// Returns the modulus length in bytes, for example 256 for a 2048-bit key, and 0 when it cannot be
// read.
int PKCS11_get_key_size(PKCS11_KEY_ENTRY* key)
{
    if (key == nullptr)
        return 0;
    // A key already made for OpenSSL carries the modulus read from the card.
    if (key->evp_key != nullptr)
        return EVP_PKEY_get_size(key->evp_key);
    BIGNUM* n = nullptr;
    if (PKCS11_get_key_modulus(key, &n) != -1)
        return 0;
    int size = BN_num_bytes(n);
    BN_free(n);
    return size;
}

int PKCS11_get_key_value(PKCS11_KEY_ENTRY* key, unsigned char** value, size_t* length)
{
    if (key == nullptr || value == nullptr || length == nullptr)
        return 0;
    // The buffer is made with malloc, so on success the caller frees *value with free. The
    // function returns 1 on success and 0 on failure.
    auto* buffer = static_cast<unsigned char*>(malloc(4096));
    if (buffer == nullptr)
        return 0;
    PKCS11_TOKEN_ENTRY* token = KEY2TOKEN(key);
    size_t size = 4096;
    // Card type 2 is read through CKA_VALUE, and every other card type through CKA_MODULUS.
    CK_ATTRIBUTE_TYPE type = v_CardType == 2 ? CKA_VALUE : CKA_MODULUS;
    if (pkcs11_ensure_session(TOKEN2SLOT(token)) != 0
        || pkcs11_getattr_var(token, PRIVKEY(key)->object, type, buffer, &size) != 0) {
        free(buffer);
        return 0;
    }
    *value = buffer;
    *length = size;
    return 1;
}

// Returns the module's CK_RV as an int, so 0 means CKR_OK. usage 1 asks for a signing pair and any
// other value an encryption pair. The new objects are not added to the token's key list.
int PKCS11_generateRSAKey(
    PKCS11_TOKEN_ENTRY* token, unsigned int bits, const char* label, int usage)
{
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    const bool signing = usage == 1;
    const bool type4 = v_CardType == 4;
    // 65537 as the big-endian integer PKCS#11 asks for, whatever the card type.
    static const unsigned char PUBLIC_EXPONENT[3] = { 0x01, 0x00, 0x01 };

    // The largest public template is 5 + 1 + 2 + 1 = 9 attributes with type4, and the private one
    // is 6 + 3 = 9, so both arrays fit exactly.
    CK_ATTRIBUTE pub[9];
    unsigned int np = 0;
    pkcs11_addattr_s(&pub[np++], CKA_LABEL, label);
    pkcs11_addattr_int(&pub[np++], CKA_CLASS, CKO_PUBLIC_KEY);
    pkcs11_addattr_int(&pub[np++], CKA_KEY_TYPE, CKK_RSA);
    pkcs11_addattr_bool(&pub[np++], CKA_TOKEN, 1);
    pkcs11_addattr_bool(&pub[np++], signing ? CKA_VERIFY : CKA_ENCRYPT, 1);
    if (type4)
        pkcs11_addattr_bool(&pub[np++], signing ? CKA_ENCRYPT : CKA_VERIFY, 1);
    pkcs11_addattr_int(&pub[np++], CKA_MODULUS_BITS, bits);
    pkcs11_addattr(&pub[np++], CKA_PUBLIC_EXPONENT, PUBLIC_EXPONENT, sizeof(PUBLIC_EXPONENT));
    if (type4)
        pkcs11_addattr_s(&pub[np++], CKA_ID, label);

    CK_ATTRIBUTE priv[9];
    unsigned int nq = 0;
    pkcs11_addattr_s(&priv[nq++], CKA_LABEL, label);
    pkcs11_addattr_int(&priv[nq++], CKA_CLASS, CKO_PRIVATE_KEY);
    pkcs11_addattr_int(&priv[nq++], CKA_KEY_TYPE, CKK_RSA);
    pkcs11_addattr_bool(&priv[nq++], CKA_TOKEN, 1);
    pkcs11_addattr_bool(&priv[nq++], CKA_PRIVATE, 1);
    pkcs11_addattr_bool(&priv[nq++], signing ? CKA_SIGN : CKA_DECRYPT, 1);
    // For card type 4 the private key gets both usages, is marked non-extractable, and takes the
    // label text as its CKA_ID, as the public key does.
    if (type4) {
        pkcs11_addattr_bool(&priv[nq++], signing ? CKA_DECRYPT : CKA_SIGN, 1);
        pkcs11_addattr_bool(&priv[nq++], CKA_EXTRACTABLE, 0);
        pkcs11_addattr_s(&priv[nq++], CKA_ID, label);
    }

    CK_MECHANISM mechanism { CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0 };
    CK_OBJECT_HANDLE pubKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privKey = CK_INVALID_HANDLE;
    CK_RV rv = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_GenerateKeyPair, PRIVSLOT(slot)->session,
        &mechanism, pub, np, priv, nq, &pubKey, &privKey);
    pkcs11_zap_attrs(pub, np);
    pkcs11_zap_attrs(priv, nq);
    return static_cast<int>(rv);
}

// The pair is generated in software and stored as two token objects, private first. Only RSA is
// accepted.
int PKCS11_generate_key(PKCS11_TOKEN_ENTRY* token, int algorithm, unsigned int bits,
    const char* label, const unsigned char* id, size_t id_len)
{
    if (algorithm != EVP_PKEY_RSA) {
        PKCS11err(PKCS11_F_PKCS11_GENERATE_KEY, PKCS11_NOT_SUPPORTED);
        return -1;
    }
    PkeyPtr pk(EVP_RSA_gen(bits));
    if (!pk) {
        PKCS11err(PKCS11_F_PKCS11_GENERATE_KEY, PKCS11_KEYGEN_FAILED);
        return -1;
    }
    PKCS11_KEY_ENTRY* key = nullptr;
    int rc = pkcs11_store_private_key(token, pk.get(), label, id, id_len, &key);
    if (rc != 0)
        return rc;
    // The public half carries the id the private object got.
    if (key != nullptr)
        return pkcs11_store_public_key(
            token, pk.get(), label, PRIVKEY(key)->id, PRIVKEY(key)->id_len, nullptr);
    // When the token has no key list, storeKey hands back no entry, so the public half takes the
    // caller's id as given.
    return pkcs11_store_public_key(token, pk.get(), label, id, id_len, nullptr);
}

int pkcs11_store_private_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk, const char* label,
    const unsigned char* id, size_t id_len, PKCS11_KEY_ENTRY** ret_key)
{
    return storeKey(token, pk, CKO_PRIVATE_KEY, label, id, id_len, ret_key);
}

int pkcs11_store_public_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk, const char* label,
    const unsigned char* id, size_t id_len, PKCS11_KEY_ENTRY** ret_key)
{
    return storeKey(token, pk, CKO_PUBLIC_KEY, label, id, id_len, ret_key);
}

int PKCS11_store_private_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk, const char* label,
    const unsigned char* id, size_t id_len)
{
    return pkcs11_store_private_key(token, pk, label, id, id_len, nullptr);
}

int PKCS11_store_public_key(PKCS11_TOKEN_ENTRY* token, EVP_PKEY* pk, const char* label,
    const unsigned char* id, size_t id_len)
{
    return pkcs11_store_public_key(token, pk, label, id, id_len, nullptr);
}

// output must hold at least PKCS11_ID_COPY bytes, since it is cleared to that length first.
int PKCS11_find_Data_by_label(PKCS11_TOKEN_ENTRY* token, const char* label, unsigned char* output)
{
    memset(output, 0, PKCS11_ID_COPY);
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    CK_FUNCTION_LIST* f = CRYPTOKI(SLOT2CTX(slot));
    CK_SESSION_HANDLE session = PRIVSLOT(slot)->session;
    // This leaves the global class at CKO_DATA. searchKeys sets it again before every key search,
    // so later key listings are unaffected.
    key_search_class = CKO_DATA;
    CK_ATTRIBUTE templ[2] = {
        { CKA_CLASS, &key_search_class, sizeof(key_search_class) },
        { CKA_LABEL, const_cast<char*>(label), label != nullptr ? strlen(label) : 0 },
    };
    CK_RV rv = pkcs11_call(f->C_FindObjectsInit, session, templ, 2);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_ENUM_KEYS, rv);
        return -1;
    }
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    // At most one handle is requested.
    rv = pkcs11_call(f->C_FindObjects, session, &object, 1, &found);
    if (rv == CKR_OK && found > 1)
        rv = CKR_GENERAL_ERROR;
    // No matching object still returns 0, and output stays all zero bytes.
    int result = 0;
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_ENUM_KEYS, rv);
        result = -1;
    } else if (found == 1) {
        // A value that does not fit the 255-byte area (with its terminator) is left unread.
        pkcs11_getattr_s(token, object, CKA_VALUE, output, PKCS11_ID_COPY);
    }
    // The search is closed on every path once C_FindObjectsInit has succeeded, so the session is
    // free for the next search.
    pkcs11_call(f->C_FindObjectsFinal, session);
    return result;
}
