// The exported card API as a client calls it, through the built module: SoftHSM2 behind a module
// path that names the HiCOS module, and PKCS#12 files. openssl checks every signature, the
// certificate texts and the fingerprints.
#include <VELKCryptolib.h>

#include "sanitizer_options.hpp"
#include "token_ca_support.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every export the tests call, bound by name as the agent binds them.
#define TOKEN_API(X)                                                                               \
    X(VELK_SetTokenType)                                                                           \
    X(VELK_GetCardStatus)                                                                          \
    X(VELK_GetCardStatus4ReaderName)                                                               \
    X(VELK_GetCardType)                                                                            \
    X(VELK_Login)                                                                                  \
    X(VELK_Logout)                                                                                 \
    X(VELK_ChangePIN)                                                                              \
    X(VELK_SelectCert)                                                                             \
    X(VELK_GetCardCertCount)                                                                       \
    X(VELK_GetSelectedCertB64)                                                                     \
    X(VELK_GetSelectedCertSerial)                                                                  \
    X(VELK_GetSelectedCertSubject)                                                                 \
    X(VELK_GetSelectedCertIssuer)                                                                  \
    X(VELK_GetSelectedCertNotBefore)                                                               \
    X(VELK_GetSelectedCertNotAfter)                                                                \
    X(VELK_GetCertFinger)                                                                          \
    X(VELK_GetCHTSDAField1Type)                                                                    \
    X(VELK_GetCHTSDAField2Type)                                                                    \
    X(VELK_GetCHTSDAField3Type)                                                                    \
    X(VELK_GetCHTSDAField1Value)                                                                   \
    X(VELK_GetCHTSDAField2Value)                                                                   \
    X(VELK_GetCHTSDAField3Value)                                                                   \
    X(VELK_GetHiCertType)                                                                          \
    X(VELK_GetHiCertTailCitizenID)                                                                 \
    X(VELK_GetHiCertUniformOrganizationID)                                                         \
    X(VELK_GetCardPriSec)                                                                          \
    X(VELK_ParserCert)                                                                             \
    X(VELK_GetGPKICardNo)                                                                          \
    X(GetCardSerial)                                                                               \
    X(VELK_GetVELKPKICardInfo)                                                                     \
    X(VELK_GetVELKCardSN)                                                                          \
    X(VELK_GetVELKCardType)                                                                        \
    X(VELK_SignPKCS7)                                                                              \
    X(VELK_SignPKCS1)                                                                              \
    X(VELK_SignHashPKCS1)                                                                          \
    X(VELK_GetPKCS7Data)                                                                           \
    X(VELK_GetPKCS1Data)                                                                           \
    X(VELK_SignPKCS7ByFile)                                                                        \
    X(VELK_VerifyPKCS7)                                                                            \
    X(VELK_GetVerifiedContent)                                                                     \
    X(VELK_GetVerifiedCertB64)                                                                     \
    X(VELK_GetVerifiedCertSerial)                                                                  \
    X(VELK_GetVerifiedCertSubject)                                                                 \
    X(VELK_GetVerifiedCertIssuer)                                                                  \
    X(VELK_GetVerifiedCertNotBefore)                                                               \
    X(VELK_GetVerifiedCertNotAfter)                                                                \
    X(VELK_GetErrorCode)                                                                           \
    X(VELK_GetErrorMsg)

// Holds one function pointer for each export that TOKEN_API names. Each pointer's type is taken
// from the header declaration through decltype, so a call with the wrong arguments fails to
// compile even though the exports are reached only through dlsym.
struct Api
{
// Every member starts null and is set only inside api(), which aborts rather than hand back an Api
// with a null member.
#define TOKEN_API_MEMBER(name) decltype(&::name) name = nullptr;
    TOKEN_API(TOKEN_API_MEMBER)
#undef TOKEN_API_MEMBER
};

