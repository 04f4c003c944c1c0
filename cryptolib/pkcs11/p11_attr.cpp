// Reading and building PKCS#11 attribute templates.
#include "pkcs11/p11_internal.hpp"

#include <openssl/bn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Reads one attribute of a token object into a caller's buffer and builds attribute templates
// whose values are heap copies. pkcs11_getattr_int is the only reader: the token, fixed-size,
// string and big-number variants all narrow to it through the slot's session. Each addattr builder
// fills one CK_ATTRIBUTE with its own copy of the value, and pkcs11_zap_attrs wipes and frees
// those copies, so every template built here must go through it once used. pkcs11_search_objects
// runs a find operation and hands each handle found to a caller's make function.
int pkcs11_getattr_int(PKCS11_CTX* ctx, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
    CK_ATTRIBUTE_TYPE type, void* value, size_t* size)
{
    // On entry *size is the buffer's capacity; the module overwrites ulValueLen with the value's
    // real length.
    CK_ATTRIBUTE templ { type, value, *size };
    CK_RV rv = pkcs11_call(CRYPTOKI(ctx)->C_GetAttributeValue, session, object, &templ, 1);
    // CKR_OK with CK_UNAVAILABLE_INFORMATION means the module cannot give this attribute; it is
    // turned into an error so callers see -1 rather than a bogus length.
    if (rv == CKR_OK && templ.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        rv = CKR_ATTRIBUTE_TYPE_INVALID;
    else if (rv == CKR_OK && templ.ulValueLen > *size)
        rv = CKR_GENERAL_ERROR; // a length beyond the buffer the module was given is garbage
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_GETATTR, rv);
        return -1;
    }
    *size = templ.ulValueLen;
    return 0;
}

int pkcs11_getattr_var(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
    void* value, size_t* size)
{
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    return pkcs11_getattr_int(SLOT2CTX(slot), PRIVSLOT(slot)->session, object, type, value, size);
}

int pkcs11_getattr(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
    void* value, size_t size)
{
    // size is a local copy, so the caller never learns how many bytes were read.
    return pkcs11_getattr_var(token, object, type, value, &size);
}

int pkcs11_getattr_s(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
    void* value, size_t size)
{
    // Zeroed first so a short value ends in a terminator: a 5-byte label in a 64-byte buffer fills
    // bytes 0 to 4, and byte 5 is already 0.
    memset(value, 0, size);
    // One byte stays back for the terminator.
    return pkcs11_getattr(token, object, type, value, size - 1);
}

int pkcs11_getattr_bn(
    PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, BIGNUM** number)
{
    std::vector<unsigned char> binary(PKCS11_MAX_BN);
    size_t size = binary.size();
    if (pkcs11_getattr_var(token, object, type, binary.data(), &size) != 0)
        return -1;
    // The value is read as unsigned big-endian bytes; a non-null *number is refilled in place,
    // otherwise a new number is allocated, and *number only changes on success.
    BIGNUM* bn = BN_bin2bn(binary.data(), static_cast<int>(size), *number);
    if (bn == nullptr)
        return -1;
    *number = bn;
    return 0;
}

void pkcs11_addattr(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, const void* data, size_t size)
{
    attr->type = type;
    attr->pValue = memdup(data, size);
    // A failed copy leaves a null value with length 0 rather than a length pointing at nothing.
    attr->ulValueLen = attr->pValue != nullptr ? size : 0;
}

void pkcs11_addattr_int(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    // The copy holds the native-width bytes of a CK_ULONG, the form PKCS#11 uses for ulong
    // attributes.
    pkcs11_addattr(attr, type, &value, sizeof(value));
}

void pkcs11_addattr_bool(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, int value)
{
    CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
    pkcs11_addattr(attr, type, &b, sizeof(b));
}

void pkcs11_addattr_s(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, const char* text)
{
    // A null text gives a zero-length value; the terminator is never part of the value.
    pkcs11_addattr(attr, type, text, text != nullptr ? strlen(text) : 0);
}

