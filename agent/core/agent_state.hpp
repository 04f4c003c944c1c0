#pragma once

#include "lang_text.hpp"
#include "secret.hpp"

#include <atomic>
#include <string>

// Process-wide state of the agent. Everything here is read and written on the main thread only,
// except `port`, which the service thread moves up by one when binding fails.
namespace brisel3 {

// Who owns `errorCode`: the agent's own table, or the card library.
inline constexpr int ERROR_FROM_CARD_LIBRARY = 0;
inline constexpr int ERROR_FROM_AGENT = 1;

inline constexpr int AUTH_NOT_YET = 3001; // "Not yet authenticate"

// The ports a listener can have.
inline constexpr int MIN_PORT = 1;
inline constexpr int MAX_PORT = 65535;

extern int errorCode;
extern int errorFrom;
extern int dllnumber;
extern int language;
extern std::atomic<int> port;
extern int serverAuthState;
extern int serverAuthState2;
extern int minPasswdLen;
extern int maxPasswdLen;
// The text last typed in the PFX selection dialog or the PIN dialog; wiped once used.
extern std::string password;

// The PKCS#11 module path list handed to the card library: "<HiCOS module>,<enrolment module>".
extern char p11_dylib[500];
extern const char* pkcs11ATXPath;

// Sets every value back to its launch state; the tests use it between cases.
void resetAgentState();

} // namespace brisel3