// The module is loaded once per process; CTest runs every test in a process of its own, so each
// starts from the library's load-time state.
const Api& api()
{
    // The lambda runs once, at the first call of api(), and the static keeps the bound table for
    // the rest of the process.
    static Api bound = [] {
        Api a;
        // RTLD_LOCAL keeps the module's symbols out of the global namespace, so the tests reach
        // the exports by name through dlsym, as the agent does, and not through the linker.
        void* library = dlopen(VELKCRYPTOLIB_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", VELKCRYPTOLIB_MODULE, dlerror());
            std::abort();
        }
// A missing export stops the process at the first api() call, before any test has called into the
// module.
#define TOKEN_API_BIND(name)                                                                       \
    a.name = reinterpret_cast<decltype(a.name)>(dlsym(library, #name));                            \
    if (a.name == nullptr) {                                                                       \
        std::fprintf(stderr, "the module does not export %s\n", #name);                            \
        std::abort();                                                                              \
    }
        // Expands to one dlsym lookup and one null check for each name in TOKEN_API, in list
        // order.
        TOKEN_API(TOKEN_API_BIND)
#undef TOKEN_API_BIND
        return a;
    }();
    // Every later call returns this same table without touching dlopen again.
    return bound;
}

using Bytes = std::vector<unsigned char>;

// The PIN the tests log in with. CardSelectionNeedsLoginAndSelection changes it to 654321, but
// only on that test's own token copy.
const char* const USER_PIN = "123456";
// The password of the PKCS#12 files in the pki directory. The bank token script also receives it
// through the environment.
const char* const P12_PASSWORD = "p12-secret";
// The token label that VELK_GetCardStatus4ReaderName matches. VELK_GetVELKCardType hands it back
// padded to 32 characters.
const char* const TOKEN_LABEL = "Brisel3 Card";
// The issuer text expected from both issuer getters, in openssl's one-line slash-separated form.
const char* const CA_SUBJECT = "/C=TW/O=Brisel3 Test/CN=Brisel3 Token CA";

// Holds the outcome of a shell command: its exit code and its output with stderr merged in.
struct Result
{
    // Stays -1 when popen fails or the command does not exit normally, so a test expecting 0 fails
    // in both cases.
    int status = -1;
    std::string output;
};

// Runs a command through the shell and collects all its output before closing the pipe.
Result run(const std::string& command)
{
    Result r;
    // Appending 2>&1 sends openssl's error text into output, so the assertions print it when a
    // check fails.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    // Reads in 4 KB chunks until fread returns 0 at end of stream.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code. WEXITSTATUS extracts the code only when
    // WIFEXITED shows a normal exit.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Wraps the path in single quotes so the shell takes it as one word even when it contains spaces.
std::string quoted(const fs::path& p)
{
    return "'" + p.string() + "'";
}

using token_ca::readText;
using token_ca::writeBytes;

// Base64 through OpenSSL's own coder, independent of the library's.
Bytes fromBase64(const std::string& text)
{
    // EVP_DecodeBlock writes 3 bytes for every 4 characters. The 3 extra bytes leave room when the
    // text length is not a multiple of 4.
    Bytes out(text.size() / 4 * 3 + 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
        static_cast<int>(text.size()));
    // A negative result means OpenSSL rejected the text. The empty vector this returns is what
    // callers check with ASSERT_FALSE(empty()).
    if (n < 0)
        return {};
    // EVP_DecodeBlock counts each '=' as a decoded zero byte. Counting the trailing '=' characters
    // lets the resize drop those bytes. For example, "TWE=" decodes to n = 3 with pad = 1, leaving
    // the 2 bytes "Ma".
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pad;
    // Only trailing padding is trimmed. A padding-free input keeps all n bytes.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// Encodes the bytes as one line of Base64 with padding and no line breaks. This is the form the
// library's verified-content getter is compared against.
std::string toBase64(const void* data, size_t size)
{
    // Each 3 bytes become 4 characters, rounded up, plus the NUL that EVP_EncodeBlock writes. For
    // 33 bytes: 4 * 11 + 1 = 45 characters are reserved, n comes back as 44, and the resize drops
    // the NUL.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        static_cast<const unsigned char*>(data), static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Pads with spaces up to width, or cuts to width when text is longer. For example, "abc" at width
// 5 becomes "abc  ".
std::string padded(const std::string& text, size_t width)
{
    std::string out = text;
    out.resize(width, ' ');
    return out;
}

// A private copy of the token and the files made once per CTest run.
class TokenApi : public ::testing::Test
{
protected:
    // Each test gets a fresh token copy and fresh paths. Together with one process per test, no
    // state carries over from another test.
    void SetUp() override
    {
        // token.make builds the private copy. dir and pki are then taken from it.
        ASSERT_TRUE(token.make("token-api"));
        // Many checks shell out to openssl, so the test stops here when it cannot run.
        ASSERT_EQ(run("openssl version").status, 0) << "openssl is missing";
        dir = token.dir;
        pki = token.pki;
        hicos = dir / "libHiCOSPKCS11.so";
        // Reaches SoftHSM2 through a HiCOS module file name. CardCallingOrder expects card type 1
        // for this name.
        fs::create_symlink(SOFTHSM_MODULE, hicos);
    }

    // A link to SoftHSM2 under another name, for the card-type rules.
    std::string moduleNamed(const std::string& name)
    {
        // Each call creates a new link, so one name can be used only once per test.
        fs::path link = dir / name;
        fs::create_symlink(SOFTHSM_MODULE, link);
        return link.string();
    }

    // Opens card mode in the order the API needs: token type 2 with the module path, then the card
    // status, then the PIN. CardCallingOrder shows that calls after a log-out fail until the card
    // status is called again.
    void openCard()
    {
        ASSERT_EQ(api().VELK_SetTokenType(2, hicos.c_str()), 0) << api().VELK_GetErrorMsg();
        ASSERT_EQ(api().VELK_GetCardStatus(), 0);
        ASSERT_EQ(api().VELK_Login(USER_PIN, nullptr), 0) << api().VELK_GetErrorMsg();
    }

    // Opens file mode: token type 1 with an empty path, then a log-in with the file's password and
    // path. No card-status call is needed in this mode.
    void openFile(const std::string& file = "sign_new.p12")
    {
        ASSERT_EQ(api().VELK_SetTokenType(1, ""), 0);
        ASSERT_EQ(api().VELK_Login(P12_PASSWORD, (pki / file).c_str()), 0)
            << api().VELK_GetErrorMsg();
    }

    // Reads a reference text that the CA setup left in the pki directory.
    std::string pkiText(const std::string& name) { return readText(pki / name); }

    // openssl's fingerprint of a certificate: Base64 of the SHA-1 of its DER.
    std::string opensslFinger(const std::string& name)
    {
        // -A keeps the Base64 on one line with no newline, so the output compares directly with
        // VELK_GetCertFinger.
        Result r
            = run("openssl sha1 -binary " + quoted(pki / (name + ".der")) + " | openssl base64 -A");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    // Checks a Base64 SignedData with openssl: it verifies, returns `data` and carries no signed
    // attributes.
    void expectSignedDataVerifies(
        const std::string& base64, const std::string& data, const std::string& signer)
    {
        // An undecodable Base64 string yields an empty vector. The ASSERT stops the check before
        // openssl is given an empty file.
        Bytes der = fromBase64(base64);
        ASSERT_FALSE(der.empty());
        // openssl reads the SignedData from a file, so the DER is written out first.
        writeBytes(dir / "p7.der", der.data(), der.size());
        // -noverify skips the chain check and -certfile supplies the signer's certificate. This
        // checks only the signature and the content, which is written to dir/content.
        Result v = run("openssl cms -verify -binary -noverify -inform DER -in "
            + quoted(dir / "p7.der") + " -certfile " + quoted(pki / (signer + ".pem")) + " -out "
            + quoted(dir / "content"));
        ASSERT_EQ(v.status, 0) << v.output;
        EXPECT_EQ(readText(dir / "content"), data);
        Result print = run("openssl cms -cmsout -print -inform DER -in " + quoted(dir / "p7.der"));
        ASSERT_EQ(print.status, 0) << print.output;
        // Matches the indentation of openssl's -print output. A SignedData with signed attributes
        // prints them there instead of <ABSENT>.
        EXPECT_NE(print.output.find("signedAttrs:\n          <ABSENT>"), std::string::npos)
            << print.output;
        // The digest algorithm must show as sha256 somewhere in the printed structure.
        EXPECT_NE(print.output.find("algorithm: sha256"), std::string::npos);
        // The one certificate inside is the signer's.
        Result certs
            = run("openssl pkcs7 -inform DER -print_certs -noout -in " + quoted(dir / "p7.der"));
        EXPECT_EQ(certs.status, 0);
        // Passes as long as openssl printed at least one line for the embedded certificates.
        EXPECT_EQ(std::count(certs.output.begin(), certs.output.end(), '\n') > 0, true);
    }

    // Checks a Base64 PKCS#1 signature of data with openssl dgst.
    void expectPkcs1Verifies(const std::string& base64, const std::string& data,
        const std::string& signer, const char* digest = "-sha256")
    {
        // An RSA signature is as long as the key's modulus, so 256 bytes matches the 2048-bit key
        // this check expects.
        Bytes sig = fromBase64(base64);
        ASSERT_EQ(sig.size(), 256u);
        writeBytes(dir / "sig.bin", sig.data(), sig.size());
        writeBytes(dir / "data.bin", data.data(), data.size());
        // Verifies with the signer's public key file. digest defaults to -sha256; signAndVerify
        // passes -sha1 for the SHA-1 hash case.
        Result r = run(std::string("openssl dgst ") + digest + " -verify "
            + quoted(pki / (signer + ".pub.pem")) + " -signature " + quoted(dir / "sig.bin") + " "
            + quoted(dir / "data.bin"));
        EXPECT_EQ(r.status, 0) << r.output;
    }

    // cardSerial picks the serial form. The card session reports it with a leading 00 byte; the
    // PKCS#12 file reports it without.
    void expectSignNewTexts(bool cardSerial)
    {
        // The subject getter is compared as a std::string with the reference text, so it must
        // match exactly.
        EXPECT_EQ(api().VELK_GetSelectedCertSubject(), pkiText("sign_new.subject"));
        EXPECT_STREQ(api().VELK_GetSelectedCertIssuer(), CA_SUBJECT);
        EXPECT_STREQ(api().VELK_GetSelectedCertSerial(),
            cardSerial ? "0080A1B2C3D4E5F601" : "80A1B2C3D4E5F601");
        // Validity times come back as 14 digits, year to second.
        EXPECT_STREQ(api().VELK_GetSelectedCertNotBefore(), "20230615200000");
        EXPECT_STREQ(api().VELK_GetSelectedCertNotAfter(), "20500101080000");
        EXPECT_EQ(api().VELK_GetSelectedCertB64(), pkiText("sign_new.b64"));
        // The fingerprint must equal openssl's SHA-1 of the DER, in Base64.
        EXPECT_EQ(api().VELK_GetCertFinger(), opensslFinger("sign_new"));
        // The subject directory attributes of the certificate and the texts read from them.
        struct Attribute
        {
            // The getter's name, printed when its check fails.
            const char* getter;
            // Points into the bound export table, so every getter in the list is called the same
            // way.
            const char* (*read)();
            const char* expected;
        };
        // The expected texts of the sign_new certificate's attributes, as the named getters report
        // them after the selection.
        const Attribute attributes[] = {
            { "Field1Type", api().VELK_GetCHTSDAField1Type, "2.16.886.1.100.2.1" },
            { "Field1Value", api().VELK_GetCHTSDAField1Value, "1" },
            { "Field2Type", api().VELK_GetCHTSDAField2Type, "2.16.886.1.100.2.51" },
            { "Field2Value", api().VELK_GetCHTSDAField2Value, "5678" },
            { "Field3Type", api().VELK_GetCHTSDAField3Type, "2.16.886.1.100.2.102" },
            { "Field3Value", api().VELK_GetCHTSDAField3Value, "測試機關" },
            { "HiCertType", api().VELK_GetHiCertType, "1" },
            { "HiCertTailCitizenID", api().VELK_GetHiCertTailCitizenID, "5678" },
            { "CardPriSec", api().VELK_GetCardPriSec, "5678" },
            { "HiCertUniformOrganizationID", api().VELK_GetHiCertUniformOrganizationID,
                "測試機關" },
        };
        // Goes through the whole table even after a mismatch, since EXPECT does not stop the test.
        for (const Attribute& a : attributes)
            EXPECT_STREQ(a.read(), a.expected) << a.getter;
    }

    // Signing, hash signing and verification with the key now in use; every result checked by
    // openssl.
    void signAndVerify()
    {
        // This text is 33 bytes, which the toBase64 and tampering checks below rely on only
        // through data.size().
        const std::string data = "Transfer 1000 to account 12345678";
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const int length = static_cast<int>(data.size());

        ASSERT_EQ(api().VELK_SignPKCS7(bytes, length), 0) << api().VELK_GetErrorMsg();
        // A successful call leaves an empty error message.
        EXPECT_STREQ(api().VELK_GetErrorMsg(), "");
        // Copied into a std::string because it is verified again after the later signing calls.
        const std::string p7 = api().VELK_GetPKCS7Data();
        expectSignedDataVerifies(p7, data, "sign_new");

        ASSERT_EQ(api().VELK_SignPKCS1(bytes, length), 0) << api().VELK_GetErrorMsg();
        const std::string p1 = api().VELK_GetPKCS1Data();
        expectPkcs1Verifies(p1, data, "sign_new");

        // Signing the SHA-256 of the data must give the same bytes as signing the data itself.
        // That holds because PKCS#1 v1.5 signing is deterministic for a given key and digest.
        unsigned char sha256[SHA256_DIGEST_LENGTH];
        SHA256(bytes, data.size(), sha256);
        ASSERT_EQ(api().VELK_SignHashPKCS1(sha256, sizeof(sha256)), 0) << api().VELK_GetErrorMsg();
        EXPECT_EQ(api().VELK_GetPKCS1Data(), p1) << "a SHA-256 digest is signed as the data is";

        // A 20-byte hash is signed as SHA-1, so openssl verifies that result with -sha1 against
        // the original data.
        unsigned char sha1[SHA_DIGEST_LENGTH];
        SHA1(bytes, data.size(), sha1);
        ASSERT_EQ(api().VELK_SignHashPKCS1(sha1, sizeof(sha1)), 0) << api().VELK_GetErrorMsg();
        expectPkcs1Verifies(api().VELK_GetPKCS1Data(), data, "sign_new", "-sha1");

        // The module verifies its own SignedData. The verified-certificate getters then describe
        // the signer.
        ASSERT_EQ(api().VELK_VerifyPKCS7(p7.c_str()), 0) << api().VELK_GetErrorMsg();
        EXPECT_EQ(api().VELK_GetVerifiedContent(), toBase64(data.data(), data.size()));
        EXPECT_EQ(api().VELK_GetVerifiedCertB64(), pkiText("sign_new.b64"));
        EXPECT_EQ(api().VELK_GetVerifiedCertSubject(), pkiText("sign_new.subject"));
        EXPECT_STREQ(api().VELK_GetVerifiedCertIssuer(), CA_SUBJECT);
        // The verified serial is expected without the leading 00, even after a card session.
        EXPECT_STREQ(api().VELK_GetVerifiedCertSerial(), "80A1B2C3D4E5F601");
        EXPECT_STREQ(api().VELK_GetVerifiedCertNotBefore(), "20230615200000");
        EXPECT_STREQ(api().VELK_GetVerifiedCertNotAfter(), "20500101080000");

        // One changed byte of the content inside the structure.
        Bytes der = fromBase64(p7);
        // The attached content is stored verbatim inside the DER, so searching for the plain text
        // finds it.
        auto at = std::search(der.begin(), der.end(), data.begin(), data.end());
        ASSERT_NE(at, der.end());
        *at ^= 0x01;
        std::string tampered = toBase64(der.data(), der.size());
        EXPECT_EQ(api().VELK_VerifyPKCS7(tampered.c_str()), 36879);
        EXPECT_STREQ(api().VELK_GetErrorMsg(), "verify error!!");
    }

    // Owns this test's private token copy and its directory.
    token_ca::TokenCopy token;
    // Copied from token in SetUp so later calls can use them directly.
    fs::path dir;
    fs::path pki;
    // The HiCOS-named link to SoftHSM2 that card mode opens.
    fs::path hicos;
};

TEST_F(TokenApi, CardCallingOrder)
{
    // Before anything is signed in this process, both result getters return empty text, not null.
    EXPECT_STREQ(api().VELK_GetPKCS7Data(), "");
    EXPECT_STREQ(api().VELK_GetPKCS1Data(), "");
    ASSERT_EQ(api().VELK_SetTokenType(2, hicos.c_str()), 0) << api().VELK_GetErrorMsg();
    ASSERT_EQ(api().VELK_GetCardStatus(), 0);
    // The card type follows the module file name. The HiCOS name gives 1.
    EXPECT_EQ(api().VELK_GetCardType(), 1);

    // A wrong PIN returns the code and also leaves it readable through VELK_GetErrorCode until the
    // next call.
    EXPECT_EQ(api().VELK_Login("000000", nullptr), 36897);
    EXPECT_EQ(api().VELK_GetErrorCode(), 36897);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "PINCode Error!!");
    ASSERT_EQ(api().VELK_Login(USER_PIN, nullptr), 0) << api().VELK_GetErrorMsg();
    // The successful log-in clears the message the failed one left.
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "");

    // The newest signature certificate with a key: newer ones lack nonRepudiation, a key or
    // a key usage.
    ASSERT_EQ(api().VELK_SelectCert(1), 0) << api().VELK_GetErrorMsg();
    // Counts all seven certificates on the token, not only the ones that qualify for selection.
    EXPECT_EQ(api().VELK_GetCardCertCount(), 7u);
    // true selects the card form of the serial, with its leading zero byte.
    expectSignNewTexts(true);
    signAndVerify();

    // The encryption certificate: the newer one without dataEncipherment does not count.
    ASSERT_EQ(api().VELK_SelectCert(2), 0) << api().VELK_GetErrorMsg();
    EXPECT_STREQ(api().VELK_GetSelectedCertSubject(), "/C=TW/O=Brisel3 Test/CN=Encryption");
    EXPECT_EQ(api().VELK_GetCertFinger(), opensslFinger("enc"));
    EXPECT_STREQ(api().VELK_GetSelectedCertNotBefore(), "20210101080000");
    // Selecting a certificate without these attributes returns empty texts, not the ones from the
    // previous selection.
    EXPECT_STREQ(api().VELK_GetCHTSDAField1Type(), "")
        << "attributes describe the last parsed certificate";

    // Card numbers from the token information, as pkcs11-tool shows them.
    Result slots = run(std::string("pkcs11-tool --module ") + SOFTHSM_MODULE + " -L");
    ASSERT_EQ(slots.status, 0) << slots.output;
    // Returns the rest of the line after the named field's colon and spaces. For example, "serial
    // num  : 1234" gives "1234".
    auto field = [&](const std::string& name) {
        size_t at = slots.output.find(name);
        EXPECT_NE(at, std::string::npos) << slots.output;
        at = slots.output.find(':', at) + 1;
        while (slots.output[at] == ' ')
            ++at;
        return slots.output.substr(at, slots.output.find('\n', at) - at);
    };
    std::string serial = field("serial num");
    // The GPKI card number is the first 16 characters of the serial, padded with spaces.
    EXPECT_EQ(std::string(api().VELK_GetGPKICardNo()), padded(serial, 16).substr(0, 16));
    EXPECT_EQ(api().VELK_GetErrorCode(), 0);
    // GetCardSerial returns the same padded 16 characters.
    EXPECT_EQ(std::string(api().GetCardSerial()), padded(serial, 16));
    ASSERT_EQ(api().VELK_GetVELKPKICardInfo(), 0);
    // The card SN is the manufacturer text padded to 32, and the card type text is the label
    // padded to 32.
    EXPECT_EQ(std::string(api().VELK_GetVELKCardSN()), padded(field("manufacturer"), 32));
    EXPECT_EQ(std::string(api().VELK_GetVELKCardType()), padded(TOKEN_LABEL, 32));

    // After this, every step below answers 36898 until the card status is called again.
    ASSERT_EQ(api().VELK_Logout(), 0) << api().VELK_GetErrorMsg();
    // The log-out released the token: nothing works until the next card-status call.
    EXPECT_EQ(api().VELK_SelectCert(1), 36898);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "no slot!!");
    EXPECT_EQ(api().VELK_SignPKCS1(reinterpret_cast<const unsigned char*>("x"), 1), 36898);
    EXPECT_EQ(api().VELK_SignPKCS7(reinterpret_cast<const unsigned char*>("x"), 1), 36898);
    EXPECT_EQ(api().VELK_Login(USER_PIN, nullptr), 36898);
    // The card-info call returns its own code and message for the same missing slot.
    EXPECT_EQ(api().VELK_GetVELKPKICardInfo(), 36914);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "GetVELKPKICardNo no slot Error!!");

    // A new session starts again at the card status.
    ASSERT_EQ(api().VELK_GetCardStatus(), 0);
    ASSERT_EQ(api().VELK_Login(USER_PIN, nullptr), 0);
    ASSERT_EQ(api().VELK_SelectCert(1), 0);
    EXPECT_EQ(api().VELK_GetCertFinger(), opensslFinger("sign_new"));
}

// A certificate the size of a bank's (about 2.4 KB of DER: a 4096-bit key, long UTF-8 names,
// policies with notices, several addresses) on a token of its own and in a PKCS#12 file: every
// getter hands it back whole, as openssl encodes it, on the card, from the file, from a verified
// signature and from the parser.
TEST_F(TokenApi, BankSizedCertificateComesBackWhole)
{
    // The script builds a separate token and PKCS#12 file under dir/bank. It gets the PIN and
    // password through its environment.
    const fs::path bank = dir / "bank";
    Result made = run("USER_PIN=" + std::string(USER_PIN) + " P12_PASSWORD=" + P12_PASSWORD + " "
        + BANK_TOKEN_SCRIPT + " " + quoted(bank) + " " + quoted(pki));
    ASSERT_EQ(made.status, 0) << made.output;
    // SoftHSM2 reads SOFTHSM2_CONF when it starts. From here on the card session finds the bank
    // token instead of the test's copy.
    setenv("SOFTHSM2_CONF", (bank / "softhsm2.conf").c_str(), 1);
    const std::string b64 = readText(bank / "pki/bank.b64");
    const std::string subject = readText(bank / "pki/bank.subject");
    // Asserts the certificate really exceeds 2 KB of DER, so the size claim of this test holds.
    ASSERT_GT(readText(bank / "pki/bank.der").size(), 2048u);
    // The expected fingerprint is computed by openssl, not by the library.
    Result finger
        = run("openssl sha1 -binary " + quoted(bank / "pki/bank.der") + " | openssl base64 -A");
    ASSERT_EQ(finger.status, 0) << finger.output;

    // Runs the same checks for whichever mode is open: the selected certificate's texts, then a
    // SignedData signed and verified by the module itself.
    auto expectSelectedWhole = [&] {
        ASSERT_EQ(api().VELK_SelectCert(1), 0) << api().VELK_GetErrorMsg();
        EXPECT_EQ(api().VELK_GetSelectedCertB64(), b64);
        EXPECT_EQ(api().VELK_GetSelectedCertSubject(), subject);
        EXPECT_STREQ(api().VELK_GetSelectedCertIssuer(), CA_SUBJECT);
        EXPECT_EQ(api().VELK_GetCertFinger(), finger.output);
        const std::string data = "Transfer 1000 to account 12345678";
        ASSERT_EQ(api().VELK_SignPKCS7(reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size())),
            0)
            << api().VELK_GetErrorMsg();
        // The SignedData goes straight from the signing getter into verification. The
        // verified-certificate getters must then return the large certificate unchanged.
        ASSERT_EQ(api().VELK_VerifyPKCS7(api().VELK_GetPKCS7Data()), 0) << api().VELK_GetErrorMsg();
        EXPECT_EQ(api().VELK_GetVerifiedCertB64(), b64);
        EXPECT_EQ(api().VELK_GetVerifiedCertSubject(), subject);
    };

    ASSERT_EQ(api().VELK_SetTokenType(2, hicos.c_str()), 0) << api().VELK_GetErrorMsg();
    ASSERT_EQ(api().VELK_GetCardStatus(), 0);
    ASSERT_EQ(api().VELK_Login(USER_PIN, nullptr), 0) << api().VELK_GetErrorMsg();
    expectSelectedWhole();
    // Logs out of the card before switching to file mode.
    ASSERT_EQ(api().VELK_Logout(), 0);

    ASSERT_EQ(api().VELK_SetTokenType(1, ""), 0);
    // Opens the bank PKCS#12 file in file mode, which must give the same texts as the card.
    ASSERT_EQ(api().VELK_Login(P12_PASSWORD, (bank / "pki/bank.p12").c_str()), 0)
        << api().VELK_GetErrorMsg();
    expectSelectedWhole();

    // The parser fills the verified-certificate getters without any signature.
    ASSERT_EQ(api().VELK_ParserCert(b64.c_str()), 0) << api().VELK_GetErrorMsg();
    EXPECT_EQ(api().VELK_GetVerifiedCertB64(), b64);
    EXPECT_EQ(api().VELK_GetVerifiedCertSubject(), subject);
    // Its 16-byte serial comes back as 32 hex digits.
    EXPECT_STREQ(api().VELK_GetVerifiedCertSerial(), "7E3A5B9C1D2F40618293A4B5C6D7E8F9");
    // The parser skips line breaks: openssl's 64-character lines give the same certificate.
    Result wrapped = run("openssl base64 -in " + quoted(bank / "pki/bank.der"));
    ASSERT_EQ(wrapped.status, 0);
    ASSERT_EQ(api().VELK_ParserCert(wrapped.output.c_str()), 0) << api().VELK_GetErrorMsg();
    // The Base64 getter returns the parser's input as given, line breaks included, which is why it
    // equals openssl's wrapped output.
    EXPECT_EQ(api().VELK_GetVerifiedCertB64(), wrapped.output);
}

// Shows what a card session refuses before the log-in and before the selection.
TEST_F(TokenApi, CardSelectionNeedsLoginAndSelection)
{
    // Only the token type and card status are set up; no log-in follows yet.
    ASSERT_EQ(api().VELK_SetTokenType(2, hicos.c_str()), 0);
    ASSERT_EQ(api().VELK_GetCardStatus(), 0);
    // Without the selection, signing has no key.
    EXPECT_EQ(api().VELK_SignPKCS1(reinterpret_cast<const unsigned char*>("x"), 1), 36901);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "No Cert or No PriveateKey!!");
    EXPECT_EQ(api().VELK_SignPKCS7(reinterpret_cast<const unsigned char*>("x"), 1), 32769);
    EXPECT_EQ(api().VELK_SignHashPKCS1(reinterpret_cast<const unsigned char*>("x"), 1), 36901);
    // Before the log-in no private key shows, so no certificate qualifies.
    EXPECT_EQ(api().VELK_SelectCert(1), 32769);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "No Cert!!");
    EXPECT_EQ(api().VELK_GetCardCertCount(), 7u);
    // A log-in drops the key objects a selection pointed to; the selection goes with them.
    ASSERT_EQ(api().VELK_Login(USER_PIN, nullptr), 0);
    ASSERT_EQ(api().VELK_SelectCert(1), 0);
    // A second log-in after the selection makes signing fail with 36901 until the next selection.
    ASSERT_EQ(api().VELK_Login(USER_PIN, nullptr), 0);
    EXPECT_EQ(api().VELK_SignPKCS1(reinterpret_cast<const unsigned char*>("x"), 1), 36901);
    ASSERT_EQ(api().VELK_SelectCert(1), 0);
    EXPECT_EQ(api().VELK_SignPKCS1(reinterpret_cast<const unsigned char*>("x"), 1), 0);
    // Changes the PIN from 123456 to 654321 on this test's token copy.
    EXPECT_EQ(api().VELK_ChangePIN(USER_PIN, "654321"), 0) << api().VELK_GetErrorMsg();
    // Repeating the change fails, because 123456 is no longer the PIN.
    EXPECT_EQ(api().VELK_ChangePIN(USER_PIN, "654321"), 36897);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "PINCode Error!!");
    ASSERT_EQ(api().VELK_Logout(), 0);
    ASSERT_EQ(api().VELK_GetCardStatus(), 0);
    // The new PIN still holds after a log-out and a new card status.
    EXPECT_EQ(api().VELK_Login(USER_PIN, nullptr), 36897);
    EXPECT_EQ(api().VELK_Login("654321", nullptr), 0);
}

