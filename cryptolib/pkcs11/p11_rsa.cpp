// The RSA method over card keys. This is the layer's one user of OpenSSL's RSA object and method
// interface, which OpenSSL 3 keeps only as deprecated API: a card key becomes an RSA object that
// holds n and e and whose private operations go to the card, so every OpenSSL routine that signs or
// decrypts with an EVP_PKEY works with card keys unchanged.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "pkcs11/p11_internal.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

RSA_METHOD* ops = nullptr;

using RsaPtr = std::unique_ptr<RSA, velk::Deleter<RSA_free>>;

// The RSA object holds the key's state, whose address survives the key array growing; the entry
// itself is wherever the array holds it now.
PKCS11_KEY_ENTRY* keyOf(RSA* rsa)
{
    auto* state = static_cast<PKCS11_KEY_STATE*>(RSA_get_ex_data(rsa, 0));
    return state != nullptr ? state->entry : nullptr;
}

int pkcs11_rsa_encrypt(
    int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    return PKCS11_private_encrypt(flen, from, to, keyOf(rsa), padding);
}

int pkcs11_rsa_decrypt(
    int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    return PKCS11_private_decrypt(flen, from, to, keyOf(rsa), padding);
}

int pkcs11_rsa_sign(int type, const unsigned char* m, unsigned int m_len, unsigned char* sigret,
    unsigned int* siglen, const RSA* rsa)
{
    return PKCS11_sign(type, m, m_len, sigret, siglen, keyOf(const_cast<RSA*>(rsa)));
}

// Verification never reaches the card: it runs in software on n and e.
int pkcs11_rsa_verify(int type, const unsigned char* m, unsigned int m_len,
    const unsigned char* sigbuf, unsigned int siglen, const RSA* rsa)
{
    if (RSA_test_flags(rsa, PKCS11_RSA_FLAG_SIGN_VER) == 0) {
        PKCS11err(PKCS11_F_PKCS11_RSA_VERIFY, PKCS11_NOT_SUPPORTED);
        return 0;
    }
    // OpenSSL 3 calls a method's verify entry whatever the flags say, so the software check runs on
    // a plain copy of the public part rather than on this object with the flag cleared.
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    RSA_get0_key(rsa, &n, &e, nullptr);
    RsaPtr plain(RSA_new_method(nullptr));
    BnPtr nCopy(BN_dup(n));
    BnPtr eCopy(BN_dup(e));
    if (!plain || !nCopy || !eCopy
        || RSA_set0_key(plain.get(), nCopy.get(), eCopy.get(), nullptr) != 1)
        return 0;
    nCopy.release();
    eCopy.release();
    return RSA_verify(type, m, m_len, sigbuf, siglen, plain.get());
}

} // namespace

RSA_METHOD* PKCS11_get_rsa_method(void)
{
    if (ops == nullptr) {
        ops = RSA_meth_dup(RSA_get_default_method());
        if (ops == nullptr)
            return nullptr;
        RSA_meth_set_priv_enc(ops, pkcs11_rsa_encrypt);
        RSA_meth_set_priv_dec(ops, pkcs11_rsa_decrypt);
        RSA_meth_set_sign(ops, pkcs11_rsa_sign);
        RSA_meth_set_verify(ops, pkcs11_rsa_verify);
    }
    return ops;
}

int pkcs11_get_rsa_public(PKCS11_KEY_ENTRY*, EVP_PKEY*)
{
    return 0;
}

int pkcs11_get_rsa_private(PKCS11_KEY_ENTRY* key, EVP_PKEY* pk)
{
    PKCS11_TOKEN_ENTRY* token = KEY2TOKEN(key);
    if (pkcs11_ensure_session(TOKEN2SLOT(token)) != 0)
        return -1;
    BIGNUM* nRaw = nullptr;
    BIGNUM* eRaw = nullptr;
    if (pkcs11_getattr_bn(token, PRIVKEY(key)->object, CKA_MODULUS, &nRaw) != 0)
        return -1;
    BnPtr n(nRaw);
    if (pkcs11_getattr_bn(token, PRIVKEY(key)->object, CKA_PUBLIC_EXPONENT, &eRaw) != 0)
        return -1;
    BnPtr e(eRaw);
    RSA_METHOD* method = PKCS11_get_rsa_method();
    if (method == nullptr)
        return -1;
    ERR_clear_error();
    RsaPtr rsa(RSA_new());
    if (!rsa || RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr) != 1)
        return -1;
    n.release();
    e.release();
    // The method is set before the object joins the EVP_PKEY: OpenSSL 3 sees a key with a method of
    // its own as a foreign key and routes its operations through the method instead of a provider.
    if (RSA_set_method(rsa.get(), method) != 1)
        return -1;
    RSA_set_flags(rsa.get(), PKCS11_RSA_FLAG_SIGN_VER);
    RSA_set_ex_data(rsa.get(), 0, PRIVKEY(key));
    if (EVP_PKEY_assign_RSA(pk, rsa.get()) != 1)
        return -1;
    rsa.release();
    return 0;
}

BIGNUM* pkcs11_rsa_modulus(const EVP_PKEY* pk)
{
    if (pk == nullptr || EVP_PKEY_get_base_id(pk) != EVP_PKEY_RSA)
        return nullptr;
    // A card key's RSA object is not known to any provider; read it directly.
    const RSA* rsa = EVP_PKEY_get0_RSA(pk);
    if (rsa == nullptr)
        return nullptr;
    const BIGNUM* n = RSA_get0_n(rsa);
    return n != nullptr ? BN_dup(n) : nullptr;
}
