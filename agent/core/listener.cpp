#include "listener.hpp"

#include "agent_state.hpp"
#include "owners.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace brisel3 {

namespace {

    constexpr int LISTEN_BACKLOG = 10;
    constexpr long SESSION_TIMEOUT_SECONDS = 1000;

    // One request at a time across every service thread. A listener restarted while a request is
    // in its dialog has a thread of its own, and the dialog's nested event loop on the main thread
    // would run that thread's hand-over inside the first request. So each thread takes its turn
    // here before it takes a client up (the client waits in the backlog meanwhile), and gives it
    // back once the main thread has served and closed the connection.
    class ServingGate
    {
    public:
        // Waits for the turn; false when `stopped` says the thread is to end first.
        template <typename Stopped> bool enter(Stopped stopped)
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !busy_ || stopped(); });
            if (busy_)
                return false;
            busy_ = true;
            return true;
        }
        void leave()
        {
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            changed_.notify_all();
        }
        // Lets waiting threads look at their stop flag again.
        void wake()
        {
            {
                std::lock_guard lock(mutex_);
            }
            changed_.notify_all();
        }

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool busy_ = false;
    };

    ServingGate servingGate;

    [[noreturn]] void abortWithErrors()
    {
        ERR_print_errors_fp(stderr);
        std::abort();
    }

} // namespace

SSL_CTX* InitServerCTX()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The library's defaults decide what is negotiated (TLS 1.2 and 1.3); clients are not
    // authenticated at the TLS level.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        abortWithErrors();
    return ctx;
}

void LoadCertificates(SSL_CTX* ctx, const TlsIdentity& identity)
{
    BioPtr certBio(BIO_new_mem_buf(
        identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size())));
    BioPtr keyBio(BIO_new_mem_buf(
        identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size())));
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    PkeyPtr key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    bool installed = cert && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1
        && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
    if (!installed)
        abortWithErrors();
    if (SSL_CTX_check_private_key(ctx) != 1) {
        std::fputs("Private key does not match the public certificate\n", stderr);
        std::abort();
    }
    SSL_CTX_set_timeout(ctx, SESSION_TIMEOUT_SECONDS);
}

int OpenListener(bool& listening)
{
    listening = false;
    // Without blocking: a client that gave up while it waited in the backlog must not leave
    // accept() waiting for the next one.
    int sd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sd < 0) {
        std::perror("can't bind port");
        return sd;
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port.load()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SO_REUSEADDR, not SO_REUSEPORT: a restarted listener binds while the old one's connections
    // linger, but a second agent cannot listen on the same port too (Linux would split the
    // connections between the two, and with them the site-authentication gate).
    int one = 1;
    ::setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    if (port.load() > MAX_PORT) {
        // Moved up past the last port: nothing left to bind.
        errno = EADDRNOTAVAIL;
        std::perror("can't bind port");
        return sd;
    }
    if (::bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("can't bind port");
        ++port;
        return sd;
    }
    if (::listen(sd, LISTEN_BACKLOG) != 0) {
        std::perror("Can't configure listening port");
        return sd;
    }
    listening = true;
    return sd;
}

struct ServiceThread::State
{
    SSL_CTX* ctx;
    MainThreadRunner runOnMain;
    ConnectionHandler serve;

    std::mutex mutex;
    std::condition_variable changed;
    int server = -1;
    int stopEvent = -1;
    bool stopped = false;
    bool ready = false;
    bool listening = false;
    std::thread thread;

    // The stop event lives as long as the state, so a late stop request never writes to a
    // descriptor that has been closed (or reused) meanwhile.
    ~State()
    {
        if (stopEvent >= 0)
            ::close(stopEvent);
    }

    // Closes the listening socket once; safe against the other thread doing the same.
    void closeServer()
    {
        std::lock_guard lock(mutex);
        if (server >= 0) {
            ::close(server);
            server = -1;
        }
    }

    void run();
    void acceptLoop(int sd);
    // Accepts one client and has the main thread serve it; returns once it has been closed.
    void serveOne(int sd);
};

void ServiceThread::State::run()
{
    bool isListening = false;
    int sd = OpenListener(isListening);
    {
        std::lock_guard lock(mutex);
        server = sd;
        listening = isListening;
        ready = true;
        if (stopped) {
            // Stopped before it got going.
            if (server >= 0)
                ::close(server);
            server = -1;
        }
    }
    changed.notify_all();
    if (isListening)
        acceptLoop(sd);
    else {
        // Without a listener there is nothing to accept: wait quietly for a restart or the end.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopped; });
    }
    closeServer();
}

void ServiceThread::State::acceptLoop(int sd)
{
    pollfd fds[2] = { { sd, POLLIN, 0 }, { stopEvent, POLLIN, 0 } };
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopped)
                return;
        }
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (fds[1].revents)
            return;
        if (!servingGate.enter([this] {
                std::lock_guard lock(mutex);
                return stopped;
            }))
            return;
        serveOne(sd);
        servingGate.leave();
    }
}

void ServiceThread::State::serveOne(int sd)
{
    sockaddr_in peer {};
    socklen_t len = sizeof peer;
    int client = ::accept4(sd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (client < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
            return;
        // Out of descriptors or memory: back off rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    SSL* connection = SSL_new(ctx);
    if (!connection || SSL_set_fd(connection, client) != 1) {
        SSL_free(connection);
        ::close(client);
        return;
    }
    runOnMain([&] { serve(connection); });
}

ServiceThread::ServiceThread(SSL_CTX* ctx, MainThreadRunner runOnMain, ConnectionHandler serve)
    : state_(std::make_shared<State>())
{
    state_->ctx = ctx;
    state_->runOnMain = std::move(runOnMain);
    state_->serve = std::move(serve);
    state_->stopEvent = ::eventfd(0, EFD_CLOEXEC);
}

ServiceThread::~ServiceThread()
{
    requestStop();
    // The thread may be waiting for the main thread, which is the one running this destructor:
    // let it finish on its own; the shared state outlives it.
    if (state_->thread.joinable())
        state_->thread.detach();
}

void ServiceThread::start()
{
    auto state = state_;
    state_->thread = std::thread([state] { state->run(); });
}

void ServiceThread::requestStop()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped)
            return;
        state_->stopped = true;
        // Stop listening now, so that a new listener on the same port gets every new client.
        if (state_->server >= 0)
            ::shutdown(state_->server, SHUT_RDWR);
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(state_->stopEvent, &one, sizeof one);
    state_->changed.notify_all();
    servingGate.wake();
}

bool ServiceThread::waitUntilReady()
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->ready; });
    return state_->listening;
}

} // namespace brisel3
