// Certificates on a token: listing ("SIGN" ones first), matching, storing and deleting.
#include "pkcs11/p11_internal.hpp"

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Lists, matches, stores and deletes certificate objects on a PKCS#11 token through the attribute
// helpers. PKCS11_enumerate_certs fills the token state's certs array lazily: ncerts below zero
// means not yet listed, and it first searches for certificates whose CKA_ID is "SIGN", falling
// back to every certificate. pkcs11_init_cert is the per-object callback of those searches,
// appending one entry with its parsed X509, label and ID; pkcs11_destroy_certs frees the entries
// and marks the token unlisted again. Certificates are matched to keys by ID and to other
// certificates by RSA modulus, and storing builds a template that is wiped after C_CreateObject.
const unsigned char SIGN_ID[4] = { 'S', 'I', 'G', 'N' };

// Big-endian bytes of a certificate's RSA modulus; empty when it has none.
std::vector<unsigned char> certModulus(X509* cert)
{
    if (cert == nullptr)
        return {};
    BnPtr n(pkcs11_rsa_modulus(X509_get0_pubkey(cert)));
    if (!n)
        return {};
    // Sized by BN_num_bytes, so the bytes carry no leading zeros and two moduli compare without
    // padding.
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), bytes.data());
    return bytes;
}

int pkcs11_init_cert(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object)
{
    PKCS11_TOKEN_STATE* tstate = PRIVTOKEN(token);
    CK_CERTIFICATE_TYPE type = 0;
    // An object whose type cannot be read fails the whole search, which then drops the partial
    // list.
    if (pkcs11_getattr(token, object, CKA_CERTIFICATE_TYPE, &type, sizeof(type)) != 0)
        return -1;
    // The array grows one entry per object; ncerts rises only after the state is attached, so
    // destroy never meets an entry without one.
    auto* grown = static_cast<PKCS11_CERT_ENTRY*>(OPENSSL_realloc(
        tstate->certs, (static_cast<size_t>(tstate->ncerts) + 1) * sizeof(PKCS11_CERT_ENTRY)));
    if (grown == nullptr)
        return -1;
    tstate->certs = grown;
    PKCS11_CERT_ENTRY* cert = &grown[tstate->ncerts];
    memset(cert, 0, sizeof(*cert));
    auto* state = static_cast<PKCS11_CERT_STATE*>(pkcs11_malloc(sizeof(PKCS11_CERT_STATE)));
    if (state == nullptr)
        return -1;
    state->parent = token;
    state->object = object;
    cert->_private = state;
    tstate->ncerts++;

    // An unreadable or unparsable value leaves x509 null but keeps the entry; label and ID are
    // still read.
    std::vector<unsigned char> der(PKCS11_MAX_CERT_VALUE);
    size_t size = der.size();
    if (pkcs11_getattr_var(token, object, CKA_VALUE, der.data(), &size) == 0) {
        const unsigned char* p = der.data();
        cert->x509 = d2i_X509(nullptr, &p, static_cast<long>(size));
    }
    pkcs11_read_names(
        token, object, &cert->label, &cert->id, &cert->id_len, state->id, &state->id_len);
    return 0;
}

int searchCerts(PKCS11_TOKEN_ENTRY* token, CK_ATTRIBUTE* templ, CK_ULONG count)
{
    // Both static templates point at this shared class value, so it is set back before each
    // search.
    cert_search_class = CKO_CERTIFICATE;
    return pkcs11_search_objects(token, templ, count, PKCS11_F_PKCS11_ENUM_CERTS, pkcs11_init_cert);
}

int storeCertificate(PKCS11_TOKEN_ENTRY* token, const unsigned char* der, size_t length,
    const char* label, const unsigned char* id, size_t id_len, const unsigned char* subject,
    size_t subject_len, const unsigned char* issuer, size_t issuer_len)
{
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    // Eight slots cover the most attributes pushed below: class, token, label, ID, subject,
    // issuer, type and value.
    CK_ATTRIBUTE attrs[8];
    unsigned int n = 0;
    pkcs11_addattr_int(&attrs[n++], CKA_CLASS, CKO_CERTIFICATE);
    pkcs11_addattr_bool(&attrs[n++], CKA_TOKEN, 1);
    if (label != nullptr)
        pkcs11_addattr_s(&attrs[n++], CKA_LABEL, label);
    if (id != nullptr && id_len != 0)
        pkcs11_addattr(&attrs[n++], CKA_ID, id, id_len);
    if (subject != nullptr && subject_len != 0)
        pkcs11_addattr(&attrs[n++], CKA_SUBJECT, subject, subject_len);
    if (issuer != nullptr && issuer_len != 0)
        pkcs11_addattr(&attrs[n++], CKA_ISSUER, issuer, issuer_len);
    pkcs11_addattr_int(&attrs[n++], CKA_CERTIFICATE_TYPE, CKC_X_509);
    pkcs11_addattr(&attrs[n++], CKA_VALUE, der, length);
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    CK_RV rv = pkcs11_call(
        CRYPTOKI(SLOT2CTX(slot))->C_CreateObject, PRIVSLOT(slot)->session, attrs, n, &object);
    // Wiped whether or not the object was created.
    pkcs11_zap_attrs(attrs, n);
    // A session failure gives -1, otherwise the module's CK_RV as an int, so 0 is success.
    return static_cast<int>(rv);
}

} // namespace