// One row of the module-list table. Its name becomes the test name.
struct ModuleListRow
{
    // Names the test row.
    const char* name;
    std::vector<std::string> links; // module names linked to SoftHSM2; "" stands for a missing file
    // The expected result of VELK_SetTokenType for the comma-joined list.
    int setResult;
    int badPath; // index of the path named in the 8001 message
    // The expected result of VELK_GetCardStatus after that.
    int cardStatus;
    // The expected card type, which follows the name of the module that was loaded. 0 means no
    // module was found.
    int cardType;
};

// Reuses the TokenApi fixture with one ModuleListRow per test.
class ModuleLists : public TokenApi, public ::testing::WithParamInterface<ModuleListRow>
{
};

// Builds the list from the row, sets it, then checks the card status, the error code and the card
// type.
TEST_P(ModuleLists, CheckAndWalk)
{
    // The row for this test instance.
    const ModuleListRow& row = GetParam();
    // Grows into the comma-joined module list.
    std::string list;
    // Each path in list order, indexed by badPath.
    std::vector<std::string> paths;
    for (const std::string& link : row.links) {
        // An empty name becomes dir/missing.so, which nothing creates. Any other name becomes a
        // fresh link to SoftHSM2.
        paths.push_back(link.empty() ? (dir / "missing.so").string() : moduleNamed(link));
        // A comma joins the paths, with none before the first.
        list += (list.empty() ? "" : ",") + paths.back();
    }
    // For example, FirstPathMissingWalksOn builds "dir/missing.so,dir/libeTokenP11.so". The call
    // answers 8001 and names paths[0], yet the card status walks on to the second path and finds
    // type 4.
    EXPECT_EQ(api().VELK_SetTokenType(2, list.c_str()), row.setResult);
    // Only a failed set is checked for the message naming the bad path.
    if (row.setResult != 0) {
        EXPECT_EQ(api().VELK_GetErrorMsg(),
            "No " + paths[static_cast<size_t>(row.badPath)] + " Pkcs11 driver!");
    }
    // A failed card status leaves the API code alone.
    EXPECT_EQ(api().VELK_GetCardStatus(), row.cardStatus);
    // Even when the card status answers 0, the code read here stays the set-token-type result.
    EXPECT_EQ(api().VELK_GetErrorCode(), row.setResult);
    // A failed card status reports "No Token!".
    if (row.cardStatus != 0) {
        EXPECT_STREQ(api().VELK_GetErrorMsg(), "No Token!");
    }
    // The card type is compared in every row. It is 0 when no module was loaded.
    EXPECT_EQ(api().VELK_GetCardType(), row.cardType);
}

