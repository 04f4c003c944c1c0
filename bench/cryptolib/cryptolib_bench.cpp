// Card library benchmarks, each next to the reference it is measured against in the same run:
//   base64_encode / base64_decode of 16 MB against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock;
//   IFXSign1 + RSA signature + IFXSign2 of a 1 MB IFX document against `xmlsec1 --sign` of the
//   same document prepared as a template, with the same key;
//   IFXSign1 of 10 KB, 1 MB and 10 MB documents with 1, 100 and 10,000 Ids, read against the same
//   Id count on the 1 MB document: the time grows with the size, not with size times Ids.

#include <VELKCryptolib.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The encoder buffers below hold 4 * ceil(n / 3) characters plus one byte for the NUL that
// EVP_EncodeBlock writes: for 16,777,216 bytes that is 4 * 5,592,406 = 22,369,624 characters, plus
// one.
constexpr size_t BASE64_SOURCE_SIZE = 16 * 1024 * 1024;
constexpr size_t IFX_DOCUMENT_SIZE = 1024 * 1024;

// Built on first call and shared by every base64 benchmark. The fixed seed gives each run the same
// input, and each 64-bit draw is cut down to its low byte.
const std::vector<unsigned char>& randomBytes()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(BASE64_SOURCE_SIZE);
        std::mt19937_64 random(1213);
        for (auto& x : b)
            x = static_cast<unsigned char>(random());
        return b;
    }();
    return bytes;
}

// OpenSSL's encoding of randomBytes, used as input by both decoders. The buffer has room for the
// NUL, then is cut to the returned length, which leaves it out. Since 16,777,216 leaves a
// remainder of 1 when divided by 3, the text ends in "==".
const std::string& base64Text()
{
    static const std::string text = [] {
        const auto& bytes = randomBytes();
        std::string t(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data()), bytes.data(),
            static_cast<int>(bytes.size()));
        t.resize(static_cast<size_t>(n));
        return t;
    }();
    return text;
}