CK_OBJECT_CLASS cert_search_class = CKO_CERTIFICATE;
CK_ATTRIBUTE cert_search_attrs[1] = {
    { CKA_CLASS, &cert_search_class, sizeof(cert_search_class) },
};
// Matches only certificates whose CKA_ID is exactly these four bytes.
CK_ATTRIBUTE cert_search_attrs_CHT[2] = {
    { CKA_CLASS, &cert_search_class, sizeof(cert_search_class) },
    { CKA_ID, const_cast<unsigned char*>(SIGN_ID), sizeof(SIGN_ID) },
};

int PKCS11_enumerate_certs(
    PKCS11_TOKEN_ENTRY* token, PKCS11_CERT_ENTRY** certs, unsigned int* count)
{
    PKCS11_TOKEN_STATE* state = PRIVTOKEN(token);
    // Set to 0 before searching so pkcs11_init_cert appends from index 0.
    if (state->ncerts < 0) {
        state->ncerts = 0;
        if (searchCerts(token, cert_search_attrs_CHT, 2) != 0) {
            // The partial list is freed and ncerts goes back to -1, so the next call searches
            // again.
            pkcs11_destroy_certs(token);
            return -1;
        }
    }
    *certs = state->certs;
    *count = static_cast<unsigned int>(state->ncerts);
    if (state->ncerts > 0)
        return 0;
    // No "SIGN" certificate: list them all (again on every call while the token has none).
    state->ncerts = 0;
    if (searchCerts(token, cert_search_attrs, 1) != 0) {
        pkcs11_destroy_certs(token);
        return -1;
    }
    *certs = state->certs;
    *count = static_cast<unsigned int>(state->ncerts);
    return 0;
}

void pkcs11_destroy_certs(PKCS11_TOKEN_ENTRY* token)
{
    PKCS11_TOKEN_STATE* state = PRIVTOKEN(token);
    // Walked from the last entry; each owns its X509, label, ID and private state.
    for (int i = state->ncerts; i-- > 0;) {
        PKCS11_CERT_ENTRY* cert = &state->certs[i];
        X509_free(cert->x509);
        OPENSSL_free(cert->label);
        free(cert->id);
        OPENSSL_free(cert->_private);
    }
    OPENSSL_free(state->certs);
    state->certs = nullptr;
    state->ncerts = -1;
}

PKCS11_CERT_ENTRY* PKCS11_find_certificate(PKCS11_KEY_ENTRY* key)
{
    PKCS11_KEY_STATE* kstate = PRIVKEY(key);
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(KEY2TOKEN(key), &certs, &count) != 0)
        return nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        PKCS11_CERT_STATE* cstate = PRIVCERT(&certs[i]);
        // Same ID length and bytes; a key with an empty ID matches the first certificate whose ID
        // is also empty, since a zero-length memcmp gives 0.
        if (cstate->id_len == kstate->id_len && memcmp(cstate->id, kstate->id, kstate->id_len) == 0)
            return &certs[i];
    }
    return nullptr;
}

int PKCS11_findCert_by_X509Cert(PKCS11_TOKEN_ENTRY*, X509* a, X509* b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    std::vector<unsigned char> ma = certModulus(a);
    std::vector<unsigned char> mb = certModulus(b);
    // Compared over the length of b's modulus; a shorter modulus of a cannot match.
    if (mb.empty() || ma.size() < mb.size())
        return -1;
    // With a 256-byte modulus and b's 256-byte modulus equal, the result is 0; with a at 256 bytes
    // and b at 128, only a's first 128 bytes are compared.
    return memcmp(ma.data(), mb.data(), mb.size()) == 0 ? 0 : -1;
}

int PKCS11_store_certificate(PKCS11_TOKEN_ENTRY* token, const unsigned char* der, size_t length,
    const char* label, const unsigned char* id, size_t id_len)
{
    // Without subject and issuer the template has at most six attributes.
    return storeCertificate(token, der, length, label, id, id_len, nullptr, 0, nullptr, 0);
}

int PKCS11_store_certificate2(PKCS11_TOKEN_ENTRY* token, const unsigned char* der, size_t length,
    const char* label, const unsigned char* id, size_t id_len, const unsigned char* subject,
    size_t subject_len, const unsigned char* issuer, size_t issuer_len)
{
    return storeCertificate(
        token, der, length, label, id, id_len, subject, subject_len, issuer, issuer_len);
}

namespace {

int destroyObject(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object)
{
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    CK_RV rv
        = pkcs11_call(CRYPTOKI(SLOT2CTX(slot))->C_DestroyObject, PRIVSLOT(slot)->session, object);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_DELETE_OBJECT, rv);
        return -1;
    }
    return 0;
}

} // namespace

int pkcs11_Del_cert(PKCS11_TOKEN_ENTRY* token, PKCS11_CERT_ENTRY* cert)
{
    // Only the token object is destroyed; the cached entry stays in the list until the list is
    // destroyed.
    return destroyObject(token, PRIVCERT(cert)->object);
}

int pkcs11_Del_key(PKCS11_TOKEN_ENTRY* token, PKCS11_KEY_ENTRY* key)
{
    // As for certificates, the key is removed from the token through its object handle alone.
    return destroyObject(token, PRIVKEY(key)->object);
}
