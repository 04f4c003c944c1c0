#pragma once

#include "method_table.hpp"

#include <chrono>
#include <functional>
#include <openssl/ssl.h>
#include <string>

namespace brisel3 {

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
// A connection that has not completed its handshake and request this long after it was taken up
// is closed without a reply, however steadily it trickles in; its reply has as long again.
inline constexpr std::chrono::seconds CONNECTION_DEADLINE { 5 };

// Serves the accepted connection `connection` on the main thread: TLS handshake, one request, the
// method through the table and its gate, one reply, close. Takes the connection over and closes it
// on every path; throws nothing.
void Servlet(SSL* connection, const MethodTable& table, const ServedObserver& observer = {});

} // namespace brisel3
