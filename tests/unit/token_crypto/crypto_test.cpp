// Encryption and digests of the card library against openssl: triple DES both ways with the zero
// and a given IV, EnvelopedData made here and opened by openssl and the other way round (on the
// SoftHSM2 card and with a PKCS#12 file), the session key wrapped and unwrapped, SHA-1 and SHA-256;
// and every new export fed with bad input.
#include "crypto_test_support.hpp"

#include "sanitizer_options.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

using namespace crypto_test;

namespace {

// Twenty-four bytes give three 8-byte DES keys for DES-EDE3-CBC; opensslEnc passes the same bytes
// to openssl as hex, so both sides use identical key material.
const unsigned char KEY[24] = { 'B', 'r', 'i', 's', 'e', 'l', '3', ' ', 'd', 'e', 's', ' ', 'k',
    'e', 'y', ' ', 'f', 'o', 'r', ' ', 't', 'e', 's', 't' };
const unsigned char IV[8] = { 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE };
// An all-zero IV: the library's VELK_SymEncrypt and VELK_SymDecrypt are compared against openssl
// with this IV, and SymEncrypt2 with it must give the same ciphertext.
const unsigned char ZERO_IV[8] = {};

class CryptoTest : public ::testing::Test
{
protected:
    // ASSERT_TRUE in SetUp stops the test before its body when the token copy cannot be made; pki
    // and dir are read only after make succeeds.
    void SetUp() override
    {
        ASSERT_TRUE(token.make("token-crypto"));
        pki = token.pki;
        dir = token.dir;
    }
    // interfinalize runs after every test; the session-key tests also call it in the middle to
    // drop the card session before switching to PKCS#12 mode.
    void TearDown() override { velk::interfinalize(); }

    // Card mode: token type 2 with the SoftHSM2 module, then the card status, then a user log-in
    // with no file path. Tests that need the card's keys call this first.
    void openCard()
    {
        ASSERT_EQ(VELK_SetTokenType(2, SOFTHSM_MODULE), 0);
        ASSERT_EQ(VELK_GetCardStatus(), 0);
        ASSERT_EQ(VELK_Login(USER_PIN, nullptr), 0) << VELK_GetErrorMsg();
    }

    // A PKCS#12 file of the encryption certificate and its key, opened in PKCS#12 mode.
    void openEncryptionFile()
    {
        // The PKCS#12 file is built here from the CA folder's encryption key and certificate, with
        // a password that the log-in below must repeat.
        ASSERT_EQ(run("openssl pkcs12 -export -inkey " + (pki / "enc.key").string() + " -in "
                      + (pki / "enc.pem").string() + " -passout pass:file-pw -out "
                      + (dir / "enc.p12").string()),
            0);
        // File mode is token type 1 with an empty module name; the log-in then takes the file
        // password and the file path instead of a PIN.
        ASSERT_EQ(VELK_SetTokenType(1, ""), 0);
        ASSERT_EQ(VELK_Login("file-pw", (dir / "enc.p12").c_str()), 0) << VELK_GetErrorMsg();
    }

    // Reads the Base64 form of a certificate that the test CA keeps as "<name>.b64".
    std::string certB64(const char* name) const
    {
        return readFile(pki / (std::string(name) + ".b64"));
    }

    // openssl's DES-EDE3-CBC of the bytes with KEY and the IV.
    std::string opensslEnc(const std::string& plain, const unsigned char* iv, bool decrypt)
    {
        // EXPECT_EQ is used rather than ASSERT_EQ because gtest's ASSERT macros can only be used
        // in functions that return void. With -K and -iv openssl takes the key as given, without
        // deriving one from a password, and applies its default block padding.
        writeFile(dir / "enc.in", plain);
        std::string out;
        EXPECT_EQ(
            run(std::string("openssl enc -des-ede3-cbc ") + (decrypt ? "-d " : "") + "-K "
                    + hex(KEY, 24) + " -iv " + hex(iv, 8) + " -in " + (dir / "enc.in").string(),
                &out),
            0);
        return out;
    }

