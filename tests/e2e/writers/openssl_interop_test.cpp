// Every writer's output parsed back by openssl, a request signed through a SoftHSM2 token, key
// imports from files that openssl writes, and PKCS#1 verification of openssl's signatures.
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <sstream>
#include <sys/wait.h>

using namespace writers_test;
namespace fs = std::filesystem;

namespace {

// Exit status and merged output of one shell command, as the tests check them.
struct Result
{
    // The child's exit code (0 to 255) when it exited normally, or -1 when popen failed or the
    // child ended some other way, such as by a signal.
    int status;
    // Stdout and stderr together, since run redirects stderr into the pipe; tests search it for
    // openssl's messages and print it when an assertion fails.
    std::string output;
};

// Runs the command through the shell and reads the pipe to end of file before pclose, so a child
// with a lot of output is never left blocked on a full pipe.
Result run(const std::string& command)
{
    Result r { -1, {} };
    // The redirect binds only to the last command of a chain joined with &&, so in a chain only
    // that command's stderr reaches output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // A failed popen returns status -1, which every caller's check for 0 treats as a failure.
    if (!pipe)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // WEXITSTATUS is only meaningful after WIFEXITED, so a child killed by a signal reports -1
    // instead of a misleading code.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A missing or unreadable file yields empty Bytes, which later size checks such as the 256-byte
// signature test then reject.
Bytes readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates any existing file, so names reused across loop rows (tbs.digestinfo, p7.der, content)
// always hold the current row's bytes.
void writeBytes(const fs::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Single quotes keep paths with spaces as one shell word; the quoting holds only for paths that
// contain no single quote.
std::string shellArg(const fs::path& p)
{
    return "'" + p.string() + "'";
}

// Keys, a CA and signatures made by openssl once for the whole program, in a folder of its own.
class OpensslWorld : public ::testing::Test
{
protected:
    // The shared working folder, or empty when no material exists; every test builds file paths
    // from it.
    static inline fs::path dir;
    // Collects every failed check and step; setup keeps going after a failure, so one run reports
    // all problems together.
    static inline std::string setupError;

    // TearDownTestSuite clears dir, so each test suite that uses this fixture regenerates the keys
    // in a fresh folder; the early return only skips a repeat while a folder is set.
    static void SetUpTestSuite()
    {
        if (!dir.empty())
            return;
        for (const char* tool : { "openssl", "pkcs11-tool", "softhsm2-util" })
            if (run(std::string("command -v ") + tool).status != 0)
                setupError += std::string(tool) + " is missing (scripts/bootstrap installs it); ";
        // SOFTHSM2_MODULE_PATH must be a string literal, as it is joined to the neighbouring
        // literals at compile time.
        if (!fs::exists(SOFTHSM2_MODULE_PATH))
            setupError += "SoftHSM2 module " SOFTHSM2_MODULE_PATH " is missing; ";
        // mkdtemp rewrites the Xs in place, so the template must be a writable array rather than a
        // string literal.
        char tmpl[] = "/tmp/velk-writers-e2e-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const std::string d = shellArg(dir);
        // Order matters: each pkcs8 and pkey step reads the PEM written just before it, and the CA
        // key is converted to PKCS#8 so loadKey can import it.
        const char* steps[] = {
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out {d}/key.pem",
            "openssl pkcs8 -topk8 -nocrypt -in {d}/key.pem -outform DER -out {d}/key.p8",
            "openssl pkey -in {d}/key.pem -pubout -outform DER -out {d}/pub.der",
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out {d}/ec.pem",
            "openssl pkcs8 -topk8 -nocrypt -in {d}/ec.pem -outform DER -out {d}/ec.p8",
            "openssl pkey -in {d}/ec.pem -pubout -outform DER -out {d}/ec_pub.der",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout {d}/ca.key -out {d}/ca.pem -days 30"
            " -subj '/C=TW/O=Writers Test/CN=Writers Root'",
            "openssl pkcs8 -topk8 -nocrypt -in {d}/ca.key -outform DER -out {d}/ca.p8",
        };
        // The step is taken by value, so replacing its placeholders leaves the literal table
        // untouched.
        for (std::string step : steps) {
            // Replaces every {d}, since one step can name the folder several times; the quoted
            // folder never contains {d}, so the loop ends.
            for (size_t i; (i = step.find("{d}")) != std::string::npos;)
                step.replace(i, 3, d);
            const Result r = run(step);
            if (r.status != 0)
                setupError += step + ": " + r.output;
        }
    }

    static void TearDownTestSuite()
    {
        // Removes the keys, signatures and SoftHSM2 token store that the tests wrote under the
        // folder.
        if (!dir.empty())
            fs::remove_all(dir);
        dir.clear();
    }

    // Any setup failure stops every test here with the whole collected list as its message.
    void SetUp() override { ASSERT_TRUE(setupError.empty()) << setupError; }

    // The Base64 text of a file's bytes, the input form that the rsa_set_java_* importers take.
    static std::string base64Of(const std::string& name) { return base64(readBytes(dir / name)); }

    // The openssl key in an mbed TLS context, through the PKCS#8 import.
    static void loadKey(RsaKey& key, const std::string& name = "key.p8")
    {
        // A failed ASSERT here returns only from loadKey; the calling test keeps running and fails
        // at its own later checks.
        ASSERT_EQ(rsa_set_java_privkey(key.get(), base64Of(name).c_str()), 0);
    }

    static std::string path(const std::string& name) { return (dir / name).string(); }
    // The writers take a non-const char*; the caller's string must outlive the call.
    static char* dest(std::string& s) { return s.data(); }
};

// Pairs x509write_init_raw with x509write_free_raw so each test's encoder state is released even
// when an assertion returns early.
struct Parts
{
    x509write_parts p;
    Parts() { x509write_init_raw(&p); }
    ~Parts() { x509write_free_raw(&p); }
    // Copies the encoded output of the last create call, used for Base64 comparison and as
    // certificate DER for SignedData.
    Bytes raw() const { return Bytes(p.raw.data, p.raw.data + p.raw.length); }
};

// The test requires openssl to print this name as FULL_SUBJECT: from C through CN in reverse of
// the given order, then R as emailAddress.
const char* FULL_NAME
    = "CN=Alice Chen;OU=Payments;O=Example Bank;L=Xinyi;ST=Taipei;C=TW;R=alice@example.org";
const char* FULL_SUBJECT
    = "subject=C = TW, ST = Taipei, L = Xinyi, O = Example Bank, OU = Payments, CN = Alice Chen, "
      "emailAddress = alice@example.org";

using Requests = OpensslWorld;

// For SHA-1 and SHA-256: build and sign a request in memory, then have openssl check its
// signature, subject and algorithm in PEM and DER.
TEST_F(Requests, SignedInMemoryVerifyInAllFormats)
{
    for (int hashId : { MBEDTLS_MD_SHA1, MBEDTLS_MD_SHA256 }) {
        // The hash given here decides the request's signature algorithm, which the check on the
        // text output confirms.
        RsaKey key(MBEDTLS_RSA_PKCS_V15, hashId);
        loadKey(key);
        Parts parts;
        ASSERT_EQ(x509write_add_subject(&parts.p, FULL_NAME), 0);
        ASSERT_EQ(x509write_add_pubkey(&parts.p, key.get()), 0);
        ASSERT_EQ(x509write_create_csr(&parts.p, key.get()), 0);

        // Both hash rounds write the same two files; writeBytes-style truncation by the writer is
        // what the second round relies on.
        std::string pem = path("req.pem"), der = path("req.der");
        // Format codes used throughout: 1 DER, 2 PEM, 3 bare Base64 into a caller buffer.
        ASSERT_EQ(x509write_csrfile(&parts.p, dest(pem), 2), 0);
        ASSERT_EQ(x509write_csrfile(&parts.p, dest(der), 1), 0);
        const Result text
            = run("openssl req -in " + shellArg(pem) + " -verify -noout -subject -text");
        ASSERT_EQ(text.status, 0) << text.output;
        EXPECT_NE(text.output.find("verify OK"), std::string::npos) << text.output;
        EXPECT_NE(text.output.find(FULL_SUBJECT), std::string::npos) << text.output;
        EXPECT_NE(text.output.find(hashId == MBEDTLS_MD_SHA1 ? "sha1WithRSAEncryption"
                                                             : "sha256WithRSAEncryption"),
            std::string::npos);
        const Result fromDer
            = run("openssl req -inform DER -in " + shellArg(der) + " -verify -noout");
        EXPECT_EQ(fromDer.status, 0) << fromDer.output;

        // The bare Base64 of the request, as a page would receive it.
        std::string area(2 * parts.p.raw.length, 'x');
        ASSERT_EQ(x509write_CSR(&parts.p, area.data(), 3), 0);
        // c_str stops at the first NUL, so the match also requires the writer to terminate its
        // text; otherwise the leftover x filler would spoil it.
        EXPECT_EQ(std::string(area.c_str()), base64(parts.raw()));
    }
}

// A card key: SoftHSM2 makes the key pair, the request carries its public key, the writer hands out
// the hash and the token signs its DigestInfo with CKM_RSA_PKCS.
TEST_F(Requests, SignedByASoftHsmTokenThroughTheCardPath)
{
    // The token store lives under dir, so TearDownTestSuite deletes it with everything else.
    const fs::path hsm = dir / "softhsm";
    fs::create_directories(hsm / "tokens");
    {
        std::ofstream conf(hsm / "softhsm2.conf");
        // The inner scope closes the stream, so the config is flushed before softhsm2-util reads
        // it.
        conf << "directories.tokendir = " << (hsm / "tokens").string()
             << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    }
    // Prefixed to each command, so the variable applies only to that command and points the tools
    // at this config rather than any user one.
    const std::string env = "SOFTHSM2_CONF=" + shellArg(hsm / "softhsm2.conf") + " ";
    const std::string tool = env + "pkcs11-tool --module " SOFTHSM2_MODULE_PATH " ";
    Result r = run(
        env + "softhsm2-util --init-token --free --label writers --so-pin 87654321 --pin 246810");
    ASSERT_EQ(r.status, 0) << r.output;
    // The same --id selects this key pair for the public-key export and for signing below.
    r = run(
        tool + "--login --pin 246810 --keypairgen --key-type rsa:2048 --id 5349474e --label sign");
    ASSERT_EQ(r.status, 0) << r.output;
    r = run(tool + "--read-object --type pubkey --id 5349474e -o " + shellArg(hsm / "pub.der"));
    ASSERT_EQ(r.status, 0) << r.output;

    // Only the token's public key is imported; the private key stays inside SoftHSM2.
    RsaKey cardKey;
    ASSERT_EQ(rsa_set_java_pubkey(cardKey.get(), base64(readBytes(hsm / "pub.der")).c_str()), 0);

    struct Row
    {
        int useSha256;
        const char* digestInfoPrefix;
        size_t hashLen;
        const char* algorithm;
    };
    // CKM_RSA_PKCS pads but does not hash, so the token must receive the full DigestInfo: the
    // row's prefix followed by hashLen hash bytes.
    for (const Row& row :
        { Row { 1, "3031300D060960864801650304020105000420", 32, "sha256WithRSAEncryption" },
            Row { 0, "3021300906052B0E03021A05000414", 20, "sha1WithRSAEncryption" } }) {
        Parts parts;
        ASSERT_EQ(x509write_add_subject(&parts.p, "CN=Card Holder;O=Example Bank;C=TW"), 0);
        ASSERT_EQ(x509write_add_pubkey(&parts.p, cardKey.get()), 0);
        // Sized for SHA-256; the SHA-1 row uses only the first 20 bytes.
        unsigned char hash[32] = {};
        ASSERT_EQ(x509write_create_cardcsr(&parts.p, row.useSha256, hash), 0);

        // The hash is the digest of the to-be-signed part.
        unsigned char expected[32] = {};
        // The final 0 selects SHA-256 rather than SHA-224.
        if (row.useSha256)
            mbedtls_sha256_ret(parts.p.tbs.data, parts.p.tbs.length, expected, 0);
        else
            mbedtls_sha1_ret(parts.p.tbs.data, parts.p.tbs.length, expected);
        // Hex strings compare only the hash's own length and print readably on mismatch.
        ASSERT_EQ(hex(hash, row.hashLen), hex(expected, row.hashLen));

        writeBytes(hsm / "tbs.digestinfo",
            concat(unhex(row.digestInfoPrefix), Bytes(hash, hash + row.hashLen)));
        r = run(tool + "--login --pin 246810 --sign -m RSA-PKCS --id 5349474e --input-file "
            + shellArg(hsm / "tbs.digestinfo") + " --output-file " + shellArg(hsm / "sig"));
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes signature = readBytes(hsm / "sig");
        // A 2048-bit token key gives a 256-byte signature.
        ASSERT_EQ(signature.size(), 256u);
        ASSERT_EQ(x509write_make_signByCard(&parts.p, signature.data(), signature.size()), 0);

        std::string pem = path("card.csr");
        ASSERT_EQ(x509write_csrfile(&parts.p, dest(pem), 2), 0);
        const Result verify = run("openssl req -in " + shellArg(pem) + " -verify -noout -text");
        ASSERT_EQ(verify.status, 0) << verify.output;
        EXPECT_NE(verify.output.find("verify OK"), std::string::npos) << verify.output;
        EXPECT_NE(verify.output.find(row.algorithm), std::string::npos);
    }
}

using Certificates = OpensslWorld;

// -check_ss_sig makes openssl check the root's own signature, which plain verification of a trust
// anchor skips.
TEST_F(Certificates, SelfSignedVerifiesWithItsOwnSignatureChecked)
{
    RsaKey key;
    loadKey(key);
    Parts parts;
    ASSERT_EQ(x509write_add_subject(&parts.p, FULL_NAME), 0);
    ASSERT_EQ(x509write_add_pubkey(&parts.p, key.get()), 0);
    // Validity text is "YYYY-MM-DD HH:MM:SS", and openssl prints it back as GMT.
    ASSERT_EQ(x509write_add_validity(&parts.p, "2020-01-01 00:00:00", "2060-06-30 12:00:00"), 0);
    ASSERT_EQ(x509write_create_selfsign(&parts.p, key.get()), 0);
    std::string pem = path("self.pem");
    ASSERT_EQ(x509write_crtfile(&parts.p, dest(pem), 2), 0);

    const Result text = run("openssl x509 -in " + shellArg(pem) + " -noout -text");
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("Version: 3 (0x2)"), std::string::npos) << text.output;
    // openssl pads a one-digit day with a second space.
    EXPECT_NE(text.output.find("Not Before: Jan  1 00:00:00 2020 GMT"), std::string::npos)
        << text.output;
    // Past 2049 the date is GeneralizedTime, which openssl reads in the right century.
    EXPECT_NE(text.output.find("Not After : Jun 30 12:00:00 2060 GMT"), std::string::npos)
        << text.output;
    // A self-signed certificate's issuer must equal its subject, starting with C and ST.
    EXPECT_NE(text.output.find("Issuer: C = TW, ST = Taipei"), std::string::npos) << text.output;
    const Result verify
        = run("openssl verify -check_ss_sig -CAfile " + shellArg(pem) + " " + shellArg(pem));
    EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(Certificates, IssuedByAnOpensslCaVerifiesAgainstIt)
{
    mbedtls_x509_crt ca;
    mbedtls_x509_crt_init(&ca);
    // Reads the CA certificate that SetUpTestSuite wrote.
    ASSERT_EQ(mbedtls_x509_crt_parse_file(&ca, path("ca.pem").c_str()), 0);
    RsaKey caKey, subjectKey;
    loadKey(caKey, "ca.p8");
    loadKey(subjectKey);

    Parts parts;
    // The CA structure is freed on the next line, so the writer must keep its own copy of the
    // name.
    ASSERT_EQ(x509write_copy_issuer_form_subject(&parts.p, &ca), 0);
    mbedtls_x509_crt_free(&ca);
    ASSERT_EQ(x509write_add_subject(&parts.p, "CN=Leaf;O=Example Bank;C=TW"), 0);
    ASSERT_EQ(x509write_add_pubkey(&parts.p, subjectKey.get()), 0);
    // A 2049 end date stays on the UTCTime side of the rule noted in the self-signed test.
    ASSERT_EQ(x509write_add_validity(&parts.p, "2024-01-01 00:00:00", "2049-01-01 00:00:00"), 0);
    ASSERT_EQ(x509write_create_sign(&parts.p, caKey.get()), 0);
    std::string pem = path("leaf.pem"), der = path("leaf.der");
    ASSERT_EQ(x509write_crtfile(&parts.p, dest(pem), 2), 0);
    ASSERT_EQ(x509write_crtfile(&parts.p, dest(der), 1), 0);

    // Chain building needs the copied issuer name to match the CA's subject and the signature to
    // check under the CA key.
    const Result verify
        = run("openssl verify -CAfile " + shellArg(dir / "ca.pem") + " " + shellArg(pem));
    EXPECT_EQ(verify.status, 0) << verify.output;
    const Result text
        = run("openssl x509 -inform DER -in " + shellArg(der) + " -noout -issuer -subject");
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(
        text.output.find("issuer=C = TW, O = Writers Test, CN = Writers Root"), std::string::npos)
        << text.output;
}

using KeyFiles = OpensslWorld;

TEST_F(KeyFiles, OpensslChecksTheKeyFromEveryImport)
{
    RsaKey fromPkcs8;
    loadKey(fromPkcs8);
    const mbedtls_rsa_context& k = fromPkcs8.ctx;
    // N, E, D, P, Q, DP, DQ, QP is the field order that rsa_set_velk_privkey reads.
    const mbedtls_mpi* numbers[] = { &k.N, &k.E, &k.D, &k.P, &k.Q, &k.DP, &k.DQ, &k.QP };
    std::string colon;
    // Joins with "::" and no leading separator, as in "a::b::c".
    for (const mbedtls_mpi* x : numbers)
        colon += (colon.empty() ? "" : "::") + base64(mpiBytes(*x));
    RsaKey fromColon;
    ASSERT_EQ(rsa_set_velk_privkey(fromColon.get(), colon.c_str()), 0);

    // The output is one "Modulus=" line with its newline, which each written key's check must
    // contain.
    const Result modulus = run("openssl rsa -in " + shellArg(dir / "key.pem") + " -noout -modulus");
    ASSERT_EQ(modulus.status, 0);
    for (RsaKey* key : { &fromPkcs8, &fromColon }) {
        for (int format : { 1, 2 }) {
            std::string file = path(format == 1 ? "out.der" : "out.pem");
            ASSERT_EQ(x509write_keyfile(key->get(), dest(file), format), 0);
            const std::string inform = format == 1 ? " -inform DER" : "";
            const Result check = run(
                "openssl rsa" + inform + " -in " + shellArg(file) + " -check -noout -modulus");
            ASSERT_EQ(check.status, 0) << check.output;
            EXPECT_NE(check.output.find("RSA key ok"), std::string::npos) << check.output;
            EXPECT_NE(check.output.find(modulus.output), std::string::npos);
            // Key files must end up readable and writable by the owner only, with no other
            // permission bits set.
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

using KeyImports = OpensslWorld;

TEST_F(KeyImports, OpensslPublicAndPrivateKeysImport)
{
    RsaKey pub, priv;
    ASSERT_EQ(rsa_set_java_pubkey(pub.get(), base64Of("pub.der").c_str()), 0);
    ASSERT_EQ(rsa_set_java_privkey(priv.get(), base64Of("key.p8").c_str()), 0);
    // 256 bytes is the 2048-bit modulus from setup.
    EXPECT_EQ(pub->len, 256u);
    EXPECT_EQ(mbedtls_rsa_check_pub_priv(pub.get(), priv.get()), 0);
    // The same public key through the colon format, with "::" between the fields.
    RsaKey colon;
    // The colon public format is modulus then exponent, each as Base64.
    const std::string text = base64(mpiBytes(pub->N)) + "::" + base64(mpiBytes(pub->E));
    ASSERT_EQ(rsa_set_velk_pubkey(colon.get(), text.c_str()), 0);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&colon->N, &pub->N), 0);
}

// Both PKCS#8 and SubjectPublicKeyInfo imports must reject an EC key with the same code.
TEST_F(KeyImports, EcKeysAreNotRsaKeys)
{
    RsaKey key;
    EXPECT_EQ(rsa_set_java_privkey(key.get(), base64Of("ec.p8").c_str()), VELK_KEY_ERR_NOT_RSA);
    EXPECT_EQ(rsa_set_java_pubkey(key.get(), base64Of("ec_pub.der").c_str()), VELK_KEY_ERR_NOT_RSA);
}

// velk_pkcs1_verify against signatures that openssl makes with the same key.
struct OpensslSignature
{
    const char* name;
    // Each placeholder must appear exactly once; a missing one makes find return npos and replace
    // throw std::out_of_range.
    const char* command; // {key} {in} {out}
    // When set, byte 5 of the data is flipped after signing, before verification.
    bool flipDataByte;
    int expected;
    // -1 equals the value the test stores before the call, so the PSS row expects the call to
    // leave it at -1.
    int hashId;
};

// gtest prints the parameter by its name instead of its raw bytes.
void PrintTo(const OpensslSignature& s, std::ostream* os)
{
    *os << s.name;
}

// hashId is the identifier velk_pkcs1_verify reports to its callers: 0 none, 4 MD5, 5 SHA-1,
// 14 SHA-224, 11 SHA-256, 12 SHA-384, 13 SHA-512.
const OpensslSignature SIGNATURES[] = {
    { "md5", "openssl dgst -md5 -sign {key} -out {out} {in}", false, 0, 4 },
    { "sha1", "openssl dgst -sha1 -sign {key} -out {out} {in}", false, 0, 5 },
    { "sha224", "openssl dgst -sha224 -sign {key} -out {out} {in}", false, 0, 14 },
    { "sha256", "openssl dgst -sha256 -sign {key} -out {out} {in}", false, 0, 11 },
    { "sha256_flipped_data_byte", "openssl dgst -sha256 -sign {key} -out {out} {in}", true,
        VELK_VERIFY_ERR_DIGEST, 11 },
    { "sha1_flipped_data_byte", "openssl dgst -sha1 -sign {key} -out {out} {in}", true,
        VELK_VERIFY_ERR_DIGEST, 5 },
    { "sha384_not_supported", "openssl dgst -sha384 -sign {key} -out {out} {in}", false,
        VELK_VERIFY_ERR_UNSUPPORTED, 12 },
    { "sha512_not_supported", "openssl dgst -sha512 -sign {key} -out {out} {in}", false,
        VELK_VERIFY_ERR_UNSUPPORTED, 13 },
    { "raw_data", "openssl pkeyutl -sign -inkey {key} -in {in} -out {out}", false, 0, 0 },
    { "raw_data_flipped_byte", "openssl pkeyutl -sign -inkey {key} -in {in} -out {out}", true,
        VELK_VERIFY_ERR_DIGEST_INFO, 0 },
    { "pss_is_not_pkcs1_v15",
        "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sign {key} -out {out} {in}", false,
        VELK_VERIFY_ERR_PADDING, -1 },
};

class Verification : public OpensslWorld, public ::testing::WithParamInterface<OpensslSignature>
{
};

TEST_P(Verification, AgainstOpensslSignatures)
{
    // 18 bytes; flipping bit 0 of byte 5 turns '1' (0x31) into '0' (0x30).
    const Bytes data = { 'p', 'a', 'y', ' ', '1', '0', '0', ' ', 'T', 'W', 'D', ' ', 't', 'o', ' ',
        'B', 'o', 'b' };
    // A per-row stem keeps each row's input and signature files apart.
    const std::string stem = std::string("sig_") + GetParam().name;
    writeBytes(dir / (stem + ".in"), data);
    std::string command = GetParam().command;
    for (const auto& [from, to] : { std::pair<std::string, fs::path> { "{key}", dir / "key.pem" },
             { "{in}", dir / (stem + ".in") }, { "{out}", dir / (stem + ".sig") } })
        command.replace(command.find(from), from.size(), shellArg(to));
    const Result made = run(command);
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes signature = readBytes(dir / (stem + ".sig"));
    ASSERT_EQ(signature.size(), 256u);

    RsaKey key;
    ASSERT_EQ(rsa_set_java_pubkey(key.get(), base64Of("pub.der").c_str()), 0);
    // The signature covers the original data; only this copy is changed.
    Bytes checked = data;
    if (GetParam().flipDataByte)
        checked[5] ^= 0x01;
    int hashId = -1;
    // Hashed rows return 0 and report their hash, or VELK_VERIFY_ERR_DIGEST when data changes;
    // pkeyutl rows sign the raw data and report hash 0; SHA-384/512 return UNSUPPORTED but still
    // report their id.
    EXPECT_EQ(
        velk_pkcs1_verify(key.get(), 0, &hashId, checked.size(), checked.data(), signature.data()),
        GetParam().expected);
    EXPECT_EQ(hashId, GetParam().hashId);
}

// Row names become test names, so they may use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Openssl, Verification, ::testing::ValuesIn(SIGNATURES),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyImports, FourKilobitKeyPassesTheLengthCheck)
{
    // The && chain stops at the first failing command, and its status becomes the chain's status.
    const Result made = run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "
        + shellArg(dir / "k4096.pem") + " && openssl pkey -in " + shellArg(dir / "k4096.pem")
        + " -pubout -outform DER -out " + shellArg(dir / "k4096.der") + " && printf abc > "
        + shellArg(dir / "abc") + " && openssl dgst -sha256 -sign " + shellArg(dir / "k4096.pem")
        + " -out " + shellArg(dir / "abc.sig") + " " + shellArg(dir / "abc"));
    ASSERT_EQ(made.status, 0) << made.output;
    RsaKey key;
    ASSERT_EQ(rsa_set_java_pubkey(key.get(), base64Of("k4096.der").c_str()), 0);
    // 4096 bits / 8 = 512 bytes.
    ASSERT_EQ(key->len, 512u);
    const Bytes signature = readBytes(dir / "abc.sig");
    int hashId = -1;
    // printf writes no newline, so the signed file is exactly the 3 bytes "abc" passed here.
    EXPECT_EQ(velk_pkcs1_verify(key.get(), 0, &hashId, 3,
                  reinterpret_cast<const unsigned char*>("abc"), signature.data()),
        0);
    EXPECT_EQ(hashId, 11); // SHA-256
}

// SignedData around a signature that openssl made over the content's DigestInfo.
using SignedData = OpensslWorld;

TEST_F(SignedData, OpensslVerifiesEnclosedAndDetached)
{
    RsaKey key;
    loadKey(key);
    Parts cert;
    ASSERT_EQ(x509write_add_subject(&cert.p, "CN=Signer;O=Example Bank;C=TW"), 0);
    ASSERT_EQ(x509write_add_pubkey(&cert.p, key.get()), 0);
    ASSERT_EQ(x509write_add_validity(&cert.p, "2024-01-01 00:00:00", "2034-01-01 00:00:00"), 0);
    ASSERT_EQ(x509write_create_selfsign(&cert.p, key.get()), 0);
    const Bytes crt = cert.raw();

    // 300 bytes cycling a 21-character string; 300 = 14 × 21 + 6.
    Bytes content;
    for (int i = 0; i < 300; ++i)
        content.push_back(static_cast<unsigned char>("transfer=1000&to=Bob;"[i % 21]));
    writeBytes(dir / "content", content);

    struct Row
    {
        const char* name;
        const char* dgst;
        const char* oid;
        bool detached;
        bool signerRecord;
    };
    // The rows cover both constructors, both hashes, and enclosed and detached content.
    for (const Row& row :
        { Row { "sha256_enclosed", "-sha256", "608648016503040201", false, false },
            Row { "sha256_detached", "-sha256", "608648016503040201", true, true },
            Row { "sha1_enclosed", "-sha1", "2B0E03021A", false, true },
            Row { "sha1_detached", "-sha1", "2B0E03021A", true, false } }) {
        SCOPED_TRACE(row.name);
        const Result made
            = run(std::string("openssl dgst ") + row.dgst + " -sign " + shellArg(dir / "key.pem")
                + " -out " + shellArg(dir / "content.sig") + " " + shellArg(dir / "content"));
        ASSERT_EQ(made.status, 0) << made.output;
        const Bytes signature = readBytes(dir / "content.sig");
        const Bytes oid = unhex(row.oid);

        pkcs7_parts parts;
        pkcs7_init_signed(&parts);
        // Length 0 leaves the content out of the message, so openssl must be given it with
        // -content.
        const size_t contentLen = row.detached ? 0 : content.size();
        int rc;
        if (row.signerRecord) {
            const pkcs7_signer signer { crt.data(), crt.size(), 2048 };
            rc = pkcs7_create_signed(&parts, oid.data(), oid.size(), content.data(), contentLen,
                &signer, signature.data());
        } else {
            rc = pkcs7_create_signed_with_p1(&parts, oid.data(), oid.size(), content.data(),
                contentLen, crt.data(), crt.size(), signature.data(), signature.size());
        }
        ASSERT_EQ(rc, 0);
        writeBytes(
            dir / "p7.der", Bytes(parts.output.data, parts.output.data + parts.output.length));
        // Output is written to disk before it is freed.
        pkcs7_free_signed(&parts);

        const std::string detachedContent
            = row.detached ? " -content " + shellArg(dir / "content") : "";
        // Removing the old output keeps a previous row's file from satisfying the content check.
        fs::remove(dir / "p7.out");
        // -noverify skips trust checks on the self-signed signer certificate; -binary keeps the
        // content bytes from line-ending conversion.
        const Result verify = run("openssl cms -verify -binary -noverify -inform DER -in "
            + shellArg(dir / "p7.der") + detachedContent + " -out " + shellArg(dir / "p7.out"));
        ASSERT_EQ(verify.status, 0) << verify.output;
        EXPECT_NE(verify.output.find("Verification successful"), std::string::npos)
            << verify.output;
        EXPECT_EQ(readBytes(dir / "p7.out"), content);
        const Result print
            = run("openssl pkcs7 -inform DER -in " + shellArg(dir / "p7.der") + " -print -noout");
        EXPECT_EQ(print.status, 0) << print.output;
        // The printed structure must include the signer certificate's subject.
        EXPECT_NE(print.output.find("CN=Signer"), std::string::npos) << print.output;

        // Another message's signature does not pass.
        writeBytes(dir / "other", Bytes { 'x' });
        // Only detached messages take outside content, so only they can be checked against a
        // different message.
        if (row.detached) {
            const Result wrong = run("openssl cms -verify -binary -noverify -inform DER -in "
                + shellArg(dir / "p7.der") + " -content " + shellArg(dir / "other")
                + " -out /dev/null");
            EXPECT_NE(wrong.status, 0) << wrong.output;
        }
    }
}

// The module exports every writer by its name.
TEST(Module, ExportsEveryWriter)
{
    // RTLD_NOW fails at load on any unresolved symbol; RTLD_LOCAL keeps the module's symbols out
    // of the global namespace.
    void* module = ::dlopen(VELKCRYPTOLIB_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    for (const char* name :
        { "asn1_eval_octet", "asn1_add_len", "asn1_add_obj", "asn1_add_int", "asn1_add_mpi",
            "asn1_append_tag", "asn1_append_nodes", "asn1_add_oid", "asn1_add_date_utc",
            "x509write_realloc_node", "x509write_init_node", "x509write_free_node",
            "x509write_init_raw", "x509write_free_raw", "x509write_parse_names",
            "x509write_add_subject", "x509write_add_issuer", "x509write_copy_issuer",
            "x509write_copy_subject", "x509write_copy_issuer_form_subject",
            "x509write_copy_subject_from_issuer", "x509write_add_pubkey", "x509write_add_validity",
            "x509write_make_sign", "x509write_create_csr", "x509write_create_sign",
            "x509write_create_selfsign", "x509write_create_cardcsr", "x509write_make_signByCard",
            "x509write_serialize_key", "x509write_file", "x509write_crtfile", "x509write_csrfile",
            "x509write_CSR", "x509write_keyfile", "pkcs7_init_signed", "pkcs7_free_signed",
            "pkcs7_create_signed_with_p1", "pkcs7_create_signed", "rsa_set_velk_pubkey",
            "rsa_set_velk_privkey", "rsa_set_java_pubkey", "rsa_set_java_privkey",
            "velk_pkcs1_verify" })
        EXPECT_NE(::dlsym(module, name), nullptr) << name;
    // Internal helpers stay hidden.
    EXPECT_EQ(::dlsym(module, "delimeter"), nullptr);
    ::dlclose(module);
}

} // namespace
