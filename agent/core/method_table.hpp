#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The agent's methods as data: one row per name, open or gated, with its handler.
namespace brisel3 {

// What one method sees of its request and what it answers.
class MethodCall
{
public:
    MethodCall(std::vector<std::string> params, std::string_view requestText)
        : params_(std::move(params))
        , requestText_(requestText)
    { }
    ~MethodCall(); // wipes the parameters: they carry PINs and passwords
    MethodCall(const MethodCall&) = delete;
    MethodCall& operator=(const MethodCall&) = delete;

    // Parameter `n` (1 = the first value); empty when the request does not carry it.
    const std::string& param(size_t n) const;
    // Parameter `n` read as its leading decimal integer (0 when it has none or is absent).
    int paramInt(size_t n) const;
    // The whole request as read; only the origin check looks at it.
    std::string_view requestText() const { return requestText_; }

    int replyCode = 0;
    std::string replyText; // empty: no reply text
    // A method that this variant does not serve sets this; the request is then answered as an
    // unknown method.
    bool answerAsUnknown = false;

private:
    std::vector<std::string> params_;
    std::string_view requestText_;
};

enum class Access {
    Open, // served whatever the state of the site-authentication gate
    Gated, // refused while the gate is closed
};

using MethodHandler = std::function<void(MethodCall&)>;

// Handlers that many rows share.
// Answers "||0||" and touches nothing, the error code included.
inline void doNothing(MethodCall&) { }
// The reply text is what `get` returns.
template <std::string (*get)()> void textOf(MethodCall& call)
{
    call.replyText = get();
}
// The reply text is the decimal of `result`, which becomes `errorCode` too; `from` says whose code
// it is (ERROR_FROM_AGENT or ERROR_FROM_CARD_LIBRARY).
void answerCode(MethodCall& call, int result, int from);

struct MethodRow
{
    std::string_view name;
    Access access;
    MethodHandler handler;
};

// Thrown by a handler that needs a library function the agent could not bind; the request is
// answered "||0||" with error 5004 and the function is never called.
class UnboundFunction : public std::runtime_error
{
public:
    explicit UnboundFunction(std::string_view name)
        : std::runtime_error("unbound function " + std::string(name))
    { }
};

// The gate for the current variant: the state that refuses the request, or nothing when the
// gate is open or the variant has none.
std::optional<int> closedGateState();

struct DispatchResult
{
    int replyCode = 0;
    std::string replyText;
    bool known = false; // the name matched a row that served it
    bool refused = false; // the gate was closed
    const MethodRow* row = nullptr; // the row the name matched, served or refused
};

class MethodTable
{
public:
    MethodTable() = default;
    explicit MethodTable(std::initializer_list<std::span<const MethodRow>> groups);

    void add(std::span<const MethodRow> rows);
    const MethodRow* find(std::string_view name) const;

    // Runs the method named in the request through the gate, as the pages expect. Throws nothing:
    // a handler that throws is answered "||0||" with error 5002 (out of memory) or 5001.
    DispatchResult dispatch(std::string_view method, std::vector<std::string> params,
        std::string_view requestText) const;

private:
    std::vector<MethodRow> rows_;
};

} // namespace brisel3
