// Requests, certificates, key files and SignedData checked in process: mbed TLS parses what the
// writers make, and the SignedData pieces are compared byte for byte. openssl checks the same
// outputs in the e2e tests.
#include "test_support.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>
#include <sstream>
#include <sys/stat.h>

using namespace writers_test;
namespace fs = std::filesystem;

namespace {

// mbed TLS's default profile wants 2048-bit keys; the tests use 1024 bits for speed.
const mbedtls_x509_crt_profile TEST_PROFILE = { 0xFFFFFFF, 0xFFFFFFF, 0xFFFFFFF, 1024 };

struct Parts
{
    x509write_parts p;
    Parts() { x509write_init_raw(&p); }
    ~Parts() { x509write_free_raw(&p); }
    Bytes raw() const { return Bytes(p.raw.data, p.raw.data + p.raw.length); }
};

struct Crt
{
    mbedtls_x509_crt c;
    Crt() { mbedtls_x509_crt_init(&c); }
    ~Crt() { mbedtls_x509_crt_free(&c); }
};

struct TempDir
{
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/velk-writers-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CertificateWriter, RequestParsesAndNamesItsSubject)
{
    for (int hashId : { MBEDTLS_MD_SHA1, MBEDTLS_MD_SHA256 }) {
        RsaKey key(MBEDTLS_RSA_PKCS_V15, hashId);
        key.copyFrom(sharedKey());
        Parts parts;
        ASSERT_EQ(x509write_add_subject(&parts.p, "CN=Alice;O=Bank;C=TW"), 0);
        ASSERT_EQ(x509write_add_pubkey(&parts.p, key.get()), 0);
        ASSERT_EQ(x509write_create_csr(&parts.p, key.get()), 0);
        // Finishing again starts from fresh pieces instead of appending to the first request.
        ASSERT_EQ(x509write_create_csr(&parts.p, key.get()), 0);

        mbedtls_x509_csr csr;
        mbedtls_x509_csr_init(&csr);
        const Bytes raw = parts.raw();
        ASSERT_EQ(mbedtls_x509_csr_parse_der(&csr, raw.data(), raw.size()), 0);
        char dn[256];
        ASSERT_GT(mbedtls_x509_dn_gets(dn, sizeof dn, &csr.subject), 0);
        EXPECT_STREQ(dn, "C=TW, O=Bank, CN=Alice");
        EXPECT_EQ(csr.sig_md, hashId);
        mbedtls_x509_csr_free(&csr);
    }
}

TEST(CertificateWriter, SelfSignedCertificateVerifiesAgainstItself)
{
    RsaKey key;
    key.copyFrom(sharedKey());
    const Bytes der = selfSignedCertificate("CN=Root;C=TW;R=root@example.org", key.get());
    Crt crt;
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&crt.c, der.data(), der.size()), 0);
    EXPECT_EQ(crt.c.version, 3);
    EXPECT_EQ(crt.c.valid_to.year, 2049);
    uint32_t flags = 0;
    EXPECT_EQ(mbedtls_x509_crt_verify_with_profile(
                  &crt.c, &crt.c, nullptr, &TEST_PROFILE, nullptr, &flags, nullptr, nullptr),
        0)
        << flags;
}

