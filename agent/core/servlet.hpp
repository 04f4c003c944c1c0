#pragma once

#include "method_table.hpp"

#include <functional>
#include <openssl/ssl.h>
#include <string>

namespace brisel3 {

// The connection being served (main thread only); null between connections.
extern SSL* ssl;

// One served request as the window lists it: the method's name (only when it names a method of the
// table: the page's other text may hold a PIN) and the reply code. Never the parameters.
struct ServedRequest
{
    std::string method; // empty for a name the table does not know
    int replyCode = 0;
    bool refused = false; // the gate was closed: refusedWith holds its state
    std::string refusedWith;
};
using ServedObserver = std::function<void(const ServedRequest&)>;

// Requests larger than this are dropped without a reply.
inline constexpr size_t MAX_REQUEST_BYTES = 1 << 20;

// Serves the accepted connection `connection` on the main thread: TLS handshake, one request, the
// method through the table and its gate, one reply, close. Closes the connection on every path.
void Servlet(SSL* connection, const MethodTable& table, const ServedObserver& observer = {});

} // namespace brisel3
