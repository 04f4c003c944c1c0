// Card enrolment on SoftHSM2 with openssl as the judge and the test CA as the issuer: key pair and
// request, import plain, from a PKCS#7 chain and with a check value, the replacement rule of
// eToken cards, the clean-up of expired and orphaned objects; the fake module for the card's
// vendor-defined store answers and the "BasicData" object.
#include "crypto_test_support.hpp"

#include "fake_cryptoki.h"
#include "sanitizer_options.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

using namespace crypto_test;

namespace {

// Flags for fake slots: token initialised, user PIN set and log-in required.
const CK_FLAGS READY = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;

class Enrol : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake module's slots, objects and forced answers are cleared before each test, so
        // they do not carry over from the previous one.
        fake_reset();
        ASSERT_TRUE(token.make("token-enrol"));
        pki = token.pki;
        dir = token.dir;
    }
    void TearDown() override { velk::interfinalize(); }

    // The module parameter lets tests open the fake module or a renamed link to SoftHSM2 in place
    // of SoftHSM2 itself.
    void openCard(const std::string& module = SOFTHSM_MODULE)
    {
        ASSERT_EQ(VELK_SetTokenType(2, module.c_str()), 0);
        ASSERT_EQ(VELK_GetCardStatus(), 0);
        ASSERT_EQ(VELK_Login(USER_PIN, nullptr), 0) << VELK_GetErrorMsg();
    }

    std::string p(const char* name) const { return (dir / name).string(); }

    // The request of VELK_GetBase64CSR as csr.pem.
    void saveRequest()
    {
        // The request comes as Base64 DER; openssl rewrites it as PEM for the commands that
        // follow.
        writeFile(dir / "csr.der", unb64(VELK_GetBase64CSR()));
        ASSERT_EQ(run("openssl req -inform DER -in " + p("csr.der") + " -out " + p("csr.pem")), 0);
    }

    // The test CA issues a certificate for csr.pem; its DER is returned and kept as leaf.pem.
    std::string issue(int purpose, int serial)
    {
        // Purpose 1 gets signing key usages; any other value gets encipherment usages, matching
        // the certificate kinds the library selects.
        writeFile(dir / "ext.cnf",
            std::string("basicConstraints = CA:FALSE\nkeyUsage = critical,")
                + (purpose == 1 ? "digitalSignature,nonRepudiation\n"
                                : "keyEncipherment,dataEncipherment\n"));
        EXPECT_EQ(
            run("openssl x509 -req -in " + p("csr.pem") + " -CA " + (pki / "ca.pem").string()
                + " -CAkey " + (pki / "ca.key").string() + " -set_serial " + std::to_string(serial)
                + " -days 30 -extfile " + p("ext.cnf") + " -out " + p("leaf.pem")),
            0);
        EXPECT_EQ(
            run("openssl x509 -in " + p("leaf.pem") + " -outform DER -out " + p("leaf.der")), 0);
        return readFile(dir / "leaf.der");
    }

    // Certificate objects on the card whose value is `der` (with anything after it).
    std::vector<std::string> storedValues(const std::string& der)
    {
        // Needs an open card session, since it reads velk::slot.
        PKCS11_TOKEN_ENTRY* token = velk::slot->token;
        pkcs11_destroy_certs(token);
        PKCS11_CERT_ENTRY* certs = nullptr;
        unsigned int count = 0;
        EXPECT_EQ(PKCS11_enumerate_certs(token, &certs, &count), 0);
        std::vector<std::string> values;
        for (unsigned int i = 0; i < count; ++i) {
            // Each object's value is read into a 4096-byte buffer; size goes in as the room and
            // comes back as the value's length. Objects whose value cannot be read are skipped.
            std::string value(4096, '\0');
            size_t size = value.size();
            if (pkcs11_getattr_var(
                    token, PRIVCERT(&certs[i])->object, CKA_VALUE, value.data(), &size)
                != 0)
                continue;
            value.resize(size);
            // A prefix comparison, so an object holding the certificate followed by an 8-byte
            // check value still counts.
            if (value.compare(0, der.size(), der) == 0)
                values.push_back(value);
        }
        return values;
    }

    int countObjects(const char* type)
    {
        std::string out;
        // pkcs11-tool runs as its own process with the user PIN and counts occurrences of
        // "Object;" in its listing; its exit status is ignored, so a failed run counts 0.
        run("pkcs11-tool --module " SOFTHSM_MODULE " --login --pin " + std::string(USER_PIN)
                + " --list-objects --type " + type,
            &out);
        int n = 0;
        for (std::size_t at = out.find("Object;"); at != std::string::npos;
             at = out.find("Object;", at + 1))
            ++n;
        return n;
    }

    token_ca::TokenCopy token;
    fs::path pki;
    fs::path dir;
};