void pkcs11_addattr_bn(CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, const BIGNUM* number)
{
    unsigned char temp[1024];
    int n = BN_num_bytes(number);
    if (n < 0 || static_cast<size_t>(n) > sizeof(temp))
        n = 0; // larger than 8192 bits: sent empty, and the module refuses the template
    else
        n = BN_bn2bin(number, temp);
    pkcs11_addattr(attr, type, temp, static_cast<size_t>(n));
    // The stack copy is wiped because the number may be part of a private key.
    OPENSSL_cleanse(temp, sizeof(temp));
}

void pkcs11_addattr_obj(
    CK_ATTRIBUTE* attr, CK_ATTRIBUTE_TYPE type, int (*encode)(void*, unsigned char**), void* object)
{
    attr->type = type;
    attr->pValue = nullptr;
    attr->ulValueLen = 0;
    // The first call with a null output only measures the DER length; the second writes and must
    // report the same length, or the attribute stays empty.
    int n = encode(object, nullptr);
    if (n <= 0)
        return;
    auto* der = static_cast<unsigned char*>(malloc(static_cast<size_t>(n)));
    if (der == nullptr)
        return;
    // The encoder advances p past what it wrote, so der keeps the start for pValue.
    unsigned char* p = der;
    if (encode(object, &p) != n) {
        free(der);
        return;
    }
    attr->pValue = der;
    attr->ulValueLen = static_cast<CK_ULONG>(n);
}

void pkcs11_zap_attrs(CK_ATTRIBUTE* attrs, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        // Templates may carry key material: wipe before freeing.
        if (attrs[i].pValue != nullptr)
            OPENSSL_cleanse(attrs[i].pValue, attrs[i].ulValueLen);
        // Entries come back null and zero-length, so a second call on the same template frees
        // nothing twice.
        free(attrs[i].pValue);
        attrs[i].pValue = nullptr;
        attrs[i].ulValueLen = 0;
    }
}

int pkcs11_search_objects(PKCS11_TOKEN_ENTRY* token, CK_ATTRIBUTE* templ, CK_ULONG count,
    int function, int (*make)(PKCS11_TOKEN_ENTRY*, CK_OBJECT_HANDLE))
{
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(token);
    if (pkcs11_ensure_session(slot) != 0)
        return -1;
    CK_FUNCTION_LIST* f = CRYPTOKI(SLOT2CTX(slot));
    CK_SESSION_HANDLE session = PRIVSLOT(slot)->session;
    CK_RV rv = pkcs11_call(f->C_FindObjectsInit, session, templ, count);
    if (rv != CKR_OK) {
        PKCS11err(function, rv);
        return -1;
    }
    int result = 0;
    // Handles are fetched one per call; a make failure stops the loop with -1, while objects
    // already made stay made.
    for (;;) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        rv = pkcs11_call(f->C_FindObjects, session, &object, 1, &found);
        if (rv == CKR_OK && found > 1)
            rv = CKR_GENERAL_ERROR; // more handles than asked for: the module answers garbage
        if (rv != CKR_OK) {
            PKCS11err(function, rv);
            result = -1;
            break;
        }
        if (found == 0)
            break;
        if (make(token, object) != 0) {
            result = -1;
            break;
        }
    }
    // Once the search has started it is finalised on every path so the session can run another;
    // its result is ignored.
    pkcs11_call(f->C_FindObjectsFinal, session);
    return result;
}

void pkcs11_read_names(PKCS11_TOKEN_ENTRY* token, CK_OBJECT_HANDLE object, char** label,
    unsigned char** id, size_t* id_len, unsigned char* id_copy, size_t* id_copy_len)
{
    char text[PKCS11_LABEL_BUFFER];
    if (pkcs11_getattr_s(token, object, CKA_LABEL, text, sizeof(text)) == 0)
        *label = OPENSSL_strdup(text);
    unsigned char bytes[PKCS11_MAX_ID];
    size_t size = sizeof(bytes);
    if (pkcs11_getattr_var(token, object, CKA_ID, bytes, &size) == 0) {
        *id = static_cast<unsigned char*>(memdup(bytes, size));
        *id_len = *id != nullptr ? size : 0;
    }
    // The ID is read again into the fixed PKCS11_ID_COPY buffer; an ID longer than that fails this
    // read and gives length 0 while *id may still hold the full copy.
    size = PKCS11_ID_COPY;
    *id_copy_len = pkcs11_getattr_var(token, object, CKA_ID, id_copy, &size) == 0 ? size : 0;
}
