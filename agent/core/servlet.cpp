#include "servlet.hpp"

#include "request.hpp"

#include <array>
#include <cstdio>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brisel3 {

SSL* ssl = nullptr;

namespace {

    constexpr int READ_CHUNK = 16384;
    constexpr size_t DRAIN_LIMIT = 256 * 1024;

    // Frees the TLS object and closes the socket; no close-notify is sent. Whatever the client sent
    // beyond the request is read off first, so that closing does not reset the connection before
    // the client has read its reply.
    void closeConnection()
    {
        int fd = SSL_get_fd(ssl);
        SSL_free(ssl);
        ssl = nullptr;
        if (fd < 0)
            return;
        // Only what has already arrived, and no more than a bounded amount: a client that keeps
        // sending must not hold the agent here.
        std::array<char, 4096> sink;
        for (size_t drained = 0; drained < DRAIN_LIMIT;) {
            ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
            if (n <= 0)
                break;
            drained += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    // The whole request. Reads go on while each fills the whole buffer (one TLS record of 16384
    // bytes), and, once the head has arrived with a "Content-Length", until the body is complete:
    // browsers send the body of a larger request in TLS records of its own. Without a
    // "Content-Length" a shorter read ends the request. Empty when nothing came, when it grew
    // past the limit, or when the client announced more than it sent before a read timed out.
    std::string readRequest()
    {
        std::array<char, READ_CHUNK> buffer {};
        std::string request;
        auto dropped = [&] {
            wipe(request);
            OPENSSL_cleanse(buffer.data(), buffer.size());
            return std::string();
        };
        int n = SSL_read(ssl, buffer.data(), READ_CHUNK);
        while (n > 0) {
            request.append(buffer.data(), static_cast<size_t>(n));
            auto announced = announcedLength(request);
            if (request.size() > MAX_REQUEST_BYTES || (announced && *announced > MAX_REQUEST_BYTES))
                return dropped();
            if (announced ? request.size() >= *announced : n != READ_CHUNK)
                break;
            n = SSL_read(ssl, buffer.data(), READ_CHUNK);
            if (n <= 0 && announced)
                return dropped();
        }
        OPENSSL_cleanse(buffer.data(), buffer.size());
        return request;
    }

} // namespace

void Servlet(SSL* connection, const MethodTable& table, const ServedObserver& observer)
{
    ssl = connection;
    if (int r = SSL_accept(ssl); r <= 0) {
        if (r < 0) {
            std::fputs("error\n", stdout);
            std::fflush(stdout);
        }
        closeConnection();
        return;
    }

    std::string request = readRequest();
    // The request text carries PINs and passwords: it is wiped on every way out.
    struct WipeOnExit
    {
        std::string& text;
        ~WipeOnExit() { wipe(text); }
    } requestWiper { request };
    if (request.empty() || request.size() > MAX_REQUEST_BYTES || !isValidUtf8(request)) {
        closeConnection();
        return;
    }
    auto parsed = parseRequest(request);
    if (!parsed) {
        closeConnection();
        return;
    }

    DispatchResult result = table.dispatch(parsed->method, std::move(parsed->params), request);
    std::string reply = frameReply(result.replyCode, result.replyText);
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));

    if (observer)
        observer({ result.row ? std::string(result.row->name) : std::string(), result.replyCode,
            result.refused, result.refused ? result.replyText : std::string() });
    closeConnection();
}

} // namespace brisel3
