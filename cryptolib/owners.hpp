// One way to own a C handle in the library: a std::unique_ptr whose deleter calls the C library's
// own release function. Files that own something of another library (mbed TLS, libxml2) name their
// aliases next to their use with the same Deleter.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velk {

template <auto Fn> struct Deleter
{
    template <class T> void operator()(T* p) const { Fn(p); }
};

inline void closeFile(FILE* f)
{
    std::fclose(f);
}
// OPENSSL_free is a macro; the bytes i2d_* and friends hand out go back through it.
inline void freeOpenSsl(void* p)
{
    OPENSSL_free(p);
}
inline void freeMalloced(void* p)
{
    std::free(p);
}

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;
using BasicConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using FilePtr = std::unique_ptr<FILE, Deleter<closeFile>>;
using OpenSslBytes = std::unique_ptr<unsigned char, Deleter<freeOpenSsl>>;
using MallocedText = std::unique_ptr<char, Deleter<freeMalloced>>;
// Numbers are wiped on release: some of them are private-key parts.
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;

} // namespace velk
