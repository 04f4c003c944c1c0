// A page signing with the card through the agent, against the least any agent could cost: per
// signature the page makes two HTTPS round trips on new TLS connections ("SignPKCS7", then
// "GetPKCS7Data"); the baseline is a bare C_SignInit/C_Sign of a SHA-256 DigestInfo with the same
// SoftHSM2 key plus one round trip to a TLS server that only does the handshake with the agent's
// key. Both run in the same process, interleaved in small batches; the median batch gives each
// rate.
//
//   bench_card_roundtrip AGENT_PORT BASELINE_PORT MODULE ROUNDS     (user PIN in USER_PIN)
// prints two table rows: | name | ours/s | baseline/s | ratio | goal |
#include "../common/interleave.hpp"

#include <p11-kit/pkcs11.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PER_BATCH = 5;
constexpr double GOAL = 0.85;
const unsigned char SHA256_PREFIX[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_card_roundtrip: %s\n", what.c_str());
    std::exit(1);
}

// One request on a new TLS connection; the whole reply, read until the server closes.
std::string roundTrip(SSL_CTX* ctx, int port, const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        if (SSL_connect(ssl) == 1
            && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            char buffer[8192];
            int n = 0;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                reply.append(buffer, static_cast<size_t>(n));
        }
        SSL_free(ssl);
    }
    ::close(fd);
    return reply;
}

std::string body(const std::string& reply)
{
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

struct Token
{
    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
};

Token openToken(const char* module, const char* pin)
{
    void* library = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    auto getList = library
        ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(dlsym(library, "C_GetFunctionList"))
        : nullptr;
    Token t;
    if (!getList || getList(&t.f) != CKR_OK || t.f->C_Initialize(nullptr) != CKR_OK)
        die("cannot load the module");
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    if (t.f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0)
        die("no token");
    if (t.f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &t.session) != CKR_OK
        || t.f->C_Login(t.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)),
               std::strlen(pin))
            != CKR_OK)
        die("cannot log in");
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    unsigned char id[] = { 0x01 };
    CK_ATTRIBUTE wanted[]
        = { { CKA_CLASS, &keyClass, sizeof keyClass }, { CKA_ID, id, sizeof id } };
    CK_ULONG found = 0;
    if (t.f->C_FindObjectsInit(t.session, wanted, 2) != CKR_OK
        || t.f->C_FindObjects(t.session, &t.key, 1, &found) != CKR_OK || found != 1)
        die("no signing key with CKA_ID 01");
    t.f->C_FindObjectsFinal(t.session);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        die("usage: bench_card_roundtrip AGENT_PORT BASELINE_PORT MODULE ROUNDS");
    const int agentPort = std::atoi(argv[1]);
    const int basePort = std::atoi(argv[2]);
    const int rounds = std::max(1, std::atoi(argv[4]));
    const char* pin = std::getenv("USER_PIN");
    if (!pin)
        die("USER_PIN is not set");
    Token token = openToken(argv[3], pin);

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF); // a full handshake each time

    // A page's transfer text of about 200 characters, Chinese included.
    std::string text = "ExecMethod=SignPKCS7&P1=";
    for (int i = 0; i < 20; ++i)
        text += "%E8%BD%89%E5%B8%B3%20NT%24" + std::to_string(1000 + i) + "%20";
    const std::string sign = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n"
                             "Content-Length: "
        + std::to_string(text.size()) + "\r\n\r\n" + text;
    const std::string read = "GET /?ExecMethod=GetPKCS7Data& HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string probe = "GET /?ExecMethod=GetErrorCode& HTTP/1.1\r\nHost: localhost\r\n\r\n";

    unsigned char info[sizeof SHA256_PREFIX + 32];
    std::memcpy(info, SHA256_PREFIX, sizeof SHA256_PREFIX);
    unsigned int digestLength = 0;
    EVP_Digest(text.data(), text.size(), info + sizeof SHA256_PREFIX, &digestLength, EVP_sha256(),
        nullptr);

    auto signs = [&] { return body(roundTrip(ctx, agentPort, sign)) == "||0||0||"; };
    auto reads = [&] { return body(roundTrip(ctx, agentPort, read)).rfind("||0||MII", 0) == 0; };
    auto bareSign = [&] {
        unsigned char signature[512];
        CK_ULONG length = sizeof signature;
        CK_MECHANISM mechanism { CKM_RSA_PKCS, nullptr, 0 };
        return token.f->C_SignInit(token.session, &mechanism, token.key) == CKR_OK
            && token.f->C_Sign(token.session, info, sizeof info, signature, &length) == CKR_OK;
    };
    auto probes = [&] { return !roundTrip(ctx, basePort, probe).empty(); };
    if (!signs() || !reads())
        die("the agent does not sign: log in and select the certificate first");

    // What a page does, and the least it could cost: one "SignPKCS7" round trip against C_Sign and
    // one round trip; the page's pair with "GetPKCS7Data" against C_Sign and two round trips.
    struct Row
    {
        const char* name;
        const char* baseline;
        std::function<bool()> ours;
        std::function<bool()> base;
        double goal;
    };
    Row rows[] = {
        { "SignPKCS7 round trips over HTTPS on SoftHSM2, new TLS connection each",
            "bare C_Sign + one TLS round trip", signs, [&] { return bareSign() && probes(); },
            GOAL },
        { "SignPKCS7 + GetPKCS7Data over HTTPS on SoftHSM2, two new TLS connections",
            "bare C_Sign + two TLS round trips", [&] { return signs() && reads(); },
            [&] { return bareSign() && probes() && probes(); }, 0 },
    };
    // After every batch (untimed): the signature the agent made last is whole.
    for (const Row& row : rows) {
        const bench::Comparison c = bench::interleave(rounds * 10,
            bench::repeat(PER_BATCH, row.ours), bench::repeat(PER_BATCH, row.base), reads);
        if (!c.ok)
            die("a round trip failed, or GetPKCS7Data has no signature");
        std::printf("| agent: %s, signatures/s | %.1f | %.1f (%s) | %.2f | ", row.name,
            c.ourRate(PER_BATCH), c.baseRate(PER_BATCH), row.baseline, c.ratio);
        if (row.goal > 0)
            std::printf(">= %.2f |\n", row.goal);
        else
            std::printf("|\n");
    }
    SSL_CTX_free(ctx);
    token.f->C_Logout(token.session);
    token.f->C_Finalize(nullptr);
    return 0;
}