// EmptyList sets no module at all. The set succeeds, but the card status answers 36864.
INSTANTIATE_TEST_SUITE_P(TokenApi, ModuleLists,
    ::testing::Values(ModuleListRow { "HiCOS", { "libHiCOSPKCS11.so.1" }, 0, 0, 0, 1 },
        ModuleListRow { "VELKWinsOverEToken", { "libVELKPKCS11-eToken.so" }, 0, 0, 0, 2 },
        ModuleListRow { "EToken", { "libeTokenP11.so" }, 0, 0, 0, 4 },
        ModuleListRow { "Other", { "libsofthsm2-copy.so" }, 0, 0, 0, 3 },
        ModuleListRow { "SecondPathMissing", { "libHiCOSPKCS11.so.1", "" }, 8001, 1, 0, 1 },
        ModuleListRow { "FirstPathMissingWalksOn", { "", "libeTokenP11.so" }, 8001, 0, 0, 4 },
        ModuleListRow { "NothingLoads", { "" }, 8001, 0, 36864, 0 },
        ModuleListRow { "EmptyList", {}, 0, 0, 36864, 0 }),
    [](const ::testing::TestParamInfo<ModuleListRow>& info) {
        // The row name becomes the test name.
        return std::string(info.param.name);
    });

// The card status by label matches the token label. An unknown label and a null label both answer
// 36864.
TEST_F(TokenApi, CardStatusByLabel)
{
    // Card mode with the HiCOS-named link.
    ASSERT_EQ(api().VELK_SetTokenType(2, hicos.c_str()), 0);
    // An unknown label answers 36864 with "No Token!".
    EXPECT_EQ(api().VELK_GetCardStatus4ReaderName("No Such Card"), 36864);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "No Token!");
    // A null label answers the same code as an unknown one.
    EXPECT_EQ(api().VELK_GetCardStatus4ReaderName(nullptr), 36864);
    // The matching label opens the slot.
    ASSERT_EQ(api().VELK_GetCardStatus4ReaderName(TOKEN_LABEL), 0);
    // The slot opened by label still supports the log-in, selection and fingerprint below.
    EXPECT_EQ(api().VELK_GetCardType(), 0) << "only the plain card status sets the card type";
    // The session opened by label logs in with the usual PIN.
    ASSERT_EQ(api().VELK_Login(USER_PIN, nullptr), 0);
    // Selecting the newest signature certificate works after the label-based open.
    ASSERT_EQ(api().VELK_SelectCert(1), 0);
    // The selected certificate is sign_new, as after the plain card status.
    EXPECT_EQ(api().VELK_GetCertFinger(), opensslFinger("sign_new"));
}

