// Load on the agent: CLIENTS threads, each sending REQUESTS requests one after another, one TLS
// connection per request as pages make them, mixed across methods (information, error, settings,
// PFX methods with a path that does not exist, a POST body of several KB, an unknown method).
// POST requests send their head and body as two TLS records, as browsers do (one record with
// BRISEL3_LOAD_ONE_RECORD=1).
//
//   bench_load_client PORT CLIENTS REQUESTS [FOLDER]
//
// FOLDER holds "bad.pfx", a file that is not PKCS#12, for QueryPfxInfo (a file that cannot be read
// would open the file dialog, which nobody answers under load); default /tmp.
//
// Prints one line of figures (key=value) and exits 1 when a request that was sent completely got
// no complete reply, or a reply was not the agent's.
#include "../common/loopback.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Request
{
    std::string head;
    std::string body; // empty for GET
};

std::string percent(const std::string& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::vector<Request> mix(int port, const std::string& folder)
{
    const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
    auto get = [&](const std::string& query) {
        return Request { "GET /?" + query + " HTTP/1.1\r\n" + host + "\r\n", "" };
    };
    auto post = [&](const std::string& body) {
        return Request { "POST / HTTP/1.1\r\n" + host
                + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
                + "\r\n\r\n",
            body };
    };
    return {
        get("ExecMethod=GetErrorCode&"),
        get("ExecMethod=GetDLLVersion&"),
        post("ExecMethod=SetCodePage&P1=437"),
        get("ExecMethod=GetErrorMsg&"),
        post("ExecMethod=QueryPfxInfo&P1=" + percent(folder) + "&P2=bad.pfx&P3=x"),
        get("ExecMethod=GetOSName&"),
        post("ExecMethod=GetErrorCode&P1=" + std::string(6000, 'A')),
        get("ExecMethod=GetCertSubject&"),
        get("ExecMethod=NoSuchMethod&"),
        post("ExecMethod=SetCodePage&P1=950"),
    };
}

bool oneRecord = false;

struct Counters
{
    std::atomic<long> sent { 0 }, replied { 0 }, lost { 0 }, bad { 0 }, refused { 0 },
        handshake { 0 }, unsent { 0 };
};

int connectTo(int port)
{
    int fd = bench::connectLoopback(port);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout { 30, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool writeAll(SSL* ssl, const std::string& data)
{
    return data.empty()
        || SSL_write(ssl, data.data(), static_cast<int>(data.size()))
        == static_cast<int>(data.size());
}

// A reply is complete when it has the agent's status line and as many body bytes as it announced,
// and its body is a reply of the method table ("||CODE||...").
bool completeReply(const std::string& reply)
{
    if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0)
        return false;
    size_t end = reply.find("\r\n\r\n");
    size_t length = reply.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos || length > end)
        return false;
    size_t announced = std::strtoul(reply.c_str() + length + 16, nullptr, 10);
    std::string body = reply.substr(end + 4);
    return body.size() == announced && body.rfind("||", 0) == 0;
}

void client(SSL_CTX* ctx, int port, int index, int count, const std::vector<Request>& requests,
    Counters& counters, std::vector<double>& latencies)
{
    char buffer[16384];
    for (int i = 0; i < count; ++i) {
        const Request& request = requests[static_cast<size_t>(index + i) % requests.size()];
        auto start = std::chrono::steady_clock::now();
        int fd = connectTo(port);
        if (fd < 0) {
            ++counters.refused;
            continue;
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            ++counters.handshake;
            SSL_free(ssl);
            ::close(fd);
            continue;
        }
        const bool written = oneRecord ? writeAll(ssl, request.head + request.body)
                                       : writeAll(ssl, request.head) && writeAll(ssl, request.body);
        if (!written) {
            ++counters.unsent;
        } else {
            ++counters.sent;
            std::string reply;
            int n;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                reply.append(buffer, static_cast<size_t>(n));
            if (reply.empty()) {
                ++counters.lost;
            } else if (!completeReply(reply)) {
                ++counters.bad;
            } else {
                ++counters.replied;
                latencies.push_back(std::chrono::duration<double, std::milli>(
                    std::chrono::steady_clock::now() - start)
                                        .count());
            }
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s PORT CLIENTS REQUESTS [FOLDER]\n", argv[0]);
        return 2;
    }
    // A connection the agent closed early is counted, not fatal.
    std::signal(SIGPIPE, SIG_IGN);
    const char* one = std::getenv("BRISEL3_LOAD_ONE_RECORD");
    oneRecord = one != nullptr && std::strcmp(one, "1") == 0;
    const int port = std::atoi(argv[1]);
    const int clients = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    const auto requests = mix(port, argc == 5 ? argv[4] : "/tmp");
    Counters counters;
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back(client, ctx, port, c, count, std::cref(requests), std::ref(counters),
            std::ref(latencies[static_cast<size_t>(c)]));
    for (auto& t : threads)
        t.join();
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return all.empty() ? 0.0
                           : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))];
    };
    std::printf(
        "requests=%ld sent=%ld replied=%ld lost=%ld bad=%ld refused=%ld handshake_failed=%ld "
        "unsent=%ld seconds=%.1f per_second=%.0f p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n",
        static_cast<long>(clients) * count, counters.sent.load(), counters.replied.load(),
        counters.lost.load(), counters.bad.load(), counters.refused.load(),
        counters.handshake.load(), counters.unsent.load(), seconds,
        static_cast<double>(counters.replied.load()) / seconds, percentile(0.5), percentile(0.99),
        all.empty() ? 0.0 : all.back());
    SSL_CTX_free(ctx);
    return counters.lost == 0 && counters.bad == 0 && counters.sent == counters.replied ? 0 : 1;
}
