// The PKCS#11 layer against SoftHSM2, with openssl as the oracle for every signature and
// decryption.
#include "p11_test_support.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

using p11test::PrintTo;

const char* const USER_PIN = "123456";
const char* const TOKEN_LABEL = "Brisel3 Test";
const unsigned char SIGN_ID[] = { 'S', 'I', 'G', 'N' };
const unsigned char ENC_ID[] = { 'E', 'N', 'C' };

// Returns the whole file as bytes; a missing or unreadable file gives an empty vector, since the
// stream iterator starts at its end.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(
        reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs an openssl command line quietly; true when it exits with 0.
bool openssl(const std::string& args)
{
    // Both standard output and standard error are discarded, so a failing command shows only as a
    // false result.
    std::string cmd = "openssl " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

X509Ptr readCert(const fs::path& path)
{
    Bytes der = readFile(path);
    const unsigned char* p = der.data();
    // d2i_X509 yields null for a missing file or bytes that are not a DER certificate, so callers
    // get an empty X509Ptr rather than an exception.
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Bytes der(X509* cert)
{
    // The first call with a null buffer only measures the DER length; the second writes into the
    // sized vector and advances p.
    int n = i2d_X509(cert, nullptr);
    Bytes out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

// A private copy of the token made once per CTest run, loaded through the layer.
class SoftHsm : public ::testing::Test
{
protected:
    // Each test gets its own copy of the master token, so PIN changes, generated keys and deleted
    // certificates in one test never reach another.
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fs::path(MASTER_TOKEN) / "tokens"))
            << "the SoftHSM2 token was not made: run the CTest fixture fixture.pkcs11_token";
        ASSERT_TRUE(fs::exists(SOFTHSM_MODULE))
            << SOFTHSM_MODULE << " is missing (package softhsm2)";
        // mkdtemp replaces the trailing XXXXXX in place, which is why the writable string buffer
        // is passed and then stored as dir.
        std::string templ = (fs::temp_directory_path() / "p11-softhsm-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        fs::copy(fs::path(MASTER_TOKEN) / "tokens", dir / "tokens", fs::copy_options::recursive);
        pki = fs::path(MASTER_TOKEN) / "pki";
        // The config points SoftHSM at the copied token directory only; the master token under
        // MASTER_TOKEN is never opened by the module.
        std::ofstream(dir / "softhsm2.conf")
            << "directories.tokendir = " << (dir / "tokens").string()
            << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        // Set before the module is loaded, so SoftHSM reads this per-test config and not a system
        // one.
        setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
        // Leftover OpenSSL errors are cleared so firstError() in a test sees only what that test's
        // calls queued.
        ERR_clear_error();
        module = std::make_unique<LoadedModule>(SOFTHSM_MODULE);
        ASSERT_TRUE(module->listed);
        // Selected by label, since the module also lists a second, uninitialised slot.
        slot = PKCS11_find_token_by_label(module->ctx, module->slots, module->count, TOKEN_LABEL);
        ASSERT_NE(slot, nullptr);
        token = slot->token;
    }

    void TearDown() override
    {
        // The module is released before its token directory is deleted; the error_code overload
        // keeps a failed removal from throwing out of TearDown.
        module.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A failed login prints the text of the first queued error.
    void login() { ASSERT_EQ(PKCS11_login(slot, 0, USER_PIN), 0) << firstError().text; }

    PKCS11_KEY_ENTRY* keyById(const unsigned char* id, size_t length)
    {
        return PKCS11_find_key_by_id(token, id, length, 1);
    }

    // The card key with that id as an EVP_PKEY (owned by its entry), or null.
    EVP_PKEY* cardKeyById(const unsigned char* id, size_t length)
    {
        PKCS11_KEY_ENTRY* key = keyById(id, length);
        // Null when no key has that id; a non-null key is handed out as an EVP_PKEY that the entry
        // keeps owning.
        return key != nullptr ? PKCS11_get_private_key(key) : nullptr;
    }

    fs::path dir;
    fs::path pki;
    std::unique_ptr<LoadedModule> module;
    PKCS11_SLOT_ENTRY* slot = nullptr;
    PKCS11_TOKEN_ENTRY* token = nullptr;
};

TEST_F(SoftHsm, ListsSlotsWithTrimmedTexts)
{
    EXPECT_STREQ(module->ctx->manufacturer, "SoftHSM");
    EXPECT_STREQ(module->ctx->description, "Implementation of PKCS11");
    // The initialised token and SoftHSM's free slot, whose token answers as uninitialised.
    ASSERT_EQ(module->count, 2u);
    EXPECT_EQ(&module->slots[0], slot);
    EXPECT_STREQ(token->label, "Brisel3 Test");
    EXPECT_STREQ(token->manufacturer, "SoftHSM project");
    EXPECT_STREQ(token->model, "SoftHSM v2");
    EXPECT_EQ(token->initialized, 1);
    EXPECT_EQ(token->userPinSet, 1);
    EXPECT_EQ(token->loginRequired, 1);
    EXPECT_EQ(token->readOnly, 0);
    ASSERT_NE(module->slots[1].token, nullptr);
    EXPECT_EQ(module->slots[1].token->initialized, 0);
    // With no label given, the first initialised token is the same slot the fixture picked by
    // label.
    EXPECT_EQ(PKCS11_find_token(module->ctx, module->slots, module->count), slot);
}

TEST_F(SoftHsm, WrongPinQueuesPinIncorrect)
{
    EXPECT_EQ(PKCS11_login(slot, 0, "000000"), -1);
    QueuedError e = firstError();
    // The low 12 bits of the queued code carry the reason, which reasonText turns into "PIN
    // incorrect"; the text, function and file of the entry are checked too.
    EXPECT_EQ(e.code & 0xFFF, 0xA0u);
    EXPECT_EQ(reasonText(e.code), "PIN incorrect");
    EXPECT_NE(e.text.find("PKCS11 library"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("PIN incorrect"), std::string::npos) << e.text;
    EXPECT_EQ(e.function, "PKCS11_login");
    EXPECT_NE(e.file.find("p11_slot"), std::string::npos) << e.file;
}

TEST_F(SoftHsm, LoginLogoutAndPinChange)
{
    login();
    EXPECT_EQ(PKCS11_logout(slot), 0);
    login();
    ASSERT_EQ(PKCS11_change_pin(slot, USER_PIN, "654321"), 0);
    EXPECT_EQ(PKCS11_logout(slot), 0);
    // After the change the old PIN must fail with the same reason, and only the new one opens the
    // token.
    EXPECT_EQ(PKCS11_login(slot, 0, USER_PIN), -1);
    EXPECT_EQ(firstError().code & 0xFFF, 0xA0u);
    EXPECT_EQ(PKCS11_login(slot, 0, "654321"), 0);
    unsigned char random[8] = {};
    // Random generation needs a logged-in session, which the final login with the new PIN
    // provides.
    EXPECT_EQ(PKCS11_generate_random(slot, random, sizeof(random)), 0);
}

TEST_F(SoftHsm, SignCertificateAndKeysComeFirst)
{
    login();
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int ncerts = 0;
    ASSERT_EQ(PKCS11_enumerate_certs(token, &certs, &ncerts), 0);
    ASSERT_EQ(ncerts, 1u); // only the "SIGN" one while there is one
    EXPECT_STREQ(certs[0].label, "SIGN");
    ASSERT_NE(certs[0].x509, nullptr);
    EXPECT_EQ(der(certs[0].x509), readFile(pki / "sign.der"));

    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int nkeys = 0;
    ASSERT_EQ(PKCS11_enumerate_keys(token, &keys, &nkeys), 0);
    ASSERT_EQ(nkeys, 3u); // SIGN, then SIGN and ENC in the module's order
    EXPECT_STREQ(keys[0].label, "SIGN");
    // Certificate and key entries are linked by pointer into the token's own lists, so equality
    // here means the very same entry, in both directions.
    EXPECT_EQ(PKCS11_find_key(&certs[0]), &keys[0]);
    EXPECT_EQ(PKCS11_find_Privatekey(&certs[0]), &keys[0]);
    EXPECT_EQ(PKCS11_find_certificate(&keys[0]), &certs[0]);

    X509Ptr sign = readCert(pki / "sign.der");
    X509Ptr encCert = readCert(pki / "enc.der");
    // The key is found from the certificate's public key, so the ENC certificate leads to the ENC
    // entry even though it is not in the certificate list.
    PKCS11_KEY_ENTRY* byModulus = PKCS11_find_by_X509Cert(token, encCert.get(), 1);
    ASSERT_NE(byModulus, nullptr);
    EXPECT_STREQ(byModulus->label, "ENC");
    EXPECT_EQ(PKCS11_find_by_X509Cert(token, sign.get(), 1), &keys[0]);
    // With the last argument 0 the same SIGN certificate finds nothing.
    EXPECT_EQ(PKCS11_find_by_X509Cert(token, sign.get(), 0), nullptr);
    EXPECT_EQ(keyById(ENC_ID, sizeof(ENC_ID)), byModulus);
    EXPECT_EQ(PKCS11_find_key_by_label(token, "SIGN", 1), &keys[0]);
    // 0 when the token certificate matches the given one, -1 when it does not.
    EXPECT_EQ(PKCS11_findCert_by_X509Cert(token, certs[0].x509, sign.get()), 0);
    EXPECT_EQ(PKCS11_findCert_by_X509Cert(token, certs[0].x509, encCert.get()), -1);
    // 256, the same number of bytes as the card's signatures checked later.
    EXPECT_EQ(PKCS11_get_key_size(&keys[0]), 256);
    BIGNUM* e = nullptr;
    EXPECT_EQ(PKCS11_get_key_exponent(&keys[0], &e), -1);
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
}

TEST_F(SoftHsm, StoredCertificateIsReadBackAndDeleted)
{
    login();
    Bytes other = readFile(pki / "other.der");
    X509Ptr cert = readCert(pki / "other.der");
    unsigned char* subject = nullptr;
    unsigned char* issuer = nullptr;
    // With a null output pointer OpenSSL allocates the DER buffer itself, which is why both are
    // released with OPENSSL_free after storing.
    int subjectLen = i2d_X509_NAME(X509_get_subject_name(cert.get()), &subject);
    int issuerLen = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &issuer);
    // The imported certificate reuses the SIGN id, so the token then holds two certificates with
    // one id, told apart below only by label.
    EXPECT_EQ(PKCS11_store_certificate2(token, other.data(), other.size(), "IMPORTED", SIGN_ID, 4,
                  subject, static_cast<size_t>(subjectLen), issuer, static_cast<size_t>(issuerLen)),
        0);
    OPENSSL_free(subject);
    OPENSSL_free(issuer);
    // The cached certificate list is dropped first, so the count of two comes from the token's
    // current contents.
    pkcs11_destroy_certs(token);
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(PKCS11_enumerate_certs(token, &certs, &count), 0);
    ASSERT_EQ(count, 2u);
    // The order of the two certificates is not relied on; the imported one is picked by label.
    PKCS11_CERT_ENTRY* imported = strcmp(certs[0].label, "IMPORTED") == 0 ? &certs[0] : &certs[1];
    ASSERT_STREQ(imported->label, "IMPORTED");
    ASSERT_NE(imported->x509, nullptr);
    EXPECT_EQ(der(imported->x509), other);

    // After deletion and a fresh enumeration only the SIGN certificate is left.
    ASSERT_EQ(pkcs11_Del_cert(token, imported), 0);
    pkcs11_destroy_certs(token);
    ASSERT_EQ(PKCS11_enumerate_certs(token, &certs, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(certs[0].label, "SIGN");
}

TEST_F(SoftHsm, DataObjectIsReadByLabel)
{
    login();
    // The test reads the result as a NUL-terminated string, so the buffer must be large enough for
    // the stored value and its terminator.
    unsigned char out[255];
    ASSERT_EQ(PKCS11_find_Data_by_label(token, "BasicData", out), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "BASICDATA-0001");
    // An unknown label is not an error: the call still returns 0 and leaves an empty string.
    ASSERT_EQ(PKCS11_find_Data_by_label(token, "NoSuchData", out), 0);
    EXPECT_EQ(out[0], 0);
}

// The key list grows when a key is stored; an EVP_PKEY handed out for an earlier key must still
// reach its own card key afterwards (its RSA object once kept the address of the moved entry; the
// valgrind run of this test in CTest shows any read of the freed list).
TEST_F(SoftHsm, EarlierKeySignsAfterTheKeyListGrows)
{
    login();
    EVP_PKEY* pk = cardKeyById(SIGN_ID, sizeof(SIGN_ID));
    ASSERT_NE(pk, nullptr);
    // Both generated keys share this id and differ only by label; two of them make the key list
    // grow after the EVP_PKEY was handed out.
    const unsigned char id[] = { 0x47, 0x52 };
    for (const char* label : { "GROW1", "GROW2" })
        ASSERT_EQ(PKCS11_generate_key(token, EVP_PKEY_RSA, 1024, label, id, sizeof(id)), 0)
            << firstError().text;

    // sizeof counts the terminating NUL, so the signed message includes it; the verifier below
    // uses the same length.
    const unsigned char message[] = "transfer 1,000 to account 42";
    Bytes sig(256);
    // siglen starts as the buffer capacity and is replaced by the real signature length.
    size_t siglen = sig.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pk), 1);
    ASSERT_EQ(EVP_DigestSign(md, sig.data(), &siglen, message, sizeof(message)), 1);
    EVP_MD_CTX_free(md);

    // openssl checks it against the certificate of the SIGN key.
    X509Ptr cert = readCert(pki / "sign.der");
    md = EVP_MD_CTX_new();
    ASSERT_EQ(
        EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert.get())), 1);
    EXPECT_EQ(EVP_DigestVerify(md, sig.data(), siglen, message, sizeof(message)), 1);
    EVP_MD_CTX_free(md);
}