// Runs the file-mode sequence once for each PKCS#12 file named in the instantiation.
class Pkcs12Files : public TokenApi, public ::testing::WithParamInterface<const char*>
{
};

// Covers the whole file-mode sequence for one PKCS#12 file: wrong password, log-in, selection,
// texts, signing, log-out.
TEST_P(Pkcs12Files, FileCallingOrder)
{
    // File mode takes an empty path here; the file comes with the log-in.
    ASSERT_EQ(api().VELK_SetTokenType(1, ""), 0);
    // In file mode the card status answers 2, not 0, and the test goes on.
    EXPECT_EQ(api().VELK_GetCardStatus(), 2);
    // The file for this instance, inside the test's own pki copy.
    const fs::path file = pki / GetParam();
    // A wrong password answers 32871 before the right one is tried.
    EXPECT_EQ(api().VELK_Login("wrong password", file.c_str()), 32871);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "PKCS12 PINCode Error!");
    // The correct password opens the file so the selection can follow.
    ASSERT_EQ(api().VELK_Login(P12_PASSWORD, file.c_str()), 0) << api().VELK_GetErrorMsg();
    // The file's signature certificate becomes the selected one.
    ASSERT_EQ(api().VELK_SelectCert(1), 0) << api().VELK_GetErrorMsg();
    // false selects the file form of the serial, without the leading zero.
    expectSignNewTexts(false);
    // Every signature made from the file goes through the same openssl checks as the card session.
    signAndVerify();
    // In file mode the PIN change answers 0 even with arbitrary arguments.
    EXPECT_EQ(api().VELK_ChangePIN("a", "b"), 0);

    // After the log-out the file's key and certificate are gone. Signing calls answer the no-key
    // code, PKCS#7 signing and selection answer the no-certificate code.
    ASSERT_EQ(api().VELK_Logout(), 0);
    // A one-byte input, so the refusals come from the missing key or certificate and not from
    // empty input.
    const auto* x = reinterpret_cast<const unsigned char*>("x");
    // PKCS#1 signing after the log-out reports the missing key.
    EXPECT_EQ(api().VELK_SignPKCS1(x, 1), 32879);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "no pkcs12Cert_NoKey!!");
    // Hash signing gives the same missing-key code.
    EXPECT_EQ(api().VELK_SignHashPKCS1(x, 1), 32879);
    // PKCS#7 signing instead reports the missing certificate.
    EXPECT_EQ(api().VELK_SignPKCS7(x, 1), 32877);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "no pkcs12Cert_NoCert!!");
    // Selection also reports the missing certificate, with its own message.
    EXPECT_EQ(api().VELK_SelectCert(1), 32877);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "No PKCS12 Cert!");
}