TEST(CertificateWriter, IssuedCertificateCarriesTheIssuerNameOfItsCa)
{
    RsaKey caKey;
    caKey.copyFrom(sharedKey());
    const Bytes caDer = selfSignedCertificate("CN=Root;O=Bank;C=TW", caKey.get());
    Crt ca;
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&ca.c, caDer.data(), caDer.size()), 0);

    RsaKey leafKey;
    leafKey.generate(1024);
    Parts parts;
    ASSERT_EQ(x509write_copy_issuer_form_subject(&parts.p, &ca.c), 0);
    ASSERT_EQ(x509write_add_subject(&parts.p, "CN=Leaf;C=TW"), 0);
    ASSERT_EQ(x509write_add_pubkey(&parts.p, leafKey.get()), 0);
    ASSERT_EQ(x509write_add_validity(&parts.p, "2021-02-03 04:05:06", "2030-01-01 00:00:00"), 0);
    ASSERT_EQ(x509write_create_sign(&parts.p, caKey.get()), 0);

    Crt leaf;
    const Bytes der = parts.raw();
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&leaf.c, der.data(), der.size()), 0);
    // The CA's key verifies the leaf's signature over its tbs part.
    unsigned char hash[32];
    ASSERT_EQ(mbedtls_sha256_ret(leaf.c.tbs.p, leaf.c.tbs.len, hash, 0), 0);
    EXPECT_EQ(mbedtls_pk_verify(
                  &ca.c.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, leaf.c.sig.p, leaf.c.sig.len),
        0);
    ASSERT_EQ(leaf.c.issuer_raw.len, ca.c.subject_raw.len);
    EXPECT_EQ(std::memcmp(leaf.c.issuer_raw.p, ca.c.subject_raw.p, ca.c.subject_raw.len), 0);
    // Copying the other way round gives back the certificate's own names.
    Parts copies;
    ASSERT_EQ(x509write_copy_issuer(&copies.p, &leaf.c), 0);
    ASSERT_EQ(x509write_copy_subject(&copies.p, &leaf.c), 0);
    ASSERT_EQ(x509write_copy_subject_from_issuer(&copies.p, &ca.c), 0);
    EXPECT_EQ(hex(copies.p.issuer.data, copies.p.issuer.length),
        hex(leaf.c.issuer_raw.p, leaf.c.issuer_raw.len));
    EXPECT_EQ(hex(copies.p.subject.data, copies.p.subject.length),
        hex(ca.c.issuer_raw.p, ca.c.issuer_raw.len));
}

TEST(CertificateWriter, SerialNumbersDifferWithinOneSecond)
{
    RsaKey key;
    key.copyFrom(sharedKey());
    Crt a, b;
    const Bytes first = selfSignedCertificate("CN=A", key.get());
    const Bytes second = selfSignedCertificate("CN=A", key.get());
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&a.c, first.data(), first.size()), 0);
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&b.c, second.data(), second.size()), 0);
    EXPECT_NE(hex(a.c.serial.p, a.c.serial.len), hex(b.c.serial.p, b.c.serial.len));
    EXPECT_LT(a.c.serial.p[0], 0x80);
}

TEST(CertificateWriter, PublicKeyAloneIsNotWrittenAsAPrivateKey)
{
    RsaKey pub;
    ASSERT_EQ(
        mbedtls_rsa_import(pub.get(), &sharedKey().N, nullptr, nullptr, nullptr, &sharedKey().E),
        0);
    ASSERT_EQ(mbedtls_rsa_complete(pub.get()), 0);
    Node node;
    EXPECT_EQ(x509write_serialize_key(pub.get(), &node), MBEDTLS_ERR_RSA_KEY_CHECK_FAILED);
    EXPECT_EQ(node.n.data, nullptr);
}

TEST(Output, PemHasHeaderLinesOf64AndFooter)
{
    TempDir dir;
    Bytes der(1000);
    for (size_t i = 0; i < der.size(); ++i)
        der[i] = static_cast<unsigned char>(i * 7);
    Node node(der);
    const std::string path = (dir.path / "x.pem").string();
    ASSERT_EQ(x509write_file(&node.n, const_cast<char*>(path.c_str()), 2, "-----BEGIN X-----\n",
                  "-----END X-----\n"),
        0);
    std::istringstream text(readFile(path));
    std::string line, body;
    std::vector<size_t> lengths;
    std::getline(text, line);
    EXPECT_EQ(line, "-----BEGIN X-----");
    while (std::getline(text, line) && line.rfind("-----", 0) != 0) {
        lengths.push_back(line.size());
        body += line;
    }
    EXPECT_EQ(line, "-----END X-----");
    std::vector<size_t> expected(20, 64);
    expected.push_back(56);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(body, base64(der));
}