    token_ca::TokenCopy token;
    fs::path pki;
    fs::path dir;
};

// ---- Triple DES ------------------------------------------------------------------------------

struct SymCase
{
    const char* name;
    // gtest prints a parameter with PrintTo when a case fails, so only the case name is shown.
    friend void PrintTo(const SymCase& c, std::ostream* os) { *os << c.name; }
    std::size_t size;
    // True selects SymEncrypt2 and SymDecrypt2 with IV; false selects the VELK_ calls, which use
    // the zero IV.
    bool givenIv;
};

class SymmetricAgainstOpenssl : public CryptoTest, public ::testing::WithParamInterface<SymCase>
{
};

TEST_P(SymmetricAgainstOpenssl, BothWays)
{
    velk::registerCrypto(true);
    const SymCase& c = GetParam();
    const std::string plain = textOf(c.size);
    const auto* data = reinterpret_cast<const unsigned char*>(plain.data());
    // openssl receives the same IV the library used, so the two ciphertexts can be compared byte
    // for byte.
    const unsigned char* iv = c.givenIv ? IV : ZERO_IV;
    const int n = static_cast<int>(plain.size());
    ASSERT_EQ(c.givenIv ? SymEncrypt2(KEY, data, IV, n) : VELK_SymEncrypt(KEY, data, n), 0)
        << velk::errorMsg;
    const std::string ours = unb64(VELK_GetSymEncryptedData());
    // Padding always adds between 1 and 8 bytes. Worked: 1 byte gives 1+8-1=8; 8 bytes give
    // 8+8-0=16; 5003 bytes give 5003+8-3=5008; a megabyte, a multiple of 8, grows by a full 8-byte
    // block.
    EXPECT_EQ(ours.size(), plain.size() + 8 - plain.size() % 8);
    EXPECT_TRUE(ours == opensslEnc(plain, iv, false)) << "ciphertext differs from openssl's";

    // The reverse direction: openssl's ciphertext is turned into Base64, the form the library's
    // decrypt calls take.
    const std::string theirs = b64(opensslEnc(plain, iv, false));
    ASSERT_EQ(
        c.givenIv ? SymDecrypt2(KEY, theirs.c_str(), IV) : VELK_SymDecrypt(KEY, theirs.c_str()), 0);
    EXPECT_TRUE(unb64(VELK_GetSymDecryptedData()) == plain) << "plaintext differs";
}

// The last lambda names each instance after its case, so results read as
// SymmetricAgainstOpenssl.BothWays/PageText, for example.
INSTANTIATE_TEST_SUITE_P(Sizes, SymmetricAgainstOpenssl,
    ::testing::Values(SymCase { "OneByte", 1, false }, SymCase { "OneBlock", 8, false },
        SymCase { "PageText", 5000, false }, SymCase { "OneMegabyte", 1 << 20, false },
        SymCase { "OneBlockGivenIv", 8, true }, SymCase { "PageTextGivenIv", 5003, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoTest, SymmetricCodes)
{
    const unsigned char data[8] = { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' };
    // Before any module or file is opened the crypto library counts as not set up; digests and
    // certificate encryption need no set-up.
    EXPECT_EQ(VELK_SymEncrypt(KEY, data, 8), 36898);
    EXPECT_STREQ(VELK_GetErrorMsg(), "No init crypto!!");
    EXPECT_EQ(VELK_SymDecrypt(KEY, "AAAAAAAAAAA="), 36898);
    EXPECT_EQ(VELK_Hash(data, 8, 2), 0);
    const std::string cert = certB64("enc");
    EXPECT_EQ(VELK_CertEncrypt(cert.c_str(), data, 8), 0) << VELK_GetErrorMsg();
    // No symmetric call has succeeded yet, so both result getters still give null rather than an
    // empty string.
    EXPECT_EQ(VELK_GetSymEncryptedData(), nullptr);
    EXPECT_EQ(VELK_GetSymDecryptedData(), nullptr);

    velk::registerCrypto(true);
    // A zero length, a null data or key pointer and a negative length are each refused with the
    // same code before any encryption.
    EXPECT_EQ(VELK_SymEncrypt(KEY, data, 0), 36900);
    EXPECT_STREQ(VELK_GetErrorMsg(), "no encrypt data!!");
    EXPECT_EQ(VELK_SymEncrypt(KEY, nullptr, 8), 36900);
    EXPECT_EQ(VELK_SymEncrypt(nullptr, data, 8), 36900);
    EXPECT_EQ(VELK_SymEncrypt(KEY, data, -5), 36900);
    ASSERT_EQ(VELK_SymEncrypt(KEY, data, 8), 0);
    const std::string zeroIv = VELK_GetSymEncryptedData();
    // Eight bytes of data plus a full padding block make 16 bytes of ciphertext, and Base64 turns
    // 16 bytes into 24 characters.
    EXPECT_EQ(zeroIv.size(), 24u);
    // SymEncrypt2 with a zero IV is the same; it leaves the API code alone.
    EXPECT_EQ(VELK_SymEncrypt(KEY, data, 0), 36900);
    ASSERT_EQ(SymEncrypt2(KEY, data, ZERO_IV, 8), 0);
    EXPECT_EQ(zeroIv, VELK_GetSymEncryptedData());
    EXPECT_EQ(VELK_GetErrorCode(), 36900);
    EXPECT_EQ(SymEncrypt2(KEY, data, nullptr, 8), 36900);

    // Decryption with another key fails on the padding of the last block.
    unsigned char other[24];
    std::memcpy(other, KEY, 24);
    // DES ignores the lowest bit of each key byte, so flipping 0x01 would leave the key unchanged;
    // flipping 0x02 changes the first key, and decryption then fails in EVP_DecryptFinal_ex when
    // it checks the padding.
    other[0] ^= 0x02;
    EXPECT_EQ(VELK_SymDecrypt(other, zeroIv.c_str()), 36876);
    EXPECT_STREQ(VELK_GetErrorMsg(), "openssl EVP_DecryptFinal_ex error!!");
    // A wrong IV only changes the first block.
    ASSERT_EQ(SymDecrypt2(KEY, zeroIv.c_str(), IV), 0);
    EXPECT_STRNE(VELK_GetSymDecryptedData(), "YWJjZGVmZ2g=");
    ASSERT_EQ(VELK_SymDecrypt(KEY, zeroIv.c_str()), 0);
    // With the right IV the result is again the Base64 of the eight data bytes.
    EXPECT_STREQ(VELK_GetSymDecryptedData(), "YWJjZGVmZ2g=");

    // No text, empty text, text that is not Base64, a cut block, a megabyte of garbage.
    const std::string megabyte(1 << 20, 'Q');
    for (const char* bad : { static_cast<const char*>(nullptr), "", "not base64 at all!",
             "AAAAAAAAAA==", megabyte.c_str() }) {
        int rc = VELK_SymDecrypt(KEY, bad);
        // Each bad input is refused either before decryption or in openssl's final step; which of
        // the two codes applies is pinned only for the cases checked after the loop.
        EXPECT_TRUE(rc == 36900 || rc == 36876) << rc;
    }
    EXPECT_EQ(VELK_SymDecrypt(KEY, nullptr), 36900);
    EXPECT_STREQ(VELK_GetErrorMsg(), "no decrypt data!!");
    // Twelve Base64 characters with two pad signs give 7 bytes, less than one 8-byte block, so
    // this fails in decryption rather than in the input check.
    EXPECT_EQ(VELK_SymDecrypt(KEY, "AAAAAAAAAA=="), 36876);
    EXPECT_STREQ(VELK_GetSymDecryptedData(), "YWJjZGVmZ2g=") << "a failure keeps the last result";
}

// ---- Digests ---------------------------------------------------------------------------------

struct HashCase
{
    const char* name;
    friend void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }
    const char* text;
    // The library's algorithm selector: the cases below pass 1 for SHA-1 and 2, 0 or 7 for
    // SHA-256.
    int algorithm;
    // The name openssl dgst takes after its dash, giving the reference digest for the same bytes.
    const char* openssl;
};

class HashAgainstOpenssl : public CryptoTest, public ::testing::WithParamInterface<HashCase>
{
};

TEST_P(HashAgainstOpenssl, SameDigest)
{
    const HashCase& c = GetParam();
    writeFile(dir / "data", c.text);
    std::string digest;
    // -binary makes openssl print the raw digest, so its Base64 can be compared with the library's
    // Base64 result.
    ASSERT_EQ(run(std::string("openssl dgst -") + c.openssl + " -binary " + (dir / "data").string(),
                  &digest),
        0);
    // The length is strlen of the text, so multibyte UTF-8 text is hashed as its bytes, the same
    // bytes writeFile gave openssl.
    ASSERT_EQ(VELK_Hash(reinterpret_cast<const unsigned char*>(c.text),
                  static_cast<int>(std::strlen(c.text)), c.algorithm),
        0);
    EXPECT_EQ(VELK_GetHashedData(), b64(digest));
}

INSTANTIATE_TEST_SUITE_P(Texts, HashAgainstOpenssl,
    ::testing::Values(HashCase { "AsciiSha1", "Transfer 1,000 to account 12345", 1, "sha1" },
        HashCase { "AsciiSha256", "Transfer 1,000 to account 12345", 2, "sha256" },
        HashCase { "ChineseSha1", "轉帳新臺幣一千元整給王小明", 1, "sha1" },
        HashCase { "ChineseSha256", "轉帳新臺幣一千元整給王小明", 0, "sha256" },
        HashCase { "AnyOtherValueIsSha256", "abc", 7, "sha256" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoTest, HashCodesAndHashFile)
{
    // Before any digest has been made the getter gives null.
    EXPECT_EQ(VELK_GetHashedData(), nullptr);
    ASSERT_EQ(VELK_Hash(reinterpret_cast<const unsigned char*>("abc"), 3, 1), 0);
    EXPECT_STREQ(VELK_GetHashedData(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // HashFile returns 0 here without the getter's value being checked.
    EXPECT_EQ(VELK_HashFile("/etc/hostname", 1), 0);
    EXPECT_EQ(VELK_Hash(nullptr, 3, 1), 36900);
    EXPECT_STREQ(VELK_GetErrorMsg(), "no hash data!!");
    EXPECT_EQ(VELK_Hash(reinterpret_cast<const unsigned char*>("abc"), 0, 2), 36900);
    EXPECT_STREQ(VELK_GetErrorMsg(), "no hash data Size!!");
    // A negative length is refused like a zero length; this call leaves 36900, which HashFile then
    // returns.
    EXPECT_EQ(VELK_Hash(reinterpret_cast<const unsigned char*>("abc"), -1, 2), 36900);
    // HashFile does nothing and answers the code the last call left.
    EXPECT_EQ(VELK_HashFile(nullptr, 0), 36900);
    EXPECT_STREQ(VELK_GetHashedData(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    const std::string megabyte(1 << 20, 'x');
    ASSERT_EQ(VELK_Hash(reinterpret_cast<const unsigned char*>(megabyte.data()), 1 << 20, 2), 0);
    // A SHA-256 digest has 32 bytes, whose Base64 is 44 characters; a SHA-1 digest of 20 bytes
    // gives 28.
    EXPECT_EQ(std::strlen(VELK_GetHashedData()), 44u);
}

// ---- EnvelopedData ---------------------------------------------------------------------------

class EnvelopeSizes : public CryptoTest, public ::testing::WithParamInterface<std::size_t>
{
};

// Sizes past the old 4096-byte envelope buffer are made and opened whole.
TEST_P(EnvelopeSizes, OpensslOpensOurs)
{
    const std::string plain = textOf(GetParam());
    const std::string cert = certB64("enc");
    ASSERT_EQ(VELK_CertEncrypt(cert.c_str(), reinterpret_cast<const unsigned char*>(plain.data()),
                  static_cast<int>(plain.size())),
        0)
        << VELK_GetErrorMsg();
    // The library's envelope is Base64 DER; it is stored raw so that openssl can parse and open
    // it.
    writeFile(dir / "env.der", unb64(VELK_GetCertEncryptedData()));
    std::string asn1;
    // asn1parse shows that the outer content type is EnvelopedData and that the content is
    // encrypted with triple DES in CBC mode.
    ASSERT_EQ(run("openssl asn1parse -inform DER -in " + (dir / "env.der").string(), &asn1), 0);
    EXPECT_NE(asn1.find("pkcs7-envelopedData"), std::string::npos);
    EXPECT_NE(asn1.find("des-ede3-cbc"), std::string::npos);
    std::string opened;
    // -binary stops openssl cms from converting line endings, so the opened bytes can equal the
    // plain text exactly; -recip and -inkey give the certificate and key the envelope was made
    // for.
    ASSERT_EQ(
        run("openssl cms -decrypt -binary -inform DER -in " + (dir / "env.der").string()
                + " -recip " + (pki / "enc.pem").string() + " -inkey " + (pki / "enc.key").string(),
            &opened),
        0);
    EXPECT_TRUE(opened == plain) << "openssl opened " << opened.size() << " bytes";
}

// Sizes of 1 byte, 3000, 100000 and a megabyte, each made and then opened by openssl.
INSTANTIATE_TEST_SUITE_P(Bytes, EnvelopeSizes, ::testing::Values(1, 3000, 100000, 1 << 20));

struct OpenCase
{
    const char* name;
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
    // True opens the envelope with the key from the PKCS#12 file, false with the key on the
    // SoftHSM2 card.
    bool pkcs12;
    std::size_t size;
};

class OpensslEnvelope : public CryptoTest, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(OpensslEnvelope, LibraryOpensIt)
{
    const OpenCase& c = GetParam();
    const std::string plain = textOf(c.size);
    writeFile(dir / "plain", plain);
    // openssl makes the envelope for the encryption certificate before any session is open, so
    // only the opening depends on the key's source.
    ASSERT_EQ(run("openssl cms -encrypt -des3 -binary -outform DER -in " + (dir / "plain").string()
                  + " -out " + (dir / "env.der").string() + " " + (pki / "enc.pem").string()),
        0);
    if (c.pkcs12)
        openEncryptionFile();
    else
        openCard();
    char* out = nullptr;
    int length = 0;
    const std::string envelope = b64(readFile(dir / "env.der"));
    // PKCS7Decrypt allocates the plain text into out and its length into length; the test frees
    // out with free.
    ASSERT_EQ(velk::PKCS7Decrypt(envelope.c_str(), &out, &length), 0) << velk::errorMsg;
    EXPECT_EQ(static_cast<std::size_t>(length), plain.size());
    EXPECT_TRUE(std::string(out, static_cast<std::size_t>(length)) == plain);
    std::free(out);
}

INSTANTIATE_TEST_SUITE_P(Keys, OpensslEnvelope,
    ::testing::Values(OpenCase { "CardKey", false, 200 },
        OpenCase { "CardKeyLongText", false, 100000 }, OpenCase { "FileKey", true, 200 },
        OpenCase { "FileKeyLongText", true, 100000 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoTest, EnvelopeCodes)
{
    const unsigned char data[4] = { 1, 2, 3, 4 };
    const std::string enc = certB64("enc");
    // Certificate input: none, empty, not Base64, cut short, a megabyte, and one whose key is not
    // RSA (PKCS#7 has no key transport for it).
    ASSERT_EQ(
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=EC "
            "-keyout "
            + (dir / "ec.key").string() + " -outform DER -out " + (dir / "ec.der").string()),
        0);
    const std::string ec = b64(readFile(dir / "ec.der"));
    // The certificate DER cut to its first 400 bytes and Base64-encoded again: valid Base64, but
    // not a whole certificate.
    const std::string cut = b64(unb64(enc.c_str()).substr(0, 400));
    const std::string megabyte(1 << 20, 'A');
    EXPECT_EQ(VELK_CertEncrypt(nullptr, data, 4), 36900);
    EXPECT_STREQ(VELK_GetErrorMsg(), "input para error!!");
    for (const std::string* bad : { &cut, &megabyte }) {
        // Base64 that does not hold a parsable certificate is refused by d2i_X509 with the same
        // code as the other certificate inputs below.
        EXPECT_EQ(VELK_CertEncrypt(bad->c_str(), data, 4), 32786);
        EXPECT_STREQ(VELK_GetErrorMsg(), "openssl d2i_X509 error!!");
    }
    EXPECT_EQ(VELK_CertEncrypt("", data, 4), 32786);
    EXPECT_EQ(VELK_CertEncrypt("%%% not base64 %%%", data, 4), 32786);
    // The EC certificate parses but still gets the code of a certificate that cannot be used,
    // since its key cannot transport a session key here.
    EXPECT_EQ(VELK_CertEncrypt(ec.c_str(), data, 4), 32786);
    EXPECT_EQ(VELK_CertEncrypt(enc.c_str(), nullptr, 4), 36900);
    // After every call above failed, the getter for the envelope still gives null.
    EXPECT_EQ(VELK_GetCertEncryptedData(), nullptr);

    // Opening: no card session, then input that is no envelope, then envelopes for a certificate
    // that the card lacks and for one whose key it lacks.
    char* out = nullptr;
    int length = 0;
    // Without a card session the call fails before it looks at the input, with its own code.
    EXPECT_EQ(velk::PKCS7Decrypt("AAAA", &out, &length), 32769);
    EXPECT_NE(std::string(velk::errorMsg).find("no token available"), std::string::npos);
    openCard();
    // Null, empty, non-Base64 input and a certificate rather than an envelope all give the same
    // code.
    for (const char* bad : { static_cast<const char*>(nullptr), "", "garbage!", enc.c_str() })
        EXPECT_EQ(velk::PKCS7Decrypt(bad, &out, &length), 32788);
    for (const auto& [name, expected] :
        { std::pair { "long", 32790 }, std::pair { "sign_nokey", 32791 } }) {
        ASSERT_EQ(VELK_CertEncrypt(certB64(name).c_str(), data, 4), 0) << VELK_GetErrorMsg();
        EXPECT_EQ(velk::PKCS7Decrypt(VELK_GetCertEncryptedData(), &out, &length), expected) << name;
    }
    // No call above succeeded, so out was never given a buffer.
    EXPECT_EQ(out, nullptr);
}

// ---- Session key -----------------------------------------------------------------------------

std::string serialDerOf(const fs::path& pem)
{
    // Reads a PEM certificate and returns its serial number as a DER INTEGER, the same form the
    // wrapped session key carries after its '@'.
    std::string text = readFile(pem);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    // With der null, i2d_ASN1_INTEGER allocates the buffer itself, so it must be released with
    // OPENSSL_free.
    int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

TEST_F(CryptoTest, SessionKeyWrappedHereUnwrappedOnCardAndFile)
{
    openCard();
    // generate3DESkey fills the 24-byte tDesKey; a card session is opened first.
    ASSERT_EQ(velk::generate3DESkey(), 0);
    Bytes key(velk::tDesKey, velk::tDesKey + 24);
    for (unsigned char b : key) {
        int ones = 0;
        // Counts the bits set in one byte: DES keys use odd parity, so each byte must have an odd
        // count.
        for (int i = 0; i < 8; ++i)
            ones += (b >> i) & 1;
        EXPECT_EQ(ones % 2, 1) << "every key byte has odd parity";
    }
    char* wrapped = nullptr;
    // The wrapped text is "<Base64 of RSA-encrypted key>@<Base64 of serial DER>"; the part after
    // '@' is checked against the certificate's serial number.
    ASSERT_EQ(velk::Encrypt3DesKey(certB64("enc").c_str(), &wrapped), 0) << velk::errorMsg;
    const std::string text = wrapped;
    std::free(wrapped);
    EXPECT_EQ(unb64(text.substr(text.find('@') + 1).c_str()), serialDerOf(pki / "enc.pem"));

    // The key buffer is cleared first, so a match afterwards shows that Decrypt3DesKey wrote the
    // key from the card.
    std::memset(velk::tDesKey, 0, 24);
    ASSERT_EQ(velk::Decrypt3DesKey(text.c_str()), 0) << velk::errorMsg;
    EXPECT_TRUE(Bytes(velk::tDesKey, velk::tDesKey + 24) == key);

    // openssl decrypts the wrapped key with the certificate's key too.
    writeFile(dir / "wrapped", unb64(text.substr(0, text.find('@')).c_str()));
    std::string plain;
    // openssl decrypts with PKCS#1 v1.5 padding, showing the wrapped part is a standard RSA
    // encryption of the 24 raw key bytes.
    ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey " + (pki / "enc.key").string()
                      + " -pkeyopt rsa_padding_mode:pkcs1 -in " + (dir / "wrapped").string(),
                  &plain),
        0);
    EXPECT_TRUE(plain == std::string(key.begin(), key.end()));

    // The card session is closed and the PKCS#12 file opened, so pkcs12Decrypt3DesKey unwraps the
    // same text with the file's key.
    velk::interfinalize();
    openEncryptionFile();
    std::memset(velk::tDesKey, 0, 24);
    ASSERT_EQ(velk::pkcs12Decrypt3DesKey(text.c_str()), 0) << velk::errorMsg;
    EXPECT_TRUE(Bytes(velk::tDesKey, velk::tDesKey + 24) == key);
}

TEST_F(CryptoTest, SessionKeyWrappedByOpensslUnwrappedOnCard)
{
    const std::string key = "0123456789abcdefFEDCBA98";
    writeFile(dir / "key", key);
    std::string wrapped;
    ASSERT_EQ(run("openssl pkeyutl -encrypt -pubin -inkey " + (pki / "enc.pub.pem").string()
                      + " -pkeyopt rsa_padding_mode:pkcs1 -in " + (dir / "key").string(),
                  &wrapped),
        0);
    // The text is built in the same "wrapped@serial" form that Encrypt3DesKey produces, so the
    // card finds its key by the serial.
    const std::string text = b64(wrapped) + "@" + b64(serialDerOf(pki / "enc.pem"));
    openCard();
    ASSERT_EQ(velk::Decrypt3DesKey(text.c_str()), 0) << velk::errorMsg;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(velk::tDesKey), 24), key);
}

TEST_F(CryptoTest, SessionKeyCodes)
{
    char* wrapped = nullptr;
    // Before registerCrypto both directions fail with the same message, each with its own code.
    EXPECT_EQ(velk::Encrypt3DesKey(certB64("enc").c_str(), &wrapped), 36877);
    EXPECT_STREQ(velk::errorMsg, "No init crypto!!");
    EXPECT_EQ(velk::Decrypt3DesKey("a@b"), 36878);
    EXPECT_STREQ(velk::errorMsg, "No init crypto!!");
    velk::registerCrypto(true);
    EXPECT_EQ(velk::Encrypt3DesKey(nullptr, &wrapped), 36877);
    EXPECT_STREQ(velk::errorMsg, "no base64X509 error!!");
    EXPECT_EQ(velk::Encrypt3DesKey("bm30KOOlM2WwiR==", &wrapped), 36877);
    EXPECT_STREQ(velk::errorMsg, "openssl d2i_X509 error!!");
    // sign_new's certificate parses but lacks the key-encipherment usage, so it cannot wrap a key.
    EXPECT_EQ(velk::Encrypt3DesKey(certB64("sign_new").c_str(), &wrapped), 36877);
    EXPECT_STREQ(velk::errorMsg, "no KeyEncipherment KeyUsage!!");
    EXPECT_EQ(wrapped, nullptr);

    // Null, empty, text without '@' and text with nothing after '@' are all refused before any
    // slot is checked.
    for (const char* bad : { static_cast<const char*>(nullptr), "", "no at sign", "AAAA@" }) {
        EXPECT_EQ(velk::Decrypt3DesKey(bad), 36878);
        EXPECT_STREQ(velk::errorMsg, "no input data error!!");
    }
    // Well-formed text without a card session fails at the slot check.
    EXPECT_EQ(velk::Decrypt3DesKey("AAAA@AgEB"), 36878);
    EXPECT_STREQ(velk::errorMsg, "no slot error!!");
    openCard();
    // A serial that no certificate on the card has; then a short, cut serial.
    EXPECT_EQ(velk::Decrypt3DesKey("AAAA@AgIRIg=="), 36878);
    EXPECT_NE(std::string(velk::errorMsg).find("no cert available"), std::string::npos);
    EXPECT_EQ(velk::Decrypt3DesKey("AAAA@Ag=="), 36878);

    // pkcs12Decrypt3DesKey gives its own codes: one for text without '@', another before the file
    // is open, and, once it is open, one for a serial that does not match and one for a matching
    // serial with a wrapped part that does not decrypt.
    EXPECT_EQ(velk::pkcs12Decrypt3DesKey("no at sign"), 32881);
    EXPECT_EQ(velk::pkcs12Decrypt3DesKey("AAAA@AgEB"), 32877);
    velk::interfinalize();
    openEncryptionFile();
    EXPECT_EQ(velk::pkcs12Decrypt3DesKey("AAAA@AgEB"), 32878);
    const std::string serial = b64(serialDerOf(pki / "enc.pem"));
    EXPECT_EQ(velk::pkcs12Decrypt3DesKey(("AAAA@" + serial).c_str()), 32880);
    // Both return 0 and leave the error message empty.
    EXPECT_EQ(velk::encryptBy3Des(), 0);
    EXPECT_EQ(velk::decryptBy3Des(), 0);
    EXPECT_STREQ(velk::errorMsg, "");
}

} // namespace