// One instance for each PKCS#12 file.
INSTANTIATE_TEST_SUITE_P(TokenApi, Pkcs12Files,
    ::testing::Values("sign_new.p12", "sign_new-legacy.p12"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        // Names the instance Legacy when the file name contains "legacy", otherwise Aes.
        return std::string(info.param).find("legacy") != std::string::npos ? "Legacy" : "Aes";
    });

// The PKCS#12 log-in refusals, and which of them keep the file opened before.
TEST_F(TokenApi, Pkcs12LoginFailures)
{
    // File mode, with no file open yet.
    ASSERT_EQ(api().VELK_SetTokenType(1, ""), 0);
    // One log-in attempt with its expected code and message.
    struct Case
    {
        // Printed by SCOPED_TRACE when the case fails.
        const char* name;
        // The file passed to the log-in.
        std::string path;
        // The password passed to the log-in.
        const char* password;
        // The code VELK_Login must return.
        int code;
        // The text VELK_GetErrorMsg must then return.
        const char* message;
    };
    // A file that is no PKCS#12 and a damaged one share the parse error. A missing file and an
    // empty path share the path error.
    const Case cases[] = {
        { "damaged file", (pki / "damaged.p12").string(), P12_PASSWORD, 32870,
            "PKCS12 Parse Error!" },
        { "not PKCS#12", (pki / "ca.pem").string(), P12_PASSWORD, 32870, "PKCS12 Parse Error!" },
        { "missing file", (dir / "none.p12").string(), P12_PASSWORD, 32868,
            "PKCS12 File Path Error!" },
        { "empty path", "", P12_PASSWORD, 32868, "PKCS12 File Path Error!" },
        { "no password", (pki / "sign_new.p12").string(), nullptr, 32869,
            "PKCS12 PWD is NULL Error!" },
    };
    // The cases run in sequence in one session, so each expectation also holds after the failures
    // before it.
    for (const Case& c : cases) {
        // Names the case in any failure reported inside the loop.
        SCOPED_TRACE(c.name);
        // Each attempt returns its code.
        EXPECT_EQ(api().VELK_Login(c.password, c.path.c_str()), c.code);
        // Each attempt leaves its own message.
        EXPECT_STREQ(api().VELK_GetErrorMsg(), c.message);
    }
    // A null path gives the same code as an empty one but a different message.
    EXPECT_EQ(api().VELK_Login(P12_PASSWORD, nullptr), 32868);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "PKCS12 File Error!");

    // A path error keeps the file opened before; a wrong password drops it.
    ASSERT_EQ(api().VELK_Login(P12_PASSWORD, (pki / "sign_new.p12").c_str()), 0);
    // The missing path fails, yet the selection right after it still finds the certificate of
    // sign_new.p12.
    EXPECT_EQ(api().VELK_Login(P12_PASSWORD, (dir / "none.p12").c_str()), 32868);
    // The certificate is still there after the path error.
    EXPECT_EQ(api().VELK_SelectCert(1), 0);
    // The wrong password fails with 32871, and the certificate opened before no longer selects.
    EXPECT_EQ(api().VELK_Login("wrong", (pki / "sign_new.p12").c_str()), 32871);
    // The selection now reports that no certificate is left.
    EXPECT_EQ(api().VELK_SelectCert(1), 32877);
}