// ---- Request and import ----------------------------------------------------------------------

enum class Import { Plain, Chain, WithCheckValue };

struct EnrolCase
{
    const char* name;
    friend void PrintTo(const EnrolCase& c, std::ostream* os) { *os << c.name; }
    int purpose;
    int bits;
    const char* commonName;
    // A string type that openssl asn1parse names, looked for in the request's dump:
    // PRINTABLESTRING for plain names, T61STRING for one containing '@' and '_'.
    const char* stringType; // as openssl asn1parse names it
    Import import;
};

class EnrolFlow : public Enrol, public ::testing::WithParamInterface<EnrolCase>
{
};

TEST_P(EnrolFlow, RequestIssueImportUse)
{
    const EnrolCase& c = GetParam();
    openCard();
    ASSERT_EQ(VELK_MakePKCS10(c.purpose, c.bits, c.commonName), 0) << VELK_GetErrorMsg();
    saveRequest();

    // openssl accepts the request's signature; the subject and key are the ones asked for.
    std::string out;
    ASSERT_EQ(run("openssl req -verify -noout -in " + p("csr.pem")), 0);
    ASSERT_EQ(run("openssl req -noout -subject -nameopt RFC2253 -in " + p("csr.pem"), &out), 0);
    EXPECT_EQ(out, std::string("subject=CN=") + c.commonName + "\n");
    ASSERT_EQ(run("openssl asn1parse -inform DER -in " + p("csr.der"), &out), 0);
    EXPECT_NE(out.find(c.stringType), std::string::npos) << out;
    EXPECT_NE(out.find("sha256WithRSAEncryption"), std::string::npos);
    ASSERT_EQ(run("openssl req -noout -modulus -in " + p("csr.pem"), &out), 0);
    // openssl prints "Modulus=<hex>\n"; the substring begins after '=' and its length leaves out
    // both '=' and the newline. A 1024-bit key gives 256 hex digits, hence bits/4.
    const std::string modulus = out.substr(out.find('=') + 1, out.size() - out.find('=') - 2);
    EXPECT_EQ(modulus.size(), static_cast<std::size_t>(c.bits / 4));
    const std::string check = unb64(VELK_GetBase64MAC());
    ASSERT_EQ(check.size(), 8u);
    // The check value is the last 8 bytes of the modulus, that is its last 16 hex digits.
    EXPECT_EQ(hex(reinterpret_cast<const unsigned char*>(check.data()), 8),
        modulus.substr(modulus.size() - 16));

    // Each case gets its own serial: 2048 bits with purpose 1 give 4000+2048+1=6049.
    const std::string der = issue(c.purpose, 4000 + c.bits + c.purpose);
    std::string input = b64(der);
    // Only the WithCheckValue case passes a check value; the others pass an empty one.
    const char* mac = "";
    if (c.import == Import::Chain) {
        // The chain case passes a degenerate PKCS#7 holding the CA and the new certificate, not
        // the bare certificate.
        ASSERT_EQ(run("openssl crl2pkcs7 -nocrl -certfile " + (pki / "ca.pem").string()
                      + " -certfile " + p("leaf.pem") + " -outform DER -out " + p("chain.p7b")),
            0);
        input = b64(readFile(dir / "chain.p7b"));
    } else if (c.import == Import::WithCheckValue) {
        mac = VELK_GetBase64MAC();
    }
    const std::string macText = mac;
    ASSERT_EQ(VELK_ImportCert(input.c_str(), macText.c_str()), 0) << VELK_GetErrorMsg();
    // The message depends on the route: a check value leads to PKCS11_store_certificate, any other
    // import to PKCS11_store_certificate2.
    EXPECT_STREQ(VELK_GetErrorMsg(),
        c.import == Import::WithCheckValue ? "ImportCert PKCS11_store_certificate Error=0"
                                           : "ImportCert PKCS11_store_certificate2 Error=0");
    const std::vector<std::string> stored = storedValues(der);
    ASSERT_EQ(stored.size(), 1u) << "one object holds the certificate";
    // With a check value the stored object holds the certificate DER followed by the 8 check
    // bytes; otherwise it holds the DER alone.
    EXPECT_TRUE(stored[0] == (c.import == Import::WithCheckValue ? der + check : der));

    // The new certificate is the newest of its usage: the selection finds it and its key works.
    ASSERT_EQ(VELK_SelectCert(c.purpose == 1 ? 1 : 2), 0) << VELK_GetErrorMsg();
    EXPECT_EQ(VELK_GetSelectedCertB64(), b64(der));
    const std::string data = "Enrolled on " + std::string(c.name);
    if (c.purpose == 1) {
        ASSERT_EQ(VELK_SignPKCS1(reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size())),
            0);
        writeFile(dir / "data", data);
        writeFile(dir / "sig", unb64(VELK_GetPKCS1Data()));
        ASSERT_EQ(
            run("openssl x509 -pubkey -noout -in " + p("leaf.pem") + " > " + p("pub.pem")), 0);
        // openssl verifies the card's PKCS#1 signature over the data with SHA-256 and the new
        // certificate's public key.
        EXPECT_EQ(run("openssl dgst -sha256 -verify " + p("pub.pem") + " -signature " + p("sig")
                      + " " + p("data")),
            0);
    } else {
        // Encryption keys are checked by a round trip: an envelope made for the new certificate is
        // opened with the card key that was just enrolled.
        ASSERT_EQ(
            VELK_CertEncrypt(b64(der).c_str(), reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<int>(data.size())),
            0);
        char* plain = nullptr;
        int length = 0;
        ASSERT_EQ(velk::PKCS7Decrypt(VELK_GetCertEncryptedData(), &plain, &length), 0)
            << velk::errorMsg;
        EXPECT_EQ(std::string(plain, static_cast<std::size_t>(length)), data);
        std::free(plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, EnrolFlow,
    ::testing::Values(EnrolCase { "Signature1024Plain", 1, 1024, "Wang Xiao Ming",
                          "PRINTABLESTRING", Import::Plain },
        EnrolCase {
            "Signature2048Chain", 1, 2048, "user_01@bank.example", "T61STRING", Import::Chain },
        EnrolCase { "Encryption2048CheckValue", 2, 2048, "Encryption (test) key", "PRINTABLESTRING",
            Import::WithCheckValue },
        EnrolCase { "Encryption1024FiftyByteName", 0, 1024,
            "12345678901234567890123456789012345678901234567890", "PRINTABLESTRING",
            Import::Plain }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Enrol, RefusedRequestsMakeNoKey)
{
    // Without a card the request is refused before its parameters are checked.
    EXPECT_EQ(VELK_MakePKCS10(1, 2048, "No card yet"), 36898);
    EXPECT_STREQ(VELK_GetErrorMsg(), "No Slot Error!!");
    openCard();
    const int keys = countObjects("privkey");
    // Only 1024 and 2048 bits are accepted in these tests; 0, 512, 1536, 4096 and a negative size
    // give the same error.
    for (int bits : { 0, 512, 1536, 4096, -2048 }) {
        EXPECT_EQ(VELK_MakePKCS10(1, bits, "Wang"), 36900) << bits;
        EXPECT_STREQ(VELK_GetErrorMsg(), "MakePkcs10 KeySize Error!!");
    }
    const std::string longName(51, 'N');
    const std::string megabyteName(1 << 20, 'N');
    for (const char* name :
        { static_cast<const char*>(nullptr), "", longName.c_str(), megabyteName.c_str() }) {
        EXPECT_EQ(VELK_MakePKCS10(1, 1024, name), 36900);
        EXPECT_STREQ(VELK_GetErrorMsg(), "MakePkcs10 CN Error!!");
    }
    // No refused request left a private key on the card, and no request or check value is
    // available.
    EXPECT_EQ(countObjects("privkey"), keys);
    EXPECT_STREQ(VELK_GetBase64CSR(), "");
    EXPECT_STREQ(VELK_GetBase64MAC(), "");
}

TEST_F(Enrol, ImportCodes)
{
    // Without a card the import is refused before the certificate is read.
    EXPECT_EQ(VELK_ImportCert(readFile(pki / "enc.b64").c_str(), ""), 36898);
    EXPECT_STREQ(VELK_GetErrorMsg(), "no slot Error!!");
    openCard();
    EXPECT_EQ(VELK_ImportCert(nullptr, nullptr), 36900);
    EXPECT_STREQ(VELK_GetErrorMsg(), "no base64X509 Error!!");
    const std::string enc = readFile(pki / "enc.b64");
    const std::string cut = b64(unb64(enc.c_str()).substr(0, 500));
    const std::string megabyte(1 << 20, 'A');
    // An empty string, non-Base64 text, a certificate cut to 500 bytes and a megabyte of 'A' all
    // fail at parsing the certificate.
    for (const std::string& bad : { std::string(), std::string("not Base64 ***"), cut, megabyte }) {
        EXPECT_EQ(VELK_ImportCert(bad.c_str(), ""), 36899);
        EXPECT_STREQ(VELK_GetErrorMsg(), "importCert X509Cert Error!!");
    }
    // A certificate without its key on the card, and one whose key is not RSA.
    EXPECT_EQ(VELK_ImportCert(readFile(pki / "sign_nokey.b64").c_str(), ""), 32770);
    EXPECT_STREQ(VELK_GetErrorMsg(), "ImportCert Find PrivateKey Error!!");
    ASSERT_EQ(
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=EC "
            "-keyout "
            + p("ec.key") + " -outform DER -out " + p("ec.der")),
        0);
    EXPECT_EQ(VELK_ImportCert(b64(readFile(dir / "ec.der")).c_str(), ""), 32770);
    // A valid certificate with a check value that is not Base64 is refused with the input-error
    // code.
    EXPECT_EQ(VELK_ImportCert(enc.c_str(), "check value ***"), 36900);
}

struct ReplaceCase
{
    const char* name;
    friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }
    const char* moduleName;
    // How many certificate objects for the key remain after the second import: 1 when the first is
    // replaced, 2 when both are kept.
    std::size_t remaining;
};

