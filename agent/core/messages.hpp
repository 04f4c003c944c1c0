#pragma once

#include <string>

namespace brisel3 {

// The message for `code`: the card library's own message for variants 2 and 3 when the last
// code came from it, otherwise the agent's text in the current language (a column's default text
// for a code it does not list). At most 199 bytes.
std::string getErrorMessage(int code);

// The last error code and its message, as "GetErrorCode" and "GetErrorMsg" report them.
int GetErrorCode();
std::string GetErrorMsg();

} // namespace brisel3
