// Round trips of one request over a new TLS connection each, as pages make them.
//
//   bench_tls_roundtrip client PORT COUNT REQUEST   prints "<round trips per second>"
//   bench_tls_roundtrip server PORT CERT KEY REPLY  a baseline that only does the same handshake
//                                                  (same key, same protocol defaults), one read,
//                                                  and writes the given reply
#include "../common/loopback.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using bench::connectLoopback;

// Turns the two-character sequences \r and \n into CR and LF, so a shell argument can carry a
// request such as "GET / HTTP/1.1\r\n\r\n"; any other backslash is kept as it is.
std::string unescape(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'r') {
            out += '\r';
            ++p;
        } else if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int client(int port, int count, const std::string& request)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // No certificate check, so the baseline server can use any certificate; SNI is still sent as
    // localhost.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Every round trip makes a full handshake, as a page's first request does.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    char buffer[4096];
    int failures = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // A failed connect still reaches SSL_new and counts as a failure through the fd test
        // below.
        int fd = connectLoopback(port);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        bool ok = fd >= 0 && SSL_connect(ssl) == 1
            && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
        size_t got = 0;
        // Reads until the peer closes or fails; the baseline server closes right after its one
        // write, which ends each round trip.
        while (ok) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // A round trip fails when the connect, handshake or write fails, or when no reply byte
        // arrives.
        if (!ok || got == 0)
            ++failures;
        SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
    // The rate covers every round trip, failed ones included, so a nonzero exit marks a rate that
    // should not be trusted.
    double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", count / seconds);
    if (failures)
        std::fprintf(stderr, "%d round trips failed\n", failures);
    SSL_CTX_free(ctx);
    return failures ? 1 : 0;
}

// Serves one connection at a time on loopback only; it never returns once listening.
int server(int port, const char* certFile, const char* keyFile, const std::string& reply)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, certFile, SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    // Session lifetime in seconds; the client turns its session cache off, so every handshake is
    // still a full one.
    SSL_CTX_set_timeout(ctx, 1000);
    int sd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sd, 10) != 0) {
        std::perror("baseline listen");
        return 1;
    }
    char buffer[16384];
    for (;;) {
        // A failed accept is skipped and the loop waits for the next connection.
        int fd = ::accept(sd, nullptr, nullptr);
        if (fd < 0)
            continue;
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // The reply is written only after a successful handshake and one read of at least one
        // byte; the request's content is not looked at.
        if (SSL_accept(ssl) == 1 && SSL_read(ssl, buffer, sizeof buffer) > 0)
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_free(ssl);
        ::close(fd);
    }
}

} // namespace

// The argument count picks the mode: five arguments for client, six for server, anything else
// prints usage and returns 2.
int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "client") == 0)
        return client(std::atoi(argv[2]), std::atoi(argv[3]), unescape(argv[4]));
    if (argc == 6 && std::strcmp(argv[1], "server") == 0)
        return server(std::atoi(argv[2]), argv[3], argv[4], unescape(argv[5]));
    std::fputs(
        "usage: bench_tls_roundtrip client PORT COUNT REQUEST | server PORT CERT KEY REPLY\n",
        stderr);
    return 2;
}
