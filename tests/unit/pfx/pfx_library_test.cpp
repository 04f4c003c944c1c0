// The PFX library as the agent binds it, with PKCS#12 files that openssl made: every file form
// loads, failures have their codes, the fields are what openssl reports, signatures verify; and the
// agent's query, field and fingerprint functions on top of it.
#include "core/agent_methods.hpp"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "pfx/pfx_signing.hpp"
#include "pfx/pfx_state.hpp"
#include "pfx/signer_selection.hpp"
#include "pfx_library_support.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace brisel3;

namespace {

// The PKCS#12 files made by tests/fixtures/pfx (ctest runs that first).
const std::string FIXTURES = BRISEL3_PFX_FIXTURES_DIR;

// Path of a file in the PFX fixtures folder.
std::string fixture(const std::string& name)
{
    return FIXTURES + "/" + name;
}

// Runs a shell command and returns its standard output with trailing newlines and carriage returns
// removed. A failed popen gives an empty string.
std::string commandOutput(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

const std::string PASSWORD = "pfx-Secret1";
const std::string SUBJECT
    = "/C=TW/"
      "O=\\xE4\\xB8\\xAD\\xE8\\x8F\\xAF\\xE6\\xB8\\xAC\\xE8\\xA9\\xA6\\xE9\\x8A\\x80\\xE8\\xA1\\x8C"
      "/OU=Retail/CN=WANG XIAO MING";

// Loads a fixture into the library with the given password and flags 0. A missing file throws, so
// the case fails instead of testing an empty load.
int load(const std::string& name, const std::string& password = PASSWORD)
{
    auto bytes = readWholeFile(fixture(name));
    if (!bytes)
        throw std::runtime_error("fixture missing: " + name);
    return BRISEL3_BOUND(handle2, LoadDerPfx)(
        bytes->data(), static_cast<int>(bytes->size()), password.c_str(), 0);
}

// The validity time as encoded in the PEM certificate, read without the PFX library.
std::string pemTime(const std::string& name, bool notAfter)
{
    // The result is the raw time characters: 13 for a UTCTime such as 210101000000Z, 15 for a
    // GeneralizedTime; the agent's date getters are compared against them.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(fixture(name).c_str(), "r"), fclose);
    std::unique_ptr<X509, void (*)(X509*)> cert(
        file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (!cert)
        throw std::runtime_error("cannot read " + name);
    const ASN1_TIME* t
        = notAfter ? X509_get0_notAfter(cert.get()) : X509_get0_notBefore(cert.get());
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
        static_cast<size_t>(ASN1_STRING_length(t)));
}

class PfxLibrary : public testing::Test
{
protected:
    // The library is opened once for the suite. Each case then resets the agent and PFX state and
    // clears the library's current file.
    static void SetUpTestSuite() { openPfxLibrary(); }
    void SetUp() override { startPfxCase(); }

    // The library's functions as the agent binds them.
    static int LoadDerPfx(const unsigned char* d, int n, const char* p, int f)
    {
        return BRISEL3_BOUND(handle2, LoadDerPfx)(d, n, p, f);
    }
    // Turns a library getter's C string into a std::string for comparison.
    static std::string text(const char* (*get)()) { return get(); }
};

class FileForms : public PfxLibrary, public testing::WithParamInterface<const char*>
{
};

TEST_P(FileForms, LoadWithTheirPasswordAndGiveTheCertificate)
{
    ASSERT_EQ(load(GetParam()), 0);
    // The expected certificate is the DER of signer.pem as one unwrapped Base64 line.
    // generalized.pfx holds its own certificate, so its PEM is used instead.
    std::string pem
        = commandOutput("openssl x509 -in " + fixture("signer.pem") + " -outform DER | base64 -w0");
    if (std::string(GetParam()) == "generalized.pfx")
        pem = commandOutput(
            "openssl x509 -in " + fixture("generalized.pem") + " -outform DER | base64 -w0");
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509Base64Cert)), pem);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509Subject)), SUBJECT);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509Issuer)), "/C=TW/O=ACME/CN=Brisel3 Test Root CA");
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509CommonName)), "WANG XIAO MING");
    EXPECT_NE(BRISEL3_BOUND(handle2, getX509Cert)(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FileForms,
    testing::Values(
        "signer.pfx", "signer-legacy.pfx", "signer-3des.pfx", "signer-rc2.p12", "generalized.pfx"),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so "signer.pfx"
        // becomes "signer_pfx".
        std::string name = info.param;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(PfxLibrary, LoadFailuresKeepThePreviousFile)
{
    // Each failed load returns its code and leaves the serial of signer.pfx in place, showing that
    // the previous file stays current.
    ASSERT_EQ(load("signer.pfx"), 0);
    const std::string serial = text(BRISEL3_BOUND(handle2, getX509Serial));
    struct Case
    {
        const char* file;
        const char* password;
        int code;
    };
    for (auto c : { Case { "signer.pfx", "wrong", VELKPFX_ERR_PASSWORD },
             Case { "signer-legacy.pfx", "", VELKPFX_ERR_PASSWORD },
             Case { "notpfx.pfx", "pfx-Secret1", VELKPFX_ERR_FORMAT },
             Case { "keyless.pfx", "pfx-Secret1", VELKPFX_ERR_NO_KEY } }) {
        EXPECT_EQ(load(c.file, c.password), c.code) << c.file;
        EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509Serial)), serial) << c.file;
    }
    // Zero length is a format error, and a null data or password pointer is a parameter error. 50
    // MiB of repeated bytes is also refused as a format error.
    const unsigned char nothing = 0;
    EXPECT_EQ(LoadDerPfx(&nothing, 0, "x", 0), VELKPFX_ERR_FORMAT);
    EXPECT_EQ(LoadDerPfx(nullptr, 10, "x", 0), VELKPFX_ERR_PARAM);
    EXPECT_EQ(LoadDerPfx(&nothing, 1, nullptr, 0), VELKPFX_ERR_PARAM);
    std::vector<unsigned char> big(50u << 20, 0x30);
    EXPECT_EQ(LoadDerPfx(big.data(), static_cast<int>(big.size()), "x", 0), VELKPFX_ERR_FORMAT);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509Serial)), serial);

    // signclean drops the current file: the certificate and subject go empty, and signing answers
    // VELKPFX_ERR_NOT_LOADED with no data left to read.
    BRISEL3_BOUND(handle2, signclean)();
    EXPECT_EQ(BRISEL3_BOUND(handle2, getX509Cert)(), nullptr);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509Subject)), "");
    const unsigned char data[] = { 'a', 0 };
    EXPECT_EQ(BRISEL3_BOUND(handle2, PKCS1Sign)(data, 2), VELKPFX_ERR_NOT_LOADED);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getPKCS1Data)), "");
}

