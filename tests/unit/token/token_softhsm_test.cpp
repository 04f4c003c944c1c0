// The token operations that the exported API does not reach (the older PIN change, PIN
// initialisation, random numbers, certificates by id and serial lists, the signing variant that
// chooses its own certificate, SHA-1 digest signing), against a copy of the test CA's SoftHSM2
// token; openssl checks the signatures.
#include "token/p11_main.hpp"

#include "sanitizer_options.hpp"
#include "token_ca_support.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const USER_PIN = "123456";

using token_ca::readText;
using token_ca::writeBytes;

// Runs a command; its exit status (output discarded).
int run(const std::string& command)
{
    // std::system hands back a wait status rather than the command's exit code, so it is unpacked
    // here. A command ended by a signal gives -1, and any test that compares the result with 0
    // then fails.
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the Base64 text to a ".b64" file beside p, then has openssl decode it into p. The -A
// option reads the input as one line with no breaks. The ASSERT_EQ is fatal only inside this
// helper: a failed decode returns from writeBase64, but the calling test keeps running.
void writeBase64(const fs::path& p, const char* text)
{
    writeBytes(p.string() + ".b64", text, std::strlen(text));
    ASSERT_EQ(
        run("openssl base64 -d -A -in '" + p.string() + ".b64' -out '" + p.string() + "'"), 0);
}

class TokenOperations : public ::testing::Test
{
protected:
    // Each test makes the "token-ops" copy again and takes its directory and the PKI directory
    // from it. A failed copy stops the test before it reaches the library.
    void SetUp() override
    {
        ASSERT_TRUE(token.make("token-ops"));
        dir = token.dir;
        pki = token.pki;
    }

    // Runs after every test, including tests that never called openCard.
    void TearDown() override { velk::interfinalize(); }

    // Sets token type 2 with the SoftHSM module list, then queries the card status, then logs in.
    // Tests pass login=false when the function they check needs no login, or when they want to see
    // its not-logged-in error.
    void openCard(bool login = true)
    {
        ASSERT_EQ(VELK_SetTokenType(2, SOFTHSM_MODULE), 0);
        ASSERT_EQ(VELK_GetCardStatus(), 0);
        if (login) {
            ASSERT_EQ(VELK_Login(USER_PIN, nullptr), 0) << VELK_GetErrorMsg();
        }
    }

    // Reads velk::errorMsg directly; the agent API's VELK_GetErrorMsg is not involved.
    std::string message() const { return velk::errorMsg; }

    token_ca::TokenCopy token;
    fs::path dir;
    fs::path pki;
};

// Every failure gives the same code, 36916, so only the message tells them apart. The checks run
// in order: null old PIN, null new PIN, no loaded context, wrong PIN, success. Logging in with
// "654321" afterwards proves the token now holds the new PIN.
TEST_F(TokenOperations, OlderPinChange)
{
    EXPECT_EQ(velk::change_pin(nullptr, "1"), 36916);
    EXPECT_EQ(message(), "no oldpin!!");
    EXPECT_EQ(velk::change_pin("1", nullptr), 36916);
    EXPECT_EQ(message(), "no newpin!!");
    EXPECT_EQ(velk::change_pin("1", "2"), 36916);
    EXPECT_EQ(message(), "no load CTX!!");
    openCard();
    EXPECT_EQ(velk::change_pin("000000", "654321"), 36916);
    EXPECT_EQ(message(), "pin error!!");
    EXPECT_EQ(velk::change_pin(USER_PIN, "654321"), 0);
    EXPECT_EQ(velk::interlogin("654321"), 0);
}

TEST_F(TokenOperations, PinInitialisation)
{
    // A null PIN is refused with 32806 and leaves the message empty.
    EXPECT_EQ(velk::Init_PIN(nullptr), 32806);
    EXPECT_EQ(message(), "");
    // The library is not initialised yet, so 32804 comes before any check on the PIN's length.
    EXPECT_EQ(velk::Init_PIN("0102030405060708"), 32804);
    EXPECT_NE(message().find("No init library"), std::string::npos) << message();
    openCard();
    // Only a security officer may set the user PIN; the token's refusal comes back as its text.
    // The over-long text is cut to the 8 bytes the block holds.
    EXPECT_EQ(velk::Init_PIN("0102030405060708090A0B0C0D0E0F1011121314"), 32807);
    EXPECT_NE(message().find("PKCS11 library"), std::string::npos) << message();
}

TEST_F(TokenOperations, RandomNumbers)
{
    // The same pointer and length are used for all three calls; only successful calls allocate a
    // string, and the caller frees it with std::free.
    char* hex = nullptr;
    int length = 0;
    EXPECT_EQ(velk::GenRandomNumber(&hex, &length), 32804);
    // Random numbers need an open card but no login.
    openCard(false);
    ASSERT_EQ(velk::GenRandomNumber(&hex, &length), 0) << message();
    std::string first = hex;
    std::free(hex);
    // The length is 8 bytes, and each byte becomes two uppercase hex digits, giving the 16
    // characters checked below.
    EXPECT_EQ(length, 8);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first;
    ASSERT_EQ(velk::GenRandomNumber(&hex, &length), 0);
    // Two 8-byte draws are equal with a chance of 2^-64, so a match here points to a repeated
    // buffer.
    EXPECT_NE(first, hex);
    std::free(hex);
}

TEST_F(TokenOperations, CardTypeQuery)
{
    // Before any slot is open, the function returns 0 and reports its error only through
    // velk::ErrorCode and the message.
    EXPECT_EQ(velk::GetCardType(), 0);
    EXPECT_EQ(velk::ErrorCode, 36898);
    EXPECT_EQ(message(), "no slot!!");
    openCard();
    ASSERT_EQ(VELK_SelectCert(1), 0);
    EXPECT_EQ(velk::GetCardType(), 0) << "SoftHSM2 reports no device error";
    EXPECT_EQ(velk::v_setectCert->key, nullptr) << "the query dropped the key objects";
}

TEST_F(TokenOperations, CertificatesByIdAndSerials)
{
    char* text = nullptr;
    // Before the card is opened, each of these calls gives its own code: 36873 for getCert, 36872
    // for getCardCertSerial.
    EXPECT_EQ(velk::getCert(1, &text), 36873);
    EXPECT_EQ(message(), "no slot!!");
    char list[4096] = "";
    EXPECT_EQ(velk::getCardCertSerial(list, sizeof(list)), 36872);
    openCard(false);
    // The fixture's ids are the single bytes 01 to 07.
    ASSERT_EQ(velk::getCert(1, &text), 0) << message();
    // Kind 1 gives the older signature certificate and kind 4 the encryption certificate, each as
    // the same Base64 text the PKI directory holds.
    EXPECT_EQ(text, readText(pki / "sign_old.b64"));
    std::free(text);
    ASSERT_EQ(velk::getCert(4, &text), 0);
    EXPECT_EQ(text, readText(pki / "enc.b64"));
    std::free(text);
    EXPECT_EQ(velk::getCert(5, &text), 36873) << "kinds go from 1 to 4";
    EXPECT_EQ(message(), "no cert!!");
    // Kind 0 lies below the range and is refused with the same code as 5.
    EXPECT_EQ(velk::getCert(0, &text), 36873);

    ASSERT_EQ(velk::getCardCertSerial(list, sizeof(list)), 0);
    std::string serials = list;
    // Each serial ends with '@', one for each of the seven certificates in the fixture.
    EXPECT_EQ(std::count(serials.begin(), serials.end(), '@'), 7);
    EXPECT_NE(serials.find("80A1B2C3D4E5F601@"), std::string::npos) << serials;
    EXPECT_NE(serials.find("1001@"), std::string::npos) << serials;
    // A short buffer keeps whole serials only.
    char small[12] = "";
    ASSERT_EQ(velk::getCardCertSerial(small, sizeof(small)), 0);
    std::string kept = small;
    EXPECT_LE(kept.size(), 11u);
    EXPECT_TRUE(kept.empty() || kept.back() == '@') << kept;
    // A null buffer gives 36900 rather than a crash.
    EXPECT_EQ(velk::getCardCertSerial(nullptr, 10), 36900);
}

TEST_F(TokenOperations, SigningVariantChoosesItsCertificate)
{
    // The signer is not named by the caller: the function picks the newest signature certificate
    // and returns it in `signer`.
    const std::string data = "signed by the newest signature certificate";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    char* p7 = nullptr;
    char* signer = nullptr;
    // All three refusals share 36865. The message shows which check came first: no crypto context,
    // then zero size, then no key or no login.
    EXPECT_EQ(
        velk::interPKCS7Sign(0, 0, bytes, 0, static_cast<int>(data.size()), &p7, &signer), 36865);
    EXPECT_EQ(message(), "No init crypto!!");
    openCard(false);
    EXPECT_EQ(velk::interPKCS7Sign(0, 0, bytes, 0, 0, &p7, &signer), 36865);
    EXPECT_EQ(message(), "no signdataSize!!");
    EXPECT_EQ(
        velk::interPKCS7Sign(0, 0, bytes, 0, static_cast<int>(data.size()), &p7, &signer), 36865);
    EXPECT_EQ(message(), "no privateKey or no login!!");
    ASSERT_EQ(VELK_Login(USER_PIN, nullptr), 0);

    writeBytes(dir / "data", data.data(), data.size());
    // Both forms are checked: 0 embeds the content and 1 leaves it out. A detached signature needs
    // the data file passed to openssl as -content.
    for (int detached : { 0, 1 }) {
        SCOPED_TRACE(detached);
        ASSERT_EQ(velk::interPKCS7Sign(
                      0, 0, bytes, detached, static_cast<int>(data.size()), &p7, &signer),
            0)
            << message();
        EXPECT_EQ(signer, readText(pki / "sign_new.b64"));
        writeBase64(dir / "p7.der", p7);
        std::string content = detached != 0 ? " -content '" + (dir / "data").string() + "'" : "";
        // -noverify skips the certificate chain, so only the signature over the content is
        // checked. -binary keeps openssl from changing line endings before hashing.
        EXPECT_EQ(run("openssl cms -verify -binary -noverify -inform DER -in '"
                      + (dir / "p7.der").string() + "'" + content + " -out '"
                      + (dir / "out").string() + "'"),
            0);
        // Whether detached or not, openssl writes the signed content to "out", and it must equal
        // the input.
        EXPECT_EQ(readText(dir / "out"), data);
        std::free(p7);
        std::free(signer);
    }
}

// This test uses the PKCS#12 file rather than the token, so no card is opened.
TEST_F(TokenOperations, Sha1DigestSigning)
{
    ASSERT_EQ(velk::loadPKCS12((pki / "sign_new.p12").c_str(), "p12-secret"), 0) << message();
    const std::string data = "digest made by the caller";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // EVP_PKEY_get_size gives the largest signature the key can make, so the buffer always fits;
    // siglen then gives the real length.
    std::vector<unsigned char> sig(static_cast<size_t>(EVP_PKEY_get_size(velk::p12pkey)));
    unsigned int siglen = 0;
    ASSERT_EQ(velk::PKCS12_sign_sha1hashed(digest, sig.data(), &siglen, velk::p12pkey), 1);
    // A null key makes the function return 0, with no signature written.
    EXPECT_EQ(velk::PKCS12_sign_sha1hashed(digest, sig.data(), &siglen, nullptr), 0);
    writeBytes(dir / "sig", sig.data(), siglen);
    writeBytes(dir / "data", data.data(), data.size());
    // openssl hashes the data file itself with SHA-1. Passing verification therefore shows that
    // the signature was made over the SHA-1 digest of the data, which was passed in already
    // computed.
    EXPECT_EQ(
        run("openssl dgst -sha1 -verify '" + (pki / "sign_new.pub.pem").string() + "' -signature '"
            + (dir / "sig").string() + "' '" + (dir / "data").string() + "'"),
        0);
    // Releases the loaded PKCS#12 state that velk::p12pkey refers to.
    velk::reSetPkcs12();
}

} // namespace