class Replacement : public Enrol, public ::testing::WithParamInterface<ReplaceCase>
{
};

// eToken cards keep one certificate per key; other cards keep both.
TEST_P(Replacement, SecondCertificateForTheSameKey)
{
    const fs::path link = dir / GetParam().moduleName;
    // The link gives SoftHSM2 the module file name of the case, so the library applies the rule
    // chosen by that name while SoftHSM2 answers.
    fs::create_symlink(SOFTHSM_MODULE, link);
    openCard(link.string());
    ASSERT_EQ(VELK_MakePKCS10(1, 1024, "Renewed"), 0) << VELK_GetErrorMsg();
    saveRequest();
    // Both certificates are issued from the same request, so they share one key on the card.
    const std::string first = issue(1, 501);
    ASSERT_EQ(VELK_ImportCert(b64(first).c_str(), ""), 0) << VELK_GetErrorMsg();
    const std::string second = issue(1, 502);
    ASSERT_EQ(VELK_ImportCert(b64(second).c_str(), ""), 0) << VELK_GetErrorMsg();
    EXPECT_EQ(storedValues(second).size(), 1u);
    // remaining-1: no copy of the first certificate is left when it was replaced, one when both
    // are kept.
    EXPECT_EQ(storedValues(first).size(), GetParam().remaining - 1);
    // Both were issued in the same second: with two on the card either may be the newest.
    ASSERT_EQ(VELK_SelectCert(1), 0);
    if (GetParam().remaining == 1) {
        EXPECT_EQ(VELK_GetSelectedCertB64(), b64(second));
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, Replacement,
    ::testing::Values(ReplaceCase { "eToken", "libeTokenPkcs11.so", 1 },
        ReplaceCase { "OtherCard", "libOtherPkcs11.so", 2 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Clean-up --------------------------------------------------------------------------------

// A certificate of the test CA for `key`, valid only in 2020.
void writeExpiredCert(const fs::path& pki, const fs::path& keyPem, const fs::path& out)
{
    // Opens one PEM file and reads either a private key or a certificate from it.
    auto load = [](const fs::path& f, bool key) -> void* {
        FILE* in = std::fopen(f.c_str(), "r");
        void* v = key ? static_cast<void*>(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr))
                      : static_cast<void*>(PEM_read_X509(in, nullptr, nullptr, nullptr));
        std::fclose(in);
        return v;
    };
    auto* caKey = static_cast<EVP_PKEY*>(load(pki / "ca.key", true));
    auto* ca = static_cast<X509*>(load(pki / "ca.pem", false));
    auto* key = static_cast<EVP_PKEY*>(load(keyPem, true));
    X509* cert = X509_new();
    // Version value 2 means an X.509 v3 certificate.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 777);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Expired"), -1, -1, 0);
    // The validity is set to 2020 only, so the certificate has expired.
    ASN1_TIME_set_string(X509_getm_notBefore(cert), "20200101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(cert), "20201231000000Z");
    X509_set_pubkey(cert, key);
    X509_sign(cert, caKey, EVP_sha256());
    FILE* f = std::fopen(out.c_str(), "wb");
    i2d_X509_fp(f, cert);
    std::fclose(f);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(key);
}

TEST_F(Enrol, ClearExpiredAndOrphanedObjects)
{
    // Nothing happens without a card session; the API code stays.
    EXPECT_EQ(ClearExpiedCert(), nullptr);
    EXPECT_STREQ(velk::errorMsg, "No init crypto!!");

    const std::string module = "--module " SOFTHSM_MODULE " --login --pin " + std::string(USER_PIN);
    ASSERT_EQ(
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + p("old.key")),
        0);
    ASSERT_EQ(
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + p("orphan.key")),
        0);
    writeExpiredCert(pki, dir / "old.key", dir / "old.der");
    // Each generated key becomes PKCS#8 DER and a public-key PEM, the forms written to the card
    // below.
    for (const char* name : { "old", "orphan" })
        ASSERT_EQ(run("openssl pkcs8 -topk8 -nocrypt -in " + p(name) + ".key -outform DER -out "
                      + p(name) + ".key.der && openssl pkey -in " + p(name) + ".key -pubout -out "
                      + p(name) + ".pub.pem"),
            0);
    const std::string put = "pkcs11-tool " + module + " --write-object ";
    // The expired certificate's key, public key and certificate share id 0a; the orphan key, id
    // 0b, gets no certificate.
    ASSERT_EQ(run(put + p("old.key.der") + " --type privkey --id 0a --label old"), 0);
    ASSERT_EQ(run(put + p("old.pub.pem") + " --type pubkey --id 0a --label old"), 0);
    ASSERT_EQ(run(put + p("old.der") + " --type cert --id 0a --label old"), 0);
    ASSERT_EQ(run(put + p("orphan.key.der") + " --type privkey --id 0b --label orphan"), 0);

    // An enrolled key: made by the card without an id, its certificate stored under its label.
    openCard();
    ASSERT_EQ(VELK_MakePKCS10(1, 1024, "Enrolled"), 0) << VELK_GetErrorMsg();
    saveRequest();
    // The enrolled key needs its certificate on the card so that the clean-up keeps it.
    ASSERT_EQ(VELK_ImportCert(b64(issue(1, 900)).c_str(), ""), 0) << VELK_GetErrorMsg();

    ASSERT_EQ(VELK_SelectCert(1), 0);
    // The API code is captured so the test can check that the clean-up sets only the internal
    // code.
    const int before = VELK_GetErrorCode();
    EXPECT_EQ(ClearExpiedCert(), nullptr);
    EXPECT_EQ(velk::ErrorCode, 0) << velk::errorMsg;
    EXPECT_EQ(VELK_GetErrorCode(), before);

    std::string out;
    ASSERT_EQ(run("pkcs11-tool " + module + " --list-objects", &out), 0);
    // The expired trio, the orphan key and the certificate that lacks a key must all be gone.
    for (const char* gone : { "label:      old", "label:      orphan", "sign_nokey" })
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " is still on the card";
    for (const char* kept :
        { "sign_old", "sign_new", "sign_nonr", "enc_kenc", "neither", "Enrolled" })
        EXPECT_NE(out.find(kept), std::string::npos) << kept << " was deleted";
    // The six certificates that have keys and the enrolled one; their seven private keys; the
    // public keys but the expired one's.
    EXPECT_EQ(countObjects("cert"), 7);
    EXPECT_EQ(countObjects("privkey"), 7);
    EXPECT_EQ(countObjects("pubkey"), 7);
    ASSERT_EQ(VELK_SelectCert(1), 0) << "the enrolled certificate keeps its key";
    EXPECT_EQ(VELK_GetSelectedCertB64(), b64(readFile(dir / "leaf.der")));
}

// Without a log-in the card shows no private key: the clean-up must not take every certificate
// for one without a key.
TEST_F(Enrol, ClearWithoutLoginDeletesNothing)
{
    ASSERT_EQ(VELK_SetTokenType(2, SOFTHSM_MODULE), 0);
    ASSERT_EQ(VELK_GetCardStatus(), 0);
    const int certs = countObjects("cert");
    EXPECT_EQ(ClearExpiedCert(), nullptr);
    // Without a log-in no private key is visible; the clean-up stops with this code and deletes
    // nothing.
    EXPECT_EQ(velk::ErrorCode, 32770);
    EXPECT_STREQ(velk::errorMsg, "No privateKey or No login!!");
    EXPECT_EQ(countObjects("cert"), certs);
    // The card starts with seven certificates: the six that have keys and sign_nokey.
    EXPECT_EQ(certs, 7);
}

TEST_F(Enrol, DeleteCertificateByKind)
{
    // Without a card session DelCert fails with the no-token code.
    EXPECT_EQ(velk::DelCert(1), 32769);
    openCard();
    // The certificate whose id begins with byte 4 ("enc").
    ASSERT_EQ(velk::DelCert(4), 0) << velk::errorMsg;
    EXPECT_EQ(countObjects("cert"), 6);
    // 9 matches no certificate id's first byte, so nothing is deleted and the code differs.
    EXPECT_EQ(velk::DelCert(9), 32794);
    EXPECT_NE(std::string(velk::errorMsg).find("no cert available"), std::string::npos);
}

// ---- The fake module: vendor answers and the data object -------------------------------------

struct StoreCase
{
    const char* name;
    friend void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }
    CK_RV answer;
    int expected;
};

class VendorStoreAnswer : public Enrol, public ::testing::WithParamInterface<StoreCase>
{
};

TEST_P(VendorStoreAnswer, MapsToItsCode)
{
    const CK_SLOT_ID slot = fake_add_slot("Reader", "Enrolment Token", CKR_OK, READY);
    fake_set_pin(USER_PIN, 3);
    // The card's key for the encryption certificate of the test CA.
    const std::string der = unb64(readFile(pki / "enc.b64").c_str());
    // The fake key takes the modulus of the encryption certificate, so the import finds it as that
    // certificate's private key.
    const auto* q = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(X509_get0_pubkey(cert), "n", &n);
    Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    X509_free(cert);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    const unsigned char e[] = { 1, 0, 1 };
    // A 36-character label; the size below drops the string's terminating null.
    const char label[] = "0123456789ABCDEF0123456789ABCDEF0123";
    CK_ATTRIBUTE key[] = {
        { CKA_CLASS, &cls, sizeof(cls) },
        { CKA_KEY_TYPE, &type, sizeof(type) },
        { CKA_LABEL, const_cast<char*>(label), sizeof(label) - 1 },
        { CKA_MODULUS, modulus.data(), modulus.size() },
        { CKA_PUBLIC_EXPONENT, const_cast<unsigned char*>(e), sizeof(e) },
    };
    fake_add_object(slot, key, 5);
    // The fake's C_CreateObject returns this case's answer, so storing the certificate gives that
    // answer whatever else happens.
    fake_force_rv("C_CreateObject", GetParam().answer);
    openCard(FAKE_MODULE);

    EXPECT_EQ(VELK_ImportCert(readFile(pki / "enc.b64").c_str(), ""), GetParam().expected);
    char text[80];
    // The message holds the PKCS#11 answer converted to int and printed in decimal.
    std::snprintf(text, sizeof(text), "ImportCert PKCS11_store_certificate2 Error=%d",
        static_cast<int>(GetParam().answer));
    EXPECT_STREQ(VELK_GetErrorMsg(), text);
    // The template carries the subject that PKCS#11 requires, and the key's label as label and id.
    unsigned char value[256];
    size_t length = sizeof(value);
    // length is in and out, so it is reset to the buffer size before each read.
    ASSERT_EQ(fake_last_template_attr(2, CKA_SUBJECT, value, &length), 1);
    length = sizeof(value);
    ASSERT_EQ(fake_last_template_attr(2, CKA_ID, value, &length), 1);
    // The certificate's id is the key's label.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), length), label);
}

// Two vendor-defined answers and CKR_DEVICE_ERROR each map to their own library code; CKR_OK gives
// 0.
INSTANTIATE_TEST_SUITE_P(Answers, VendorStoreAnswer,
    ::testing::Values(StoreCase { "Stored", CKR_OK, 0 },
        StoreCase { "Vendor6608", 0x80006608UL, 36946 },
        StoreCase { "Vendor6620", 0x80006620UL, 36947 },
        StoreCase { "DeviceError", CKR_DEVICE_ERROR, 36913 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Enrol, FailedKeyGenerationOnTheFake)
{
    fake_add_slot("Reader", "Enrolment Token", CKR_OK, READY);
    fake_set_pin(USER_PIN, 3);
    // Key-pair generation on the fake fails, so the request fails after its parameters are
    // accepted.
    fake_force_rv("C_GenerateKeyPair", CKR_DEVICE_ERROR);
    openCard(FAKE_MODULE);
    EXPECT_EQ(VELK_MakePKCS10(1, 2048, "Wang"), 36912);
    // CKR_DEVICE_ERROR is 0x30 in PKCS#11, so the message shows 48.
    EXPECT_STREQ(VELK_GetErrorMsg(), "MakePkcs10 PKCS11_generateRSAKey Error=48");
}

TEST_F(Enrol, BasicData)
{
    // Without a card session GetBasicData gives an empty string and sets the no-token code.
    EXPECT_STREQ(GetBasicData(), "");
    EXPECT_EQ(velk::ErrorCode, 32769);
    const CK_SLOT_ID slot = fake_add_slot("Reader", "Enrolment Token", CKR_OK, READY);
    fake_set_pin(USER_PIN, 3);
    CK_OBJECT_CLASS cls = CKO_DATA;
    const char label[] = "BasicData";
    // The value is stored without its terminating null, so the string returned must match it
    // exactly.
    const char value[] = "A123456789|Wang Xiao Ming|2026";
    CK_ATTRIBUTE data[] = {
        { CKA_CLASS, &cls, sizeof(cls) },
        { CKA_LABEL, const_cast<char*>(label), sizeof(label) - 1 },
        { CKA_VALUE, const_cast<char*>(value), sizeof(value) - 1 },
    };
    fake_add_object(slot, data, 3);
    openCard(FAKE_MODULE);
    EXPECT_STREQ(GetBasicData(), value);
    // Reading again gives the same value.
    EXPECT_STREQ(GetBasicData(), value) << "a second call gives the same";
}

} // namespace