TEST_F(PfxLibrary, SerialIsWhatOpensslReports)
{
    ASSERT_EQ(load("signer.pfx"), 0);
    EXPECT_EQ("serial=" + text(BRISEL3_BOUND(handle2, getX509Serial)),
        commandOutput("openssl x509 -noout -serial -in " + fixture("signer.pem")));
}

TEST_F(PfxLibrary, SignaturesVerifyWithTheCertificate)
{
    ASSERT_EQ(load("signer-legacy.pfx"), 0);
    // The signed bytes are UTF-16LE text. Both results are read back as Base64.
    const std::string bytes = utf8ToUtf16le("簽章 test");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    ASSERT_EQ(BRISEL3_BOUND(handle2, PKCS1Sign)(data, static_cast<int>(bytes.size())), 0);
    ASSERT_EQ(BRISEL3_BOUND(handle2, PKCS7Sign)(data, static_cast<int>(bytes.size())), 0);

    auto decode = [](const std::string& b64) {
        std::string out(b64.size(), '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
        // EVP_DecodeBlock counts padding as zero bytes, so its length is cut by the number of "=".
        // "TQ==" decodes to 3 bytes and keeps 1.
        out.resize(static_cast<size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
        return out;
    };
    X509* cert = BRISEL3_BOUND(handle2, getX509Cert)();
    std::string pkcs1 = decode(text(BRISEL3_BOUND(handle2, getPKCS1Data)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The PKCS#1 signature must verify as SHA-256 over the same bytes with the certificate's
    // public key.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(pkcs1.data()),
                  pkcs1.size(), data, bytes.size()),
        1);
    EVP_MD_CTX_free(ctx);

    std::string pkcs7 = decode(text(BRISEL3_BOUND(handle2, getPKCS7Data)));
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(pkcs7.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(pkcs7.size()));
    ASSERT_NE(cms, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    // CMS_NO_SIGNER_CERT_VERIFY skips checking the signer certificate's chain, and CMS_BINARY
    // keeps the content byte for byte. The content embedded in the PKCS#7 data must equal the
    // signed bytes.
    EXPECT_EQ(
        CMS_verify(cms, nullptr, nullptr, nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY), 1);
    char* content = nullptr;
    long length = BIO_get_mem_data(out, &content);
    EXPECT_EQ(std::string(content, static_cast<size_t>(length)), bytes);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
}

TEST_F(PfxLibrary, QueryWithNamedFileCommitsTheSigner)
{
    // Before any query there is no signer: the dates are empty and errorCode is PFX_NO_SIGNER.
    EXPECT_EQ(GetCertNotBefore(), "");
    EXPECT_EQ(errorCode, PFX_NO_SIGNER);

    const std::string& folder = FIXTURES;
    // A successful query records the folder, with a trailing "/", and the file name as the signer.
    // It reads the dates in the certificate's own encoding.
    ASSERT_EQ(QueryPfxInfo(folder, "signer.pfx", PASSWORD, 4, 0), 0);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(GetSignerPfxFilePath(), folder + "/");
    EXPECT_EQ(GetSignerPfxFileName(), "signer.pfx");
    EXPECT_EQ(GetCertNotBefore(), pemTime("signer.pem", false));
    EXPECT_EQ(GetCertNotAfter(), pemTime("signer.pem", true));
    EXPECT_EQ(GetCertNotBefore().size(), 13u);

    // The fingerprint as openssl computes it: SHA-1 of the DER certificate, Base64.
    const std::string finger = commandOutput("openssl x509 -in " + fixture("signer.pem")
        + " -outform DER | openssl dgst -sha1 -binary | base64");
    ASSERT_EQ(finger.size(), 28u);
    // The fingerprint depends on dllnumber: variant 1 gives the Base64 SHA-1, while variant 4
    // gives no answer at all.
    dllnumber = 1;
    EXPECT_EQ(GetCertFinger(), finger);
    dllnumber = 4;
    EXPECT_EQ(GetCertFinger(), std::nullopt);

    // Failures leave the committed signer, and its fingerprint, as they were.
    dllnumber = 1;
    // A wrong password returns the library's code. An expired file queried with 4 returns
    // CERT_EXPIRED, both as the result and in errorCode.
    EXPECT_EQ(QueryPfxInfo(folder, "signer.pfx", "wrong", 0, 0), VELKPFX_ERR_PASSWORD);
    EXPECT_EQ(QueryPfxInfo(folder, "expired.pfx", PASSWORD, 4, 0), CERT_EXPIRED);
    EXPECT_EQ(errorCode, CERT_EXPIRED);
    EXPECT_EQ(GetSignerPfxFileName(), "signer.pfx");
    EXPECT_EQ(GetCertFinger(), finger);
    // ... while the expired file stays loaded and its own dates are read.
    EXPECT_EQ(GetCertNotAfter(), "210101000000Z");

    // With 0 instead of 4 as the fourth argument, the same expired file is accepted, and a folder
    // already ending in "/" is taken too. A file not yet valid is refused with 4. A
    // GeneralizedTime end date comes back as 15 characters.
    EXPECT_EQ(QueryPfxInfo(folder + "/", "expired.pfx", PASSWORD, 0, 0), 0);
    EXPECT_EQ(QueryPfxInfo(folder, "notyet.pfx", PASSWORD, 4, 0), CERT_NOT_YET_VALID);
    EXPECT_EQ(QueryPfxInfo(folder, "generalized.pfx", PASSWORD, 4, 0), 0);
    EXPECT_EQ(GetCertNotAfter(), "20600101000000Z");
}

// The re-encoded file opens only with the new password and holds the same certificate; the current
// file then answers to the new password too (the export protects its key with it).
TEST_F(PfxLibrary, ChangePfxPwdGivesBytesThatOpenWithTheNewPassword)
{
    auto change = BRISEL3_BOUND(handle2, ChangePfxPwd);
    auto getPfx = BRISEL3_BOUND(handle2, getPfx);
    auto getPfxSize = BRISEL3_BOUND(handle2, getPfxSize);
    // Without a loaded file there is nothing to re-encode and no bytes to read.
    EXPECT_EQ(change("new-one"), VELKPFX_ERR_NOT_LOADED);
    EXPECT_EQ(getPfx(), nullptr);
    EXPECT_EQ(getPfxSize(), 0);

    ASSERT_EQ(load("signer-legacy.pfx"), 0);
    const std::string cert = text(BRISEL3_BOUND(handle2, getX509Base64Cert));
    EXPECT_EQ(change(nullptr), VELKPFX_ERR_PARAM);
    ASSERT_EQ(change("new-one"), 0);
    ASSERT_NE(getPfx(), nullptr);
    // The bytes are copied before they are loaded, because a new load forgets the library's copy.
    const std::vector<unsigned char> bytes(getPfx(), getPfx() + getPfxSize());
    EXPECT_EQ(LoadDerPfx(bytes.data(), static_cast<int>(bytes.size()), PASSWORD.c_str(), 0),
        VELKPFX_ERR_PASSWORD);
    ASSERT_EQ(LoadDerPfx(bytes.data(), static_cast<int>(bytes.size()), "new-one", 0), 0);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getX509Base64Cert)), cert);
    // A new load or signclean forgets the bytes.
    BRISEL3_BOUND(handle2, signclean)();
    EXPECT_EQ(getPfx(), nullptr);
    // After signclean the mobile export also answers VELKPFX_ERR_NOT_LOADED and leaves no mobile
    // certificate.
    EXPECT_EQ(BRISEL3_BOUND(handle2, ExportMobileFromPfx)(), VELKPFX_ERR_NOT_LOADED);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getMobileCert)), "");
}