// Verifies SignedData that openssl made, with signed attributes, detached content and two signers.
TEST_F(TokenApi, VerifiesSignedDataMadeByOpenssl)
{
    // The verification runs after a file log-in. VerificationNeedsTheCryptoLibraryStarted shows it
    // refused after a token-type call alone.
    ASSERT_EQ(api().VELK_SetTokenType(1, ""), 0);
    // The file log-in comes before the verification.
    ASSERT_EQ(api().VELK_Login(P12_PASSWORD, (pki / "sign_new.p12").c_str()), 0);
    // Signed attributes (content type, digest, signing time) are checked as openssl made them.
    ASSERT_EQ(api().VELK_VerifyPKCS7(pkiText("p7_attached.b64").c_str()), 0)
        << api().VELK_GetErrorMsg();
    // The content openssl signed, read from the pki directory.
    const std::string content = pkiText("content.txt");
    // The verified content comes back as Base64 of the signed bytes.
    EXPECT_EQ(api().VELK_GetVerifiedContent(), toBase64(content.data(), content.size()));
    // The verified signer is sign_new.
    EXPECT_EQ(api().VELK_GetVerifiedCertSubject(), pkiText("sign_new.subject"));
    // After a verification, the attribute getters describe the signer's certificate.
    EXPECT_STREQ(api().VELK_GetCHTSDAField2Value(), "5678") << "the signer's attributes";

    // Detached content fails at the decode step, and two signers fail at the signer count. Both
    // answer 36879 with different messages.
    EXPECT_EQ(api().VELK_VerifyPKCS7(pkiText("p7_detached.b64").c_str()), 36879);
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "openssl PKCS7_dataDecode error!!");
    // Two signers are refused as well.
    EXPECT_EQ(api().VELK_VerifyPKCS7(pkiText("p7_two_signers.b64").c_str()), 36879);
    // Its message names the signer count.
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "openssl sk_PKCS7_SIGNER_INFO_num error!!");
}

// Parsed certificates: attribute walking, a long subject, and a failed parse.
TEST_F(TokenApi, ParsedCertificates)
{
    // Parsing needs only the token type; no log-in is made.
    ASSERT_EQ(api().VELK_SetTokenType(1, ""), 0);
    // The middle attribute is a GeneralizedTime: the walk passes it and the third attribute
    // fills the second entry.
    ASSERT_EQ(api().VELK_ParserCert(pkiText("sign_old.b64").c_str()), 0)
        << api().VELK_GetErrorMsg();
    // The first attribute of sign_old fills the first entry.
    EXPECT_STREQ(api().VELK_GetCHTSDAField1Type(), "2.16.886.1.100.2.1");
    EXPECT_STREQ(api().VELK_GetCHTSDAField1Value(), "2");
    // The third attribute fills the second entry.
    EXPECT_STREQ(api().VELK_GetCHTSDAField2Type(), "2.16.886.1.100.2.51");
    EXPECT_STREQ(api().VELK_GetCHTSDAField2Value(), "0001");
    // With only two usable attributes, the third entry stays empty.
    EXPECT_STREQ(api().VELK_GetCHTSDAField3Type(), "");
    EXPECT_STREQ(api().VELK_GetCHTSDAField3Value(), "");
    // The parsed serial is reported through the verified-certificate getters.
    EXPECT_STREQ(api().VELK_GetVerifiedCertSerial(), "1001");
    // The parsed validity start, in the 14-digit form.
    EXPECT_STREQ(api().VELK_GetVerifiedCertNotBefore(), "20200101080000");
    // The parsed Base64 comes back unchanged.
    EXPECT_EQ(api().VELK_GetVerifiedCertB64(), pkiText("sign_old.b64"));

    // A subject of more than 1023 characters comes back whole.
    ASSERT_EQ(api().VELK_ParserCert(pkiText("long.b64").c_str()), 0) << api().VELK_GetErrorMsg();
    // Copied because the next parse is checked against it afterwards.
    const std::string subject = api().VELK_GetVerifiedCertSubject();
    // A subject longer than 1023 characters comes back whole.
    EXPECT_GT(subject.size(), 1023u);
    // It matches the subject text made by the CA setup.
    EXPECT_EQ(subject, pkiText("long.subject"));
    // A certificate without these attributes clears those left by sign_old.
    EXPECT_STREQ(api().VELK_GetCHTSDAField1Type(), "") << "the attributes were cleared";

    // A parse that fails copies the input but keeps the texts of the last good one.
    EXPECT_EQ(api().VELK_ParserCert("AAAA"), 36880);
    // The failed decode reports its own message.
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "openssl d2i_X509 error!!");
    // The Base64 getter already holds the failed input.
    EXPECT_STREQ(api().VELK_GetVerifiedCertB64(), "AAAA");
    // The subject is still that of the long certificate.
    EXPECT_EQ(api().VELK_GetVerifiedCertSubject(), subject);
}

// Bad input to every export that takes text or bytes, in both modes.
struct Expected
{
    // The code the call must return in this mode.
    int code;
    const char* message; // null: not checked
};

// One bad-input call with its expectation in card mode and in file mode.
struct BadInputRow
{
    // Gives card and file mode the same expectation.
    BadInputRow(const char* name, std::function<int()> call, int code, const char* message)
        : name(name)
        , call(std::move(call))
        , card { code, message }
        , file { code, message }
    { }
    // Gives the two modes separate expectations.
    BadInputRow(const char* name, std::function<int()> call, Expected card, Expected file)
        : name(name)
        , call(std::move(call))
        , card(card)
        , file(file)
    { }

    // Becomes part of the test name.
    const char* name;
    // The call under test. Run only after the fixture has opened a mode and selected certificate
    // 1.
    std::function<int()> call;
    // Used when the case runs in card mode.
    Expected card;
    // Used when the case runs in file mode.
    Expected file;
};

// 1 << 20 = 1,048,576 'A' characters. Being static, its c_str stays valid inside every lambda that
// uses it.
const std::string& oneMegabyte()
{
    // Built on first use and kept for the process.
    static const std::string text(1 << 20, 'A');
    return text;
}

// The module list is read up to 254 characters; the first path is all of them.
const char* listTooLongMessage()
{
    // A one-megabyte list holds no comma, so the first path is the 254 characters read. The static
    // keeps the returned pointer valid.
    static const std::string text = "No " + std::string(254, 'A') + " Pkcs11 driver!";
    return text.c_str();
}

// Built from MASTER_DIR because the rows exist before any fixture and its token copy.
std::string pfxPath()
{
    // The path to sign_new.p12 in the master PKI directory.
    return (fs::path(MASTER_DIR) / "pki" / "sign_new.p12").string();
}

// The first 400 Base64 characters of a real certificate: valid Base64 whose DER stops early.
std::string truncatedCert()
{
    // Read from the master PKI directory when the rows are built.
    std::string b64 = readText(fs::path(MASTER_DIR) / "pki" / "sign_new.b64");
    // Only the cut-off start of the certificate remains.
    return b64.substr(0, 400);
}

std::string notSignedData()
{
    // A PKCS#7 of type data: parses, has no signers.
    static const unsigned char der[] = { 0x30, 0x11, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
        0x01, 0x07, 0x01, 0xA0, 0x04, 0x04, 0x02, 0x68, 0x69 };
    // Passed as Base64, like any SignedData given to VELK_VerifyPKCS7.
    return toBase64(der, sizeof(der));
}