// One row of the parameterised key generation test: the label, the card type set in v_CardType,
// the usage passed to generation and the attribute expected to be true.
struct KeygenCase
{
    const char* name;
    int cardType;
    int usage;
    CK_ATTRIBUTE_TYPE allowed; // what the private key may do
};

class SoftHsmKeyPair : public SoftHsm, public ::testing::WithParamInterface<KeygenCase>
{
};

TEST_P(SoftHsmKeyPair, GeneratedKeyIsFoundByLabelAndWorks)
{
    const KeygenCase& c = GetParam();
    login();
    // The global card type is set only around the generation call and put back to 0, so later
    // tests see the default.
    v_CardType = c.cardType;
    int rv = PKCS11_generateRSAKey(token, 2048, c.name, c.usage);
    v_CardType = 0;
    ASSERT_EQ(rv, 0);
    // The key list is dropped so the lookup by label reads the token again and finds the new key.
    pkcs11_destroy_keys(token);
    PKCS11_KEY_ENTRY* key = PKCS11_find_key_by_label(token, c.name, 1);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(PKCS11_get_key_size(key), 256);
    // For card type 4 the key id is expected to be the label's bytes, without its NUL.
    if (c.cardType == 4) {
        ASSERT_EQ(key->id_len, strlen(c.name));
        EXPECT_EQ(memcmp(key->id, c.name, key->id_len), 0);
    }
    CK_BBOOL flag = CK_FALSE;
    // Reads one CK_BBOOL attribute from the private key's object handle; the flag starts false so
    // a read that leaves it untouched fails the check.
    ASSERT_EQ(pkcs11_getattr(token, PRIVKEY(key)->object, c.allowed, &flag, sizeof(flag)), 0);
    EXPECT_EQ(flag, CK_TRUE);
    unsigned char* value = nullptr;
    size_t length = 0;
    ASSERT_EQ(PKCS11_get_key_value(key, &value, &length), 1);
    EXPECT_EQ(length, 256u); // the modulus, for card types other than 2
    free(value);
}