// The source bytes, not the encoded length, are counted as processed, so this row and the OpenSSL
// row report the same MB/s unit.
void Base64Encode_VELK(benchmark::State& state)
{
    const auto& src = randomBytes();
    std::vector<unsigned char> dst(4 * ((src.size() + 2) / 3) + 1);
    for (auto _ : state) {
        // The size goes to the call by address, so it is reset to the full capacity before every
        // call.
        size_t size = dst.size();
        if (base64_encode(dst.data(), &size, src.data(), src.size()) != 0)
            state.SkipWithError("base64_encode failed");
        // Keeps the output buffer alive, so the encoding is not optimised away.
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void Base64Encode_OpenSSL(benchmark::State& state)
{
    const auto& src = randomBytes();
    std::vector<unsigned char> dst(4 * ((src.size() + 2) / 3) + 1);
    for (auto _ : state) {
        // EVP_EncodeBlock's returned length is the only result kept, so it goes to DoNotOptimize.
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(dst.data(), src.data(), static_cast<int>(src.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void Base64Decode_VELK(benchmark::State& state)
{
    const auto& text = base64Text();
    // The 22,369,624 characters make 5,592,406 groups of three bytes, which is 16,777,218 bytes
    // before the padding is dropped. That is why the buffer has room past the source size.
    std::vector<unsigned char> dst(BASE64_SOURCE_SIZE + 3);
    for (auto _ : state) {
        size_t size = dst.size();
        if (base64_decode(
                dst.data(), &size, reinterpret_cast<const unsigned char*>(text.data()), text.size())
            != 0)
            state.SkipWithError("base64_decode failed");
        benchmark::DoNotOptimize(dst.data());
    }
    // Counted in decoded bytes, the same unit as the encode rows.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BASE64_SOURCE_SIZE));
}

void Base64Decode_OpenSSL(benchmark::State& state)
{
    const auto& text = base64Text();
    std::vector<unsigned char> dst(BASE64_SOURCE_SIZE + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(dst.data(),
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BASE64_SOURCE_SIZE));
}

// ---- IFX signature ---------------------------------------------------------------------------

// IFXSign1 writes a diagnostic line per call; it would otherwise fill the benchmark's output.
class StdoutSilenced
{
public:
    StdoutSilenced()
    {
        // Flushes first so that stdio output buffered before the redirect still reaches the real
        // stdout.
        std::fflush(stdout);
        // saved_ keeps a duplicate of the original descriptor 1 so the destructor can put it back.
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // After the dup2, descriptor 1 refers to /dev/null on its own, so the extra descriptor is
        // closed.
        close(null);
    }
    ~StdoutSilenced()
    {
        // Flushes before restoring, so output written while silenced goes to /dev/null rather than
        // leaking out afterwards.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    // Copying is deleted because a second copy would restore and close saved_ a second time.
    StdoutSilenced(const StdoutSilenced&) = delete;
    StdoutSilenced& operator=(const StdoutSilenced&) = delete;

private:
    int saved_;
};

struct PkeyFree
{
    // Deleter that lets unique_ptr free the key with EVP_PKEY_free.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A 1 MB IFX request: a sign-on and a service request carrying many transfer records, both
// signed.
std::string ifxDocument(size_t size)
{
    // The Ids "s1" and "b1" in the head are the ones the IFX benchmarks pass as "s1,b1".
    std::string doc
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IFX xmlns=\"urn:ifx:bench\">\n"
          "<SignonRq Id=\"s1\"><CustLoginId>user01</CustLoginId>"
          "<ClientDt>2026-12-13T09:30:00</ClientDt></SignonRq>\n<BankSvcRq Id=\"b1\">\n";
    // Records are added until the size is reached, so the result overshoots by less than one
    // record plus the closing tags. A size of 0 adds no record at all, which gives tinyDocument.
    for (int i = 0; doc.size() < size; ++i) {
        doc += "  <XferAddRq><RqUID>" + std::to_string(100000 + i)
            + "</RqUID><XferInfo><FromAcctRef>0123-456</FromAcctRef><ToAcctRef acct=\"9876-"
            + std::to_string(i % 1000)
            + "\"/><CurAmt><Amt>1500.00</Amt><CurCode>TWD</CurCode></CurAmt>"
              "<Memo>rent &amp; fees</Memo></XferInfo></XferAddRq>\n";
    }
    return doc + "</BankSvcRq>\n</IFX>\n";
}

// Key, certificate and documents made once per run in a folder of their own.
struct IfxFixture
{
    // Holds key.pem, cert.pem and both templates. The destructor deletes it together with its
    // contents.
    std::filesystem::path dir;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::string document;
    std::string tinyDocument;
    std::string templatePath;
    std::string tinyTemplatePath;
    // Fixed strings passed to IFXSign2. The certificate is the PEM's Base64 body joined into one
    // line.
    std::string issuer = "/CN=bench", serial = "01", subject = "/CN=bench", certificate;

    IfxFixture()
    {
        // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the folder's name.
        char pattern[] = "/tmp/velk-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        dir = pattern;
        // The openssl command-line tool makes a self-signed 2048-bit RSA key and certificate. The
        // key is unencrypted (-nodes), so PEM_read_PrivateKey needs no password.
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=bench -days 1"
                              " -keyout "
            + (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl is needed to make the benchmark key");
        std::FILE* f = std::fopen((dir / "key.pem").c_str(), "r");
        key.reset(f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr);
        if (f)
            std::fclose(f);
        if (!key)
            throw std::runtime_error("cannot read the benchmark key");
        std::ifstream pem(dir / "cert.pem");
        // Drops the BEGIN and END lines and joins the Base64 lines without newlines.
        for (std::string line; std::getline(pem, line);)
            if (line.rfind("-----", 0) != 0)
                certificate += line;

        // dir must already be set here, because writeTemplate writes into it.
        document = ifxDocument(IFX_DOCUMENT_SIZE);
        tinyDocument = ifxDocument(0);
        templatePath = writeTemplate(document, "template.xml");
        tinyTemplatePath = writeTemplate(tinyDocument, "tiny-template.xml");
    }
    ~IfxFixture() { std::filesystem::remove_all(dir); }

    // IFXSign1's output is an XML-DSig template (references, an empty signature value) once the
    // empty key information fields are reduced to an X509Data that xmlsec1 fills in itself.
    std::string writeTemplate(const std::string& doc, const char* name)
    {
        StdoutSilenced quiet;
        // IFXSign1's result is copied into a std::string at once, before any later IFXSign1 call.
        if (IFXSign1(doc.c_str(), "s1,b1", "sig") != 0)
            throw std::runtime_error("IFXSign1 failed on the benchmark document");
        std::string text = retIFXSign1XML();
        size_t start = text.find("<ds:X509Data>");
        size_t end = text.find("</ds:X509Data>");
        if (start == std::string::npos || end == std::string::npos)
            throw std::runtime_error("IFXSign1 wrote no X509Data");
        // 14 is the length of "</ds:X509Data>". The span from the opening tag through the closing
        // tag becomes one empty element: for example, start 100 and end 130 replace 44 characters.
        text.replace(start, end + 14 - start, "<ds:X509Data/>");
        std::string path = (dir / name).string();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its path is returned.
        std::ofstream(path) << text;
        return path;
    }

    // Decodes IFXSign1's Base64 digest and signs it with the fixture's RSA key. Because SHA-256 is
    // set as the signature digest, the input is treated as an already computed SHA-256 hash. The
    // signature is returned as Base64.
    std::string signDigest(const char* digestBase64) const
    {
        unsigned char digest[64];
        // Passed in as the buffer's capacity, then passed on as the length to sign.
        size_t digestLength = sizeof digest;
        std::string text(digestBase64);
        base64_decode(digest, &digestLength, reinterpret_cast<const unsigned char*>(text.data()),
            text.size());
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        unsigned char signature[512];
        size_t signatureLength = sizeof signature;
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1
            || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1
            || EVP_PKEY_sign(ctx.get(), signature, &signatureLength, digest, digestLength) != 1)
            throw std::runtime_error("RSA signing failed");
        // A 2048-bit key gives a 256-byte signature, which is 4 * 86 = 344 Base64 characters plus
        // the NUL.
        std::vector<unsigned char> b64(4 * ((signatureLength + 2) / 3) + 1);
        size_t b64Length = b64.size();
        base64_encode(b64.data(), &b64Length, signature, signatureLength);
        return std::string(b64.begin(), b64.begin() + static_cast<long>(b64Length));
    }
};

// The fixture is made on the first call, which comes before a benchmark's timed loop. Key
// generation and the template writing therefore never count, and any failure throws out of that
// benchmark.
IfxFixture& fixture()
{
    static IfxFixture f;
    return f;
}

// Each iteration runs the whole signing path. retSignatureInfoHash and retIFXSign1XML read the
// results of the IFXSign1 call just made, so the three steps must keep this order.
void IfxSign_VELK(benchmark::State& state)
{
    IfxFixture& f = fixture();
    StdoutSilenced quiet;
    for (auto _ : state) {
        if (IFXSign1(f.document.c_str(), "s1,b1", "sig") != 0) {
            // The loop is left at once, so a failed call's results are not passed to the next
            // step.
            state.SkipWithError("IFXSign1 failed");
            break;
        }
        std::string signature = f.signDigest(retSignatureInfoHash());
        if (IFXSign2(retIFXSign1XML(), signature.c_str(), f.issuer.c_str(), f.serial.c_str(),
                f.subject.c_str(), f.certificate.c_str())
            != 0) {
            state.SkipWithError("IFXSign2 failed");
            break;
        }
        benchmark::DoNotOptimize(retIFXSign2XML());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.document.size()));
}

// Signs a template by spawning xmlsec1, found through PATH, with the fixture's key and certificate
// joined into one argument. The --id-attr options let the references to s1 and b1 resolve, and
// stderr is sent to /dev/null. Returns xmlsec1's exit status, or -1 when the spawn fails or
// xmlsec1 did not exit normally.
int runXmlsec(const IfxFixture& f, const std::string& templatePath)
{
    std::string keys = (f.dir / "key.pem").string() + "," + (f.dir / "cert.pem").string();
    std::vector<std::string> args = { "xmlsec1", "--sign", "--privkey-pem", keys, "--id-attr:Id",
        "SignonRq", "--id-attr:Id", "BankSvcRq", "--output", "/dev/null", templatePath };
    std::vector<char*> argv;
    // args must stay alive until the spawn, because argv points into its strings.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xmlsec1", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Waiting for the child makes each iteration cover the whole xmlsec1 run.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void xmlsecSign(benchmark::State& state, bool tiny)
{
    IfxFixture& f = fixture();
    const std::string& path = tiny ? f.tinyTemplatePath : f.templatePath;
    for (auto _ : state) {
        if (runXmlsec(f, path) != 0) {
            state.SkipWithError("xmlsec1 --sign failed (is xmlsec1 installed?)");
            break;
        }
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * (tiny ? f.tinyDocument : f.document).size()));
}

void IfxSign_xmlsec1(benchmark::State& state)
{
    xmlsecSign(state, false);
}

// xmlsec1's start-up and key loading alone, to read the row above against.
void IfxSignTiny_xmlsec1(benchmark::State& state)
{
    xmlsecSign(state, true);
}

// ---- IFXSign1 against document size and Id count ------------------------------------------------

// A document of about `size` bytes of transfer records, each with an Id, and an Id list of `count`
// Ids that goes round the records (a small document's records are named again and again). Made
// once per size and count.
struct IdDocument
{
    std::string text;
    std::string ids;
};

// Results are cached by (size, count). try_emplace inserts an empty entry first and the rest of
// the function fills it in, and map entries keep their address.
const IdDocument& idDocument(size_t size, size_t count)
{
    static std::map<std::pair<size_t, size_t>, IdDocument> made;
    auto [at, added] = made.try_emplace({ size, count });
    if (!added)
        return at->second;
    IdDocument& d = at->second;
    d.text
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IFX xmlns=\"urn:ifx:bench\"><BankSvcRq>\n";
    size_t records = 0;
    // The records == 0 condition ensures at least one record, so i % records below never divides
    // by zero.
    for (; d.text.size() < size || records == 0; ++records) {
        d.text += "<XferAddRq Id=\"x" + std::to_string(records) + "\"><RqUID>"
            + std::to_string(100000 + records)
            + "</RqUID><XferInfo><FromAcctRef>0123-456</FromAcctRef><CurAmt><Amt>1500.00</Amt>"
              "<CurCode>TWD</CurCode></CurAmt><Memo>rent &amp; fees</Memo></XferInfo>"
              "</XferAddRq>\n";
    }
    d.text += "</BankSvcRq></IFX>\n";
    // For example, 3 records with count 5 give "x0,x1,x2,x0,x1".
    for (size_t i = 0; i < count; ++i)
        d.ids += (i ? ",x" : "x") + std::to_string(i % records);
    return d;
}

void IfxSign1Ids(benchmark::State& state)
{
    // range(0) is the document size and range(1) is the Id count. The document is built here,
    // before the timed loop.
    const IdDocument& d
        = idDocument(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    StdoutSilenced quiet;
    for (auto _ : state) {
        if (IFXSign1(d.text.c_str(), d.ids.c_str(), "sig") != 0) {
            state.SkipWithError("IFXSign1 failed");
            break;
        }
        benchmark::DoNotOptimize(retIFXSign1XML());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}

} // namespace

BENCHMARK(Base64Encode_VELK)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Encode_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Decode_VELK)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Decode_OpenSSL)->Unit(benchmark::kMillisecond);
// Wall time is used, so the IFX rows stay comparable with xmlsec1, whose work runs in a child
// process that this thread's CPU time would not include.
BENCHMARK(IfxSign_VELK)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IfxSign_xmlsec1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IfxSignTiny_xmlsec1)->Unit(benchmark::kMillisecond)->UseRealTime();
// 3 sizes × 3 Id counts gives nine runs. The sizes are 10,240, 1,048,576 and 10,485,760 bytes.
BENCHMARK(IfxSign1Ids)
    ->ArgsProduct({ { 10 << 10, 1 << 20, 10 << 20 }, { 1, 100, 10000 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