TEST_F(PfxLibrary, MakePKCS10SignsTheRequestForTheSubject)
{
    auto make = BRISEL3_BOUND(handle2, MakePKCS10);
    // The subject is given in the one-line form with \x escapes, and the request must carry it
    // back in that same form.
    ASSERT_EQ(make("/C=TW/O=\\xE4\\xB8\\xAD\\xE8\\x8F\\xAF/CN=WANG XIAO MING", 2048), 0);
    const std::string base64 = text(BRISEL3_BOUND(handle2, getBase64PKCS10));
    ASSERT_FALSE(base64.empty());
    // Base64 decodes to at most three quarters of its length, so the text's size is room enough.
    // The padding zeros that EVP_DecodeBlock counts lie past the DER that the parser reads.
    std::vector<unsigned char> der(base64.size());
    int length = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(base64.data()),
        static_cast<int>(base64.size()));
    ASSERT_GT(length, 0);
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509_REQ, void (*)(X509_REQ*)> request(
        d2i_X509_REQ(nullptr, &cursor, length), X509_REQ_free);
    ASSERT_TRUE(request);
    // The request is signed with its own key, so it must verify with the public key it carries,
    // which must be 2048 bits.
    EXPECT_EQ(X509_REQ_verify(request.get(), X509_REQ_get0_pubkey(request.get())), 1);
    char name[256];
    X509_NAME_oneline(X509_REQ_get_subject_name(request.get()), name, sizeof name);
    EXPECT_STREQ(name, "/C=TW/O=\\xE4\\xB8\\xAD\\xE8\\x8F\\xAF/CN=WANG XIAO MING");
    EXPECT_EQ(EVP_PKEY_get_bits(X509_REQ_get0_pubkey(request.get())), 2048);

    // A failure leaves no request behind.
    EXPECT_EQ(make(nullptr, 2048), VELKPFX_ERR_PARAM);
    // A null subject or 512 bits is a parameter error. A trailing "/" or a component without a key
    // is a subject error. Afterwards no request text remains.
    EXPECT_EQ(make("/CN=x", 512), VELKPFX_ERR_PARAM);
    EXPECT_EQ(make("/CN=x/", 2048), VELKPFX_ERR_SUBJECT);
    EXPECT_EQ(make("/=x", 2048), VELKPFX_ERR_SUBJECT);
    EXPECT_EQ(text(BRISEL3_BOUND(handle2, getBase64PKCS10)), "");
}