INSTANTIATE_TEST_SUITE_P(Usages, SoftHsmKeyPair,
    ::testing::Values(KeygenCase { "signing", 3, 1, CKA_SIGN },
        KeygenCase { "encryption", 1, 2, CKA_DECRYPT },
        KeygenCase { "type4_signing", 4, 1, CKA_DECRYPT }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoftHsm, SoftwareKeyIsStoredInBothHalvesAndSigns)
{
    login();
    PKCS11_KEY_ENTRY* keys = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(PKCS11_enumerate_keys(token, &keys, &count), 0);
    const unsigned char id[] = { 0x53, 0x57 };
    ASSERT_EQ(PKCS11_generate_key(token, EVP_PKEY_RSA, 2048, "SOFT", id, sizeof(id)), 0)
        << firstError().text;
    // EC generation is refused with -1, and the queued reason is checked by number.
    EXPECT_EQ(PKCS11_generate_key(token, EVP_PKEY_EC, 256, "EC", id, sizeof(id)), -1);
    EXPECT_EQ(ERR_GET_REASON(firstError().code), 1028);

    pkcs11_destroy_keys(token);
    PKCS11_KEY_ENTRY* key = PKCS11_find_key_by_label(token, "SOFT", 1);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->id_len, sizeof(id));
    CK_BBOOL sensitive = CK_FALSE;
    // The stored private half must be marked sensitive on the token.
    ASSERT_EQ(pkcs11_getattr(token, PRIVKEY(key)->object, CKA_SENSITIVE, &sensitive, 1), 0);
    EXPECT_EQ(sensitive, CK_TRUE);
    // Only the first three bytes are set and the rest are zero; 32 is the SHA-256 length the
    // signature is made over.
    unsigned char hash[32] = { 1, 2, 3 };
    Bytes sig(256);
    unsigned int siglen = 0;
    // Unlike most calls here, PKCS11_sign reports success with 1; siglen receives the produced
    // length.
    ASSERT_EQ(PKCS11_sign(NID_sha256, hash, 32, sig.data(), &siglen, key), 1);
    // Verification uses the key's public half in software; with the signature digest set to
    // SHA-256, EVP_PKEY_verify also checks the DigestInfo wrapping the hash.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(PKCS11_get_public_key(key), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), siglen, hash, 32), 1);
    EVP_PKEY_CTX_free(ctx);
}

