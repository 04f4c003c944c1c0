// Private-key operations on card keys: PKCS#1 v1.5 signing and decryption through the module.
#include "pkcs11/p11_internal.hpp"

#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Room the module needs for the PKCS#1 type 1 or 2 padding around the data.
constexpr int PKCS1_PADDING_SIZE = 11;

PKCS11_KEY_ENTRY* mutableKey(const PKCS11_KEY_ENTRY* key)
{
    return const_cast<PKCS11_KEY_ENTRY*>(key);
}

// The DER DigestInfo of a digest: the algorithm identifier of `type` with a NULL parameter and the
// digest as an OCTET STRING. Empty when the NID has no encodable object.
std::vector<unsigned char> digestInfo(int type, const unsigned char* m, unsigned int m_len)
{
    const ASN1_OBJECT* object = OBJ_nid2obj(type);
    if (object == nullptr || OBJ_length(object) == 0)
        return {};
    velk::X509SigPtr sig(X509_SIG_new());
    if (!sig)
        return {};
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(sig.get(), &algorithm, &digest);
    if (X509_ALGOR_set0(algorithm, OBJ_dup(object), V_ASN1_NULL, nullptr) != 1
        || ASN1_OCTET_STRING_set(digest, m, static_cast<int>(m_len)) != 1)
        return {};
    int length = i2d_X509_SIG(sig.get(), nullptr);
    if (length <= 0)
        return {};
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_X509_SIG(sig.get(), &p) != length)
        return {};
    return der;
}

} // namespace

int PKCS11_sign(int type, const unsigned char* m, unsigned int m_len, unsigned char* sigret,
    unsigned int* siglen, const PKCS11_KEY_ENTRY* key)
{
    if (key == nullptr)
        return 0;
    int k = PKCS11_get_key_size(mutableKey(key));
    std::vector<unsigned char> data;
    if (type == NID_md5_sha1) {
        // An MD5 and a SHA-1 digest side by side, signed as they are.
        if (m_len != 36 || k < 36 + PKCS1_PADDING_SIZE)
            return 0;
        data.assign(m, m + m_len);
    } else {
        data = digestInfo(type, m, m_len);
        if (data.empty() || k < static_cast<int>(data.size()) + PKCS1_PADDING_SIZE)
            return 0;
    }
    int n = PKCS11_private_encrypt(
        static_cast<int>(data.size()), data.data(), sigret, key, RSA_PKCS1_PADDING);
    OPENSSL_cleanse(data.data(), data.size());
    if (n <= 0)
        return 0;
    *siglen = static_cast<unsigned int>(n);
    return 1;
}

int PKCS11_private_encrypt(int flen, const unsigned char* from, unsigned char* to,
    const PKCS11_KEY_ENTRY* key, int padding)
{
    if (key == nullptr || padding != RSA_PKCS1_PADDING || flen < 0)
        return -1;
    PKCS11_KEY_ENTRY* entry = mutableKey(key);
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(KEY2TOKEN(entry));
    int k = PKCS11_get_key_size(entry);
    if (k < flen + PKCS1_PADDING_SIZE)
        return -1;
    CK_FUNCTION_LIST* f = CRYPTOKI(SLOT2CTX(slot));
    CK_SESSION_HANDLE session = PRIVSLOT(slot)->session;
    CK_MECHANISM mechanism { CKM_RSA_PKCS, nullptr, 0 };
    CK_ULONG size = static_cast<CK_ULONG>(k);
    CK_RV rv = pkcs11_call(f->C_SignInit, session, &mechanism, PRIVKEY(entry)->object);
    if (rv == CKR_OK)
        rv = pkcs11_call(
            f->C_Sign, session, const_cast<CK_BYTE*>(from), static_cast<CK_ULONG>(flen), to, &size);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_RSA_SIGN, rv);
        return -1;
    }
    // A signature is exactly as long as the modulus; anything else is not one.
    if (size != static_cast<CK_ULONG>(k)) {
        PKCS11err(PKCS11_F_PKCS11_RSA_SIGN, CKR_GENERAL_ERROR);
        return -1;
    }
    return k;
}

int PKCS11_private_decrypt(int flen, const unsigned char* from, unsigned char* to,
    const PKCS11_KEY_ENTRY* key, int padding)
{
    if (padding != RSA_PKCS1_PADDING) {
        printf("pkcs11 engine: only RSA_PKCS1_PADDING allowed so far\n");
        return -1;
    }
    if (key == nullptr || flen < 0)
        return -1;
    PKCS11_KEY_ENTRY* entry = mutableKey(key);
    PKCS11_SLOT_ENTRY* slot = TOKEN2SLOT(KEY2TOKEN(entry));
    CK_FUNCTION_LIST* f = CRYPTOKI(SLOT2CTX(slot));
    CK_SESSION_HANDLE session = PRIVSLOT(slot)->session;
    CK_MECHANISM mechanism { CKM_RSA_PKCS, nullptr, 0 };
    CK_ULONG size = static_cast<CK_ULONG>(flen);
    CK_RV rv = pkcs11_call(f->C_DecryptInit, session, &mechanism, PRIVKEY(entry)->object);
    if (rv == CKR_OK)
        rv = pkcs11_call(f->C_Decrypt, session, const_cast<CK_BYTE*>(from),
            static_cast<CK_ULONG>(flen), to, &size);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_RSA_DECRYPT, rv);
        return 0;
    }
    // The plain text can never be longer than the cipher text it came from.
    if (size > static_cast<CK_ULONG>(flen)) {
        OPENSSL_cleanse(to, static_cast<size_t>(flen));
        PKCS11err(PKCS11_F_PKCS11_RSA_DECRYPT, CKR_GENERAL_ERROR);
        return -1;
    }
    return static_cast<int>(size);
}

int PKCS11_verify(void)
{
    PKCS11err(PKCS11_F_PKCS11_RSA_VERIFY, PKCS11_NOT_SUPPORTED);
    return -1;
}
