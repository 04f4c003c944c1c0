// The one rule of the exported card API: every export is a trampoline through a guard, so that
// nothing thrown inside (a failed allocation, in practice) crosses the C boundary.
#pragma once

#include "api/velk_state.hpp"

namespace velk::api {

// Runs body; when it throws, onFailure() runs (it must not throw) and the call gives `failure`.
template <class R, class Body, class OnFailure>
R guardedWith(R failure, Body&& body, OnFailure&& onFailure) noexcept
{
    try {
        return body();
    } catch (...) {
        onFailure();
        return failure;
    }
}

// An operation that reports through VELK_GetErrorCode and VELK_GetErrorMsg: a failure inside ends
// the call with the export's failure code and "out of memory" at the API level.
template <class Body> int guarded(int failCode, Body&& body) noexcept
{
    return guardedWith(failCode, body, [failCode] {
        ErrorCode = failCode;
        copyCut(ErrorMsg, "out of memory");
    });
}

// An export with no API error of its own (a getter, a code-only call): a failure inside gives
// `failure` and leaves the API error as it was.
template <class R, class Body> R guardedValue(R failure, Body&& body) noexcept
{
    return guardedWith(failure, body, [] {});
}

// A getter of a library-owned text: "" when it fails inside.
template <class Body> const char* guardedText(Body&& body) noexcept
{
    return guardedValue(static_cast<const char*>(""), body);
}

} // namespace velk::api