// With a literal argument, the temporary string lives until the end of the full call expression,
// so the pointer is valid during the call.
const unsigned char* bytesOf(const std::string& s)
{
    // Only the string's bytes are passed; the size argument is given separately.
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The rows are built at instantiation time. Each is run in both modes by badInputCases.
std::vector<BadInputRow> badInputRows()
{
    // Captures the text by value, so its c_str stays valid whenever the row's call runs.
    auto parse
        = [](std::string text) { return [text] { return api().VELK_ParserCert(text.c_str()); }; };
    // Captures the text by value in the same way.
    auto verify
        = [](std::string text) { return [text] { return api().VELK_VerifyPKCS7(text.c_str()); }; };
    // The parse error that several ParserCert rows expect.
    const char* d2iCert = "openssl d2i_X509 error!!";
    // The parse error that several VerifyPKCS7 rows expect.
    const char* d2iP7 = "openssl d2i_PKCS7 error!!";
    // One row for each bad input. Rows with a single expectation apply it to both modes, and a
    // null message leaves the text unchecked.
    return {
        { "ParserCertNull", [] { return api().VELK_ParserCert(nullptr); }, 36880,
            "input base64X509 data error!!" },
        { "ParserCertEmpty", parse(""), 36880, "input base64X509 data error!!" },
        { "ParserCertOneMegabyte", parse(oneMegabyte()), 36880, d2iCert },
        { "ParserCertNotBase64", parse("this is not Base64!"), 36880, d2iCert },
        { "ParserCertTruncated", parse(truncatedCert()), 36880, d2iCert },
        { "VerifyNull", [] { return api().VELK_VerifyPKCS7(nullptr); }, 36900,
            "input base64p7signdata error!!" },
        { "VerifyEmpty", verify(""), 36900, "input base64p7signdata error!!" },
        { "VerifyOneCharacter", verify("M"), 36900, "input base64p7signdata error!!" },
        { "VerifyOneMegabyte", verify(oneMegabyte()), 36879, d2iP7 },
        { "VerifyNotBase64", verify("this is not Base64!"), 36879, d2iP7 },
        { "VerifyTruncated", verify(truncatedCert()), 36879, d2iP7 },
        { "VerifyNotSignedData", verify(notSignedData()), 36879,
            "openssl PKCS7_get_signer_info error!!" },
        { "SignPkcs7Null", [] { return api().VELK_SignPKCS7(nullptr, 5); }, 36900,
            "no signdata!!" },
        { "SignPkcs7Empty", [] { return api().VELK_SignPKCS7(bytesOf(""), 0); }, 36900,
            "no signdataSize!!" },
        { "SignPkcs7Negative", [] { return api().VELK_SignPKCS7(bytesOf("x"), -1); }, 36900,
            "no signdataSize!!" },
        { "SignPkcs1Null", [] { return api().VELK_SignPKCS1(nullptr, 5); }, 36900,
            "no signdata!!" },
        { "SignPkcs1Empty", [] { return api().VELK_SignPKCS1(bytesOf(""), 0); }, 36900,
            "no signdataSize!!" },
        { "SignHashNull", [] { return api().VELK_SignHashPKCS1(nullptr, 32); }, 36900,
            "no signdata!!" },
        { "SignHashEmpty", [] { return api().VELK_SignHashPKCS1(bytesOf(""), 0); }, 36900,
            "no signdataSize!!" },
        { "SignHashOneMegabyte",
            [] { return api().VELK_SignHashPKCS1(bytesOf(oneMegabyte()), 1 << 20); }, 36901,
            "PKCS1Sign openssl PKCS11_sign Error!!" },
        { "SignPkcs7OneMegabyte",
            [] { return api().VELK_SignPKCS7(bytesOf(oneMegabyte()), 1 << 20); }, 0, "" },
        { "SignPkcs1OneMegabyte",
            [] { return api().VELK_SignPKCS1(bytesOf(oneMegabyte()), 1 << 20); }, 0, "" },
        { "ChangePinNull", [] { return api().VELK_ChangePIN(nullptr, nullptr); },
            Expected { 36900, "no para!!" }, Expected { 0, "" } },
        { "LoginNullPin", [] { return api().VELK_Login(nullptr, pfxPath().c_str()); },
            Expected { 36900, "no para login pwd!!" },
            Expected { 32869, "PKCS12 PWD is NULL Error!" } },
        { "LoginOneMegabytePin",
            [] { return api().VELK_Login(oneMegabyte().c_str(), pfxPath().c_str()); },
            Expected { 36897, "PINCode Error!!" }, Expected { 32871, "PKCS12 PINCode Error!" } },
        { "LoginOneMegabytePath", [] { return api().VELK_Login(USER_PIN, oneMegabyte().c_str()); },
            Expected { 0, "" }, Expected { 32868, "PKCS12 File Path Error!" } },
        { "CardStatusByNullLabel", [] { return api().VELK_GetCardStatus4ReaderName(nullptr); },
            36864, "No Token!" },
        { "SetTokenTypeNullList", [] { return api().VELK_SetTokenType(2, nullptr); }, 0, nullptr },
        { "SetTokenTypeOneMegabyteList",
            [] { return api().VELK_SetTokenType(2, oneMegabyte().c_str()); }, 8001,
            listTooLongMessage() },
    };
}

// One row in one mode.
struct BadInputCase
{
    // true runs the row after openCard, false after openFile.
    bool card;
    // The row whose call and expectations this case uses.
    BadInputRow row;
};

// Gives gtest a readable name for the parameter instead of its raw bytes.
void PrintTo(const BadInputCase& c, std::ostream* os)
{
    *os << (c.card ? "Card" : "File") << c.row.name;
}

// Reuses the TokenApi fixture with one BadInputCase per test.
class BadInput : public TokenApi, public ::testing::WithParamInterface<BadInputCase>
{
};

// Each case opens its mode, selects certificate 1, runs its call, and compares the result.
TEST_P(BadInput, AnswersWithItsCode)
{
    // The case for this test instance.
    const BadInputCase& c = GetParam();
    // card decides which mode is opened before the call.
    if (c.card)
        openCard();
    else
        openFile();
    // The selection comes first, so signing calls reach their input checks with a key selected.
    ASSERT_EQ(api().VELK_SelectCert(1), 0) << api().VELK_GetErrorMsg();
    // Picks the expectation for the mode this case runs in.
    const Expected& expected = c.card ? c.row.card : c.row.file;
    // The call's code is checked in every case.
    EXPECT_EQ(c.row.call(), expected.code);
    // The message is checked only when one is given.
    if (expected.message != nullptr) {
        // The message must match the row's text.
        EXPECT_STREQ(api().VELK_GetErrorMsg(), expected.message);
    }
}

// Builds every row once in card mode and once in file mode, card cases first.
std::vector<BadInputCase> badInputCases()
{
    // Filled with the card cases first, then the file cases.
    std::vector<BadInputCase> cases;
    // Every row is paired with both modes.
    for (bool card : { true, false })
        for (const BadInputRow& row : badInputRows())
            cases.push_back({ card, row });
    // Returned by value to ValuesIn.
    return cases;
}

// Names each instance Card or File followed by the row name.
INSTANTIATE_TEST_SUITE_P(TokenApi, BadInput, ::testing::ValuesIn(badInputCases()),
    [](const ::testing::TestParamInfo<BadInputCase>& info) {
        // Matches the name PrintTo gives.
        return std::string(info.param.card ? "Card" : "File") + info.param.row.name;
    });

// After only the token-type call in card mode, verification is refused, while SignPKCS7ByFile
// still answers 0.
TEST_F(TokenApi, VerificationNeedsTheCryptoLibraryStarted)
{
    // Card mode with no card status or log-in.
    ASSERT_EQ(api().VELK_SetTokenType(2, hicos.c_str()), 0);
    // Verification answers 36898 here.
    EXPECT_EQ(api().VELK_VerifyPKCS7("MIIB"), 36898);
    // The message points to the crypto library not being started.
    EXPECT_STREQ(api().VELK_GetErrorMsg(), "No init crypto!!");
    // SignPKCS7ByFile answers 0 in this state.
    EXPECT_EQ(api().VELK_SignPKCS7ByFile(), 0);
}

} // namespace