TEST_F(PfxLibrary, MethodRows)
{
    const MethodTable& table = agentMethodTable();
    dllnumber = 1; // gate closed: acting rows are refused, reading rows answered
    ASSERT_EQ(QueryPfxInfo(FIXTURES, "signer.pfx", PASSWORD, 0, 0), 0);
    // SelectSigner is refused with "3001", while the subject and fingerprint getters still answer.
    // The selected signer's fingerprint equals the committed one.
    EXPECT_EQ(table.dispatch("SelectSigner", { "//S_CN=WANG//" }, {}).replyText, "3001");
    EXPECT_EQ(table.dispatch("GetCertSubjectCN", {}, {}).replyText, "WANG XIAO MING");
    auto finger = table.dispatch("GetCertFinger", {}, {});
    EXPECT_EQ(finger.replyText.size(), 28u);
    EXPECT_EQ(table.dispatch("GetSelectedCertFinger", {}, {}).replyText, finger.replyText);

    dllnumber = 4;
    // Set to a value no row writes, so rows that leave errorCode alone can be told apart.
    errorCode = 1234;
    // These three rows are known to the table, but they answer empty text and leave errorCode as
    // it was.
    for (auto name : { "GetCertKeyUsage", "SelectSignerEx", "SelectSignerEx2" }) {
        auto r = table.dispatch(name, { "x" }, {});
        EXPECT_TRUE(r.known) << name;
        EXPECT_EQ(r.replyText, "") << name;
        EXPECT_EQ(errorCode, 1234) << name;
    }
    // Signing answers the library's text whatever the outcome; the code tells which.
    EXPECT_FALSE(table.dispatch("SignPkcs7", { "abc" }, {}).replyText.empty());
    EXPECT_EQ(errorCode, 0);
    BRISEL3_BOUND(handle2, signclean)();
    // After signclean, signing answers empty, with VELKPFX_ERR_NOT_LOADED in errorCode.
    EXPECT_EQ(table.dispatch("SignPkcs1", { "abc" }, {}).replyText, "");
    EXPECT_EQ(errorCode, VELKPFX_ERR_NOT_LOADED);

    // Variant 2 takes the card library's fingerprint; without that library the answer is 5004.
    dllnumber = 2;
    serverAuthState = 0;
    EXPECT_EQ(table.dispatch("GetCertFinger", {}, {}).replyText, "");
    EXPECT_EQ(errorCode, 5004);
}

} // namespace
