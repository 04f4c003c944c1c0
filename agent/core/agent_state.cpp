/*
 * Definitions of the process-wide agent values, each with its launch value.
 */
#include "agent_state.hpp"

namespace brisel3 {

int errorCode = 0;
int errorFrom = ERROR_FROM_AGENT;
int dllnumber = 0;
int language = LANGUAGE_TRADITIONAL_CHINESE;
std::atomic<int> port { 0 };
int serverAuthState = AUTH_NOT_YET;
int serverAuthState2 = AUTH_NOT_YET;
int minPasswdLen = 1;
int maxPasswdLen = 16;
std::string password;
char p11_dylib[500] = {};
const char* pkcs11ATXPath = p11_dylib;

// Puts back every value except `port`, `p11_dylib` and `pkcs11ATXPath`; the password is wiped
// rather than just emptied.
void resetAgentState()
{
    errorCode = 0;
    errorFrom = ERROR_FROM_AGENT;
    dllnumber = 0;
    language = LANGUAGE_TRADITIONAL_CHINESE;
    serverAuthState = AUTH_NOT_YET;
    serverAuthState2 = AUTH_NOT_YET;
    minPasswdLen = 1;
    maxPasswdLen = 16;
    wipe(password);
}

} // namespace brisel3