// One digest row: the NID passed to PKCS11_sign, the OpenSSL digest used to hash, and the name of
// the openssl dgst option.
struct DigestCase
{
    const char* name;
    int nid;
    const EVP_MD* (*md)();
    const char* dgst;
};

class SoftHsmDigestSign : public SoftHsm, public ::testing::WithParamInterface<DigestCase>
{
};

TEST_P(SoftHsmDigestSign, OpensslVerifiesTheCardSignature)
{
    const DigestCase& c = GetParam();
    login();
    PKCS11_KEY_ENTRY* key = keyById(SIGN_ID, 4);
    ASSERT_NE(key, nullptr);
    Bytes data = { 'p', 'a', 'y', ' ', '1', '0', '0' };
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLen = 0;
    // The hash length follows the digest, 20 bytes for SHA-1 and 32 for SHA-256, and is passed on
    // as is.
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), hash, &hashLen, c.md(), nullptr), 1);
    Bytes sig(256);
    unsigned int siglen = 0;
    ASSERT_EQ(PKCS11_sign(c.nid, hash, hashLen, sig.data(), &siglen, key), 1) << firstError().text;
    ASSERT_EQ(siglen, 256u);
    writeFile(dir / "data", data);
    writeFile(dir / "sig", sig);
    // The command ends in a space so either data file can be appended; the same signature must
    // verify the original data and fail on the changed amount.
    const std::string verify = std::string("dgst -") + c.dgst + " -verify "
        + (pki / "sign.pub.pem").string() + " -signature " + (dir / "sig").string() + " ";
    EXPECT_TRUE(openssl(verify + (dir / "data").string()));
    writeFile(dir / "other", Bytes { 'p', 'a', 'y', ' ', '9', '0', '0' });
    EXPECT_FALSE(openssl(verify + (dir / "other").string()));
}