TEST(Output, Base64IntoMemoryStaysInsideTwiceTheLength)
{
    Bytes der(1000, 0x42);
    Node node(der);
    std::string area(2 * der.size() + 16, '#');
    ASSERT_EQ(x509write_file(&node.n, area.data(), 3, nullptr, nullptr), 0);
    const std::string expected = base64(der);
    EXPECT_EQ(area.substr(0, expected.size()), expected);
    // Zeros from the end of the text to the end of the area, then the caller's bytes untouched.
    EXPECT_EQ(area.find_first_not_of('\0', expected.size()), 2 * der.size());
    EXPECT_EQ(area.substr(2 * der.size()), std::string(16, '#'));

    // Four bytes give eight Base64 characters and a terminator: more than twice the length.
    Node tiny(Bytes { 1, 2, 3, 4 });
    std::string small(8 + 8, '#');
    EXPECT_EQ(x509write_file(&tiny.n, small.data(), 3, nullptr, nullptr), VELK_WRITE_ERR_MEMORY);
    EXPECT_EQ(small.substr(8), std::string(8, '#'));
}

TEST(Output, FileErrorsAndUnknownFormats)
{
    TempDir dir;
    Node node(Bytes { 0x30, 0x00 });
    const std::string missing = (dir.path / "no" / "such" / "dir").string();
    EXPECT_EQ(x509write_file(&node.n, const_cast<char*>(missing.c_str()), 1, "", ""),
        VELK_WRITE_ERR_MEMORY);
    EXPECT_EQ(x509write_file(&node.n, const_cast<char*>(missing.c_str()), 2, "", ""),
        VELK_WRITE_ERR_MEMORY);
    const std::string other = (dir.path / "other").string();
    EXPECT_EQ(x509write_file(&node.n, const_cast<char*>(other.c_str()), 4, "", ""), 0);
    EXPECT_FALSE(fs::exists(other));
    const std::string der = (dir.path / "x.der").string();
    ASSERT_EQ(x509write_file(&node.n, const_cast<char*>(der.c_str()), 1, "", ""), 0);
    EXPECT_EQ(readFile(der), std::string("\x30\x00", 2));
}

TEST(Output, KeyFileIsReadableByItsOwnerOnly)
{
    TempDir dir;
    const std::string path = (dir.path / "key.pem").string();
    {
        std::ofstream(path) << "old";
    }
    ::chmod(path.c_str(), 0644);
    RsaKey key;
    key.copyFrom(sharedKey());
    ASSERT_EQ(x509write_keyfile(key.get(), const_cast<char*>(path.c_str()), 2), 0);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_NE(text.find("\n-----END RSA PRIVATE KEY-----\n"), std::string::npos);
}

// SignedData around a signature made elsewhere: the pieces against their expected bytes.
class SignedData : public ::testing::Test
{
protected:
    void SetUp() override { pkcs7_init_signed(&parts); }
    void TearDown() override { pkcs7_free_signed(&parts); }

    const Bytes& crt = sharedCertificate();
    pkcs7_parts parts;
    const Bytes sha256Oid = unhex("608648016503040201");
};

TEST_F(SignedData, SignerRecordGivesTheSignatureLengthInWholeBytes)
{
    // A 2047-bit key still signs with 256 bytes.
    const Bytes sig(256, 0x22);
    pkcs7_signer signer { crt.data(), crt.size(), 2047 };
    ASSERT_EQ(pkcs7_create_signed(&parts, sha256Oid.data(), sha256Oid.size(),
                  reinterpret_cast<const unsigned char*>("abc"), 3, &signer, sig.data()),
        0);
    EXPECT_EQ(hex(parts.enc_digest.data, parts.enc_digest.length), "04820100" + hex(sig));
    EXPECT_EQ(hex(parts.output.data + 4, 11), "06092A864886F70D010702");
}

TEST_F(SignedData, RejectedCertificateStopsBeforeTheSignerData)
{
    const Bytes sig(128, 0x11);
    Bytes broken = crt;
    broken.erase(broken.end() - 10, broken.end());
    const int rc = pkcs7_create_signed_with_p1(&parts, sha256Oid.data(), sha256Oid.size(),
        reinterpret_cast<const unsigned char*>("abc"), 3, broken.data(), broken.size(), sig.data(),
        sig.size());
    EXPECT_LT(rc, 0);
    EXPECT_EQ(parts.issuer_serial.data, nullptr);
    EXPECT_EQ(parts.enc_digest.data, nullptr);
    EXPECT_EQ(parts.output.data, nullptr);
}

} // namespace
