#include "servlet.hpp"

#include "request.hpp"
#include "secret.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brisel3 {

namespace {

    constexpr int READ_CHUNK = 16384;
    constexpr size_t DRAIN_LIMIT = 256 * 1024;
    // Each read or write gives up after this long without data.
    constexpr std::chrono::milliseconds IO_TIMEOUT { 200 };

    using Clock = std::chrono::steady_clock;

    // One accepted connection, owned by the request that serves it: the reply goes to the
    // connection its request came on, whatever else the main thread runs meanwhile. The socket is
    // driven without blocking, so that a time-out bounds each wait and the deadline bounds them
    // all.
    class Connection
    {
    public:
        explicit Connection(SSL* ssl)
            : ssl_(ssl)
            , fd_(SSL_get_fd(ssl))
            , deadline_(Clock::now() + CONNECTION_DEADLINE)
        {
            if (fd_ >= 0)
                ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // Frees the TLS object and closes the socket; no close-notify is sent. Whatever the
        // client sent beyond the request is read off first, so that closing does not reset the
        // connection before the client has read its reply.
        ~Connection()
        {
            SSL_free(ssl_);
            if (fd_ < 0)
                return;
            // Only what has already arrived, and no more than a bounded amount: a client that
            // keeps sending must not hold the agent here.
            std::array<char, 4096> sink;
            for (size_t drained = 0; drained < DRAIN_LIMIT;) {
                ssize_t n = ::recv(fd_, sink.data(), sink.size(), MSG_DONTWAIT);
                if (n <= 0)
                    break;
                drained += static_cast<size_t>(n);
            }
            ::close(fd_);
        }

        // The TLS handshake. A fatal failure (a time-out among them) says "error" on standard
        // output.
        bool accept()
        {
            for (;;) {
                int r = SSL_accept(ssl_);
                if (r == 1)
                    return true;
                if (!waitFor(r)) {
                    if (r < 0) {
                        std::fputs("error\n", stdout);
                        std::fflush(stdout);
                    }
                    return false;
                }
            }
        }

        // Up to `size` bytes of the request; 0 or less when nothing more comes in time.
        int read(char* buffer, int size)
        {
            for (;;) {
                int n = SSL_read(ssl_, buffer, size);
                if (n > 0 || !waitFor(n))
                    return n;
            }
        }

        // The whole reply in one TLS write. The reply has a deadline of its own, so that a client
        // that reads it a byte at a time cannot hold the agent either.
        void write(std::string_view reply)
        {
            deadline_ = Clock::now() + CONNECTION_DEADLINE;
            for (;;) {
                int n = SSL_write(ssl_, reply.data(), static_cast<int>(reply.size()));
                if (n > 0 || !waitFor(n))
                    return;
            }
        }

    private:
        // Waits until the socket can do what OpenSSL asks for after `result`, at most the read
        // time-out and never past the deadline. False when it cannot go on.
        bool waitFor(int result)
        {
            int error = SSL_get_error(ssl_, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return false;
            pollfd fd { fd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT),
                0 };
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline_ - Clock::now());
                int wait = static_cast<int>(std::min(left, IO_TIMEOUT).count());
                if (wait <= 0)
                    return false;
                int ready = ::poll(&fd, 1, wait);
                if (ready < 0 && errno == EINTR)
                    continue;
                return ready > 0;
            }
        }

        SSL* ssl_;
        int fd_;
        Clock::time_point deadline_;
    };

    // The whole request. Reads go on while each fills the whole buffer (one TLS record of 16384
    // bytes), and, once the head has arrived with a "Content-Length", until the body is complete:
    // browsers send the body of a larger request in TLS records of its own. Without a
    // "Content-Length" a shorter read ends the request. Empty when nothing came, when it grew
    // past the limit, or when the client announced more than it sent before a read timed out.
    std::string readRequest(Connection& connection)
    {
        std::array<char, READ_CHUNK> buffer {};
        std::string request;
        auto dropped = [&] {
            wipe(request);
            OPENSSL_cleanse(buffer.data(), buffer.size());
            return std::string();
        };
        int n = connection.read(buffer.data(), READ_CHUNK);
        while (n > 0) {
            request.append(buffer.data(), static_cast<size_t>(n));
            auto announced = announcedLength(request);
            if (request.size() > MAX_REQUEST_BYTES || (announced && *announced > MAX_REQUEST_BYTES))
                return dropped();
            if (announced ? request.size() >= *announced : n != READ_CHUNK)
                break;
            n = connection.read(buffer.data(), READ_CHUNK);
            if (n <= 0 && announced)
                return dropped();
        }
        OPENSSL_cleanse(buffer.data(), buffer.size());
        return request;
    }

    void serve(Connection& connection, const MethodTable& table, const ServedObserver& observer)
    {
        if (!connection.accept())
            return;
        std::string request = readRequest(connection);
        // The request text carries PINs and passwords: it is wiped on every way out.
        WipeOnExit requestWiper(request);
        if (request.empty() || !isValidUtf8(request))
            return;
        auto parsed = parseRequest(request);
        if (!parsed)
            return;

        DispatchResult result = table.dispatch(parsed->method, std::move(parsed->params), request);
        connection.write(frameReply(result.replyCode, result.replyText));

        if (observer)
            observer({ result.row ? std::string(result.row->name) : std::string(), result.replyCode,
                result.refused, result.refused ? result.replyText : std::string() });
    }

} // namespace

void Servlet(SSL* connection, const MethodTable& table, const ServedObserver& observer)
{
    Connection own(connection);
    try {
        serve(own, table, observer);
    } catch (...) {
        // Out of memory while reading, say: this connection ends without a reply, the agent
        // goes on. The methods' own failures are answered by the method table.
    }
}

} // namespace brisel3