INSTANTIATE_TEST_SUITE_P(Digests, SoftHsmDigestSign,
    ::testing::Values(DigestCase { "sha1", NID_sha1, EVP_sha1, "sha1" },
        DigestCase { "sha256", NID_sha256, EVP_sha256, "sha256" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoftHsm, EvpAndPkcs7AndRequestSigningUseTheCard)
{
    login();
    PKCS11_KEY_ENTRY* key = keyById(SIGN_ID, 4);
    ASSERT_NE(key, nullptr);
    EVP_PKEY* pk = PKCS11_get_private_key(key);
    ASSERT_NE(pk, nullptr);
    Bytes data = { 'o', 'r', 'd', 'e', 'r', ' ', '4', '2' };
    writeFile(dir / "data", data);

    // EVP signing.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pk), 1);
    size_t siglen = 0;
    // A first call with a null buffer only reports the maximum signature size, which sizes the
    // vector for the real call.
    ASSERT_EQ(EVP_DigestSign(md, nullptr, &siglen, data.data(), data.size()), 1);
    Bytes sig(siglen);
    ASSERT_EQ(EVP_DigestSign(md, sig.data(), &siglen, data.data(), data.size()), 1)
        << firstError().text;
    EVP_MD_CTX_free(md);
    writeFile(dir / "evp.sig", sig);
    EXPECT_TRUE(openssl("dgst -sha256 -verify " + (pki / "sign.pub.pem").string() + " -signature "
        + (dir / "evp.sig").string() + " " + (dir / "data").string()));

    // Verification of a card signature stays in software and keeps working.
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pk, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(vctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha256()), 1);
    unsigned char hash[32];
    unsigned int hashLen = 0;
    EVP_Digest(data.data(), data.size(), hash, &hashLen, EVP_sha256(), nullptr);
    EXPECT_EQ(EVP_PKEY_verify(vctx, sig.data(), sig.size(), hash, hashLen), 1) << firstError().text;
    // Flipping one bit of the hash must make the same signature fail.
    hash[0] ^= 1;
    EXPECT_NE(EVP_PKEY_verify(vctx, sig.data(), sig.size(), hash, hashLen), 1);
    EVP_PKEY_CTX_free(vctx);
    // The failed verification leaves errors queued; they are cleared so they are not read as
    // errors of the PKCS#7 step.
    ERR_clear_error();

    // PKCS#7 SignedData over the data, detached.
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int ncerts = 0;
    ASSERT_EQ(PKCS11_enumerate_certs(token, &certs, &ncerts), 0);
    ASSERT_EQ(ncerts, 1u);
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    // PKCS7_DETACHED keeps the content out of the structure, so the openssl check below has to be
    // given the data file with -content.
    PKCS7* p7 = PKCS7_sign(certs[0].x509, pk, nullptr, in, PKCS7_BINARY | PKCS7_DETACHED);
    BIO_free(in);
    ASSERT_NE(p7, nullptr) << firstError().text;
    unsigned char* p7der = nullptr;
    int p7len = i2d_PKCS7(p7, &p7der);
    writeFile(dir / "p7.der", Bytes(p7der, p7der + p7len));
    OPENSSL_free(p7der);
    PKCS7_free(p7);
    // -noverify skips the certificate chain, so only the signature over the content is checked;
    // the recovered content must equal the input.
    EXPECT_TRUE(openssl("cms -verify -binary -noverify -inform DER -in " + (dir / "p7.der").string()
        + " -content " + (dir / "data").string() + " -out " + (dir / "p7.out").string()));
    EXPECT_EQ(readFile(dir / "p7.out"), data);

    // A certificate request signed by the card key.
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_REQ_get_subject_name(req);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Card Holder"), -1, -1, 0);
    // The request carries the card key's public half, which openssl uses to check the request's
    // own signature.
    ASSERT_EQ(X509_REQ_set_pubkey(req, pk), 1);
    // X509_REQ_sign returns the signature size, so any positive value is success.
    ASSERT_GT(X509_REQ_sign(req, pk, EVP_sha256()), 0) << firstError().text;
    BIO* out = BIO_new_file((dir / "req.pem").c_str(), "w");
    PEM_write_bio_X509_REQ(out, req);
    BIO_free(out);
    X509_REQ_free(req);
    EXPECT_TRUE(openssl("req -verify -noout -in " + (dir / "req.pem").string()));
}

TEST_F(SoftHsm, DecryptsWhatOpensslEncryptedForTheCertificate)
{
    login();
    EVP_PKEY* pk = cardKeyById(ENC_ID, sizeof(ENC_ID));
    ASSERT_NE(pk, nullptr);
    const Bytes secret = { 's', 'e', 's', 's', 'i', 'o', 'n', '-', 'k', 'e', 'y' };
    writeFile(dir / "secret", secret);
    // -certin takes the public key from the ENC certificate; pkeyutl pads with PKCS#1 v1.5 by
    // default, which matches the padding set for decryption below.
    ASSERT_TRUE(openssl("pkeyutl -encrypt -certin -inkey " + (pki / "enc.pem").string() + " -in "
        + (dir / "secret").string() + " -out " + (dir / "secret.enc").string()));
    Bytes cipher = readFile(dir / "secret.enc");
    // The ciphertext is as long as the RSA modulus, 256 bytes, whatever the secret's length.
    ASSERT_EQ(cipher.size(), 256u);

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pk, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    // plainLen enters as the buffer capacity and leaves as the secret's length, to which the
    // vector is then cut.
    Bytes plain(256);
    size_t plainLen = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain.data(), &plainLen, cipher.data(), cipher.size()), 1)
        << firstError().text;
    plain.resize(plainLen);
    EXPECT_EQ(plain, secret);

    // Raw RSA never reaches the card.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
    plainLen = 256;
    plain.resize(256);
    // The refusal message is written to standard output, so it is captured and searched instead of
    // the OpenSSL error queue.
    testing::internal::CaptureStdout();
    EXPECT_NE(EVP_PKEY_decrypt(ctx, plain.data(), &plainLen, cipher.data(), cipher.size()), 1);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("only RSA_PKCS1_PADDING"), std::string::npos);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();

    // PKCS#7 EnvelopedData made by openssl opens with the card key.
    ASSERT_TRUE(openssl("cms -encrypt -binary -outform DER -aes256 -in " + (dir / "secret").string()
        + " -out " + (dir / "env.der").string() + " " + (pki / "enc.pem").string()));
    Bytes env = readFile(dir / "env.der");
    const unsigned char* p = env.data();
    // d2i_PKCS7 advances p past the parsed bytes; a null result means openssl wrote no DER
    // EnvelopedData.
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(env.size()));
    ASSERT_NE(p7, nullptr);
    X509Ptr encCert = readCert(pki / "enc.der");
    BIO* out = BIO_new(BIO_s_mem());
    // The ENC certificate picks the recipient entry, and its content key is recovered with the
    // card key before the content is decrypted into the memory BIO.
    ASSERT_EQ(PKCS7_decrypt(p7, pk, encCert.get(), out, PKCS7_BINARY), 1) << firstError().text;
    char* mem = nullptr;
    // BIO_get_mem_data returns the number of bytes written and points mem at them; the memory
    // stays owned by the BIO until it is freed.
    long n = BIO_get_mem_data(out, &mem);
    EXPECT_EQ(Bytes(mem, mem + n), secret);
    BIO_free(out);
    PKCS7_free(p7);
}

} // namespace
