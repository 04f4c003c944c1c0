/*
 * Dispatches agent methods by name. MethodTable collects rows from groups at construction and
 * throws on a duplicate name. dispatch finds the row and applies the site-authentication gate to
 * unknown and gated names. It then runs the handler on a MethodCall and turns the handler's
 * exceptions into codes in the shared errorCode and errorFrom, which GetErrorCode and
 * getErrorMessage read later. MethodCall wipes its parameters when it is destroyed.
 */
#include "method_table.hpp"

#include "agent_state.hpp"
#include "request.hpp"
#include "secret.hpp"

#include <algorithm>
#include <new>

namespace brisel3 {

namespace {

    constexpr int GENERAL_ERROR = 5001;
    constexpr int MEMORY_ALLOCATION_ERROR = 5002;
    constexpr int NOT_SUPPORTED = 5004;

    const std::string EMPTY_PARAM;

} // namespace

MethodCall::~MethodCall()
{
    for (auto& p : params_)
        wipe(p);
}

void answerCode(MethodCall& call, int result, int from)
{
    errorCode = result;
    errorFrom = from;
    call.replyText = std::to_string(result);
}

const std::string& MethodCall::param(size_t n) const
{
    // Parameters are 1-based. Both param(0) and an index past the end return the shared
    // EMPTY_PARAM, so the returned reference stays valid after the call.
    return n >= 1 && n <= params_.size() ? params_[n - 1] : EMPTY_PARAM;
}

int MethodCall::paramInt(size_t n) const
{
    return leadingInt(param(n));
}

std::optional<int> closedGateState()
{
    int state = 0;
    switch (dllnumber) {
    case 1:
    case 2:
        state = serverAuthState;
        break;
    case 3:
        state = serverAuthState2;
        break;
    default:
        return std::nullopt;
    }
    if (state == 0)
        return std::nullopt;
    return state;
}

MethodTable::MethodTable(std::initializer_list<std::span<const MethodRow>> groups)
{
    for (auto rows : groups)
        add(rows);
}

void MethodTable::add(std::span<const MethodRow> rows)
{
    for (const auto& row : rows) {
        // find is a linear scan, so building the table is quadratic in rows. A duplicate throws
        // during construction, before any request is served.
        if (find(row.name))
            throw std::logic_error("method listed twice: " + std::string(row.name));
        rows_.push_back(row);
    }
}

const MethodRow* MethodTable::find(std::string_view name) const
{
    auto it = std::find_if(
        rows_.begin(), rows_.end(), [&](const MethodRow& r) { return r.name == name; });
    return it == rows_.end() ? nullptr : &*it;
}

DispatchResult MethodTable::dispatch(
    std::string_view method, std::vector<std::string> params, std::string_view requestText) const
{
    const MethodRow* row = find(method);
    // Unknown names meet the gate too: while it is closed, an unknown name is refused with the
    // gate state as reply rather than answered as unknown, and the result's row is nullptr.
    if (!row || row->access == Access::Gated) {
        if (auto state = closedGateState()) {
            errorCode = *state;
            errorFrom = ERROR_FROM_AGENT;
            return { 0, std::to_string(*state), false, true, row };
        }
    }
    if (!row)
        return {};

    MethodCall call(std::move(params), requestText);
    try {
        row->handler(call);
    } catch (const UnboundFunction&) {
        errorCode = NOT_SUPPORTED;
        errorFrom = ERROR_FROM_AGENT;
        return { 0, {}, true, false, row };
    } catch (const std::bad_alloc&) {
        // A method that fails this way is answered like any failed method ("||0||", the code for
        // GetErrorCode), and the agent serves the next request.
        errorCode = MEMORY_ALLOCATION_ERROR;
        errorFrom = ERROR_FROM_AGENT;
        return { 0, {}, true, false, row };
    } catch (...) {
        errorCode = GENERAL_ERROR;
        errorFrom = ERROR_FROM_AGENT;
        return { 0, {}, true, false, row };
    }
    // The handler's replyCode and replyText are dropped here, and the result reads as an unknown
    // method (known false).
    if (call.answerAsUnknown)
        return {};
    return { call.replyCode, std::move(call.replyText), true, false, row };
}

} // namespace brisel3
