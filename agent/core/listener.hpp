#pragma once

#include "tls_identity.hpp"

#include <functional>
#include <memory>
#include <openssl/ssl.h>

// The network front: one service thread accepts TLS connections on 127.0.0.1 and hands each one to
// the main thread, waiting until it has been served and closed. One connection at a time.
namespace brisel3 {

// The TLS server context, made once; aborts the process when it cannot be made.
SSL_CTX* InitServerCTX();
// Installs the certificate and key in `ctx`; aborts when either fails or they do not match.
void LoadCertificates(SSL_CTX* ctx, const TlsIdentity& identity);
// A socket bound to 127.0.0.1:`port` and listening; on a bind failure says "can't bind port", moves
// `port` up by one and returns the unbound socket. Sets `listening` to whether it listens.
int OpenListener(bool& listening);

// Serves one accepted connection on the main thread and closes it (the servlet).
using ConnectionHandler = std::function<void(SSL* connection)>;
// Runs a task on the main thread and waits until it has finished.
using MainThreadRunner = std::function<void(const std::function<void()>& task)>;

// One run of the accept loop: the thread made at launch, and each one that "Restart listener"
// makes. Stopping closes its listening socket at once, so the next one can take the port.
class ServiceThread
{
public:
    ServiceThread(SSL_CTX* ctx, MainThreadRunner runOnMain, ConnectionHandler serve);
    ~ServiceThread(); // stops the loop; does not wait for a thread that waits for the main thread
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    void start();
    // Ends the accept loop and closes the listening socket. Callable from any thread.
    void requestStop();
    // True once the thread's listener is bound and listening (false after a bind failure).
    bool waitUntilReady();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace brisel3
