/*
 * Maps the six handshake method names to their handlers, all open because the caller has not yet
 * passed the gate. The first two rows wrap the server challenge. The other four forward to the
 * cryptolib authentication functions and copy the codes into the reply and into the agent's error
 * state. A passed CheckAuthenResponse sets serverAuthState2 to 0, so later calls are answered at
 * once.
 */
#include "site_auth_methods.hpp"

#include "core/agent_state.hpp"
#include "core/request.hpp"
#include "cryptolib_authen.hpp"
#include "server_auth.hpp"

namespace brisel3 {

namespace {

    void getServerAuthMethod(MethodCall& call)
    {
        call.replyText = GetServerAuth();
        errorFrom = ERROR_FROM_AGENT;
    }

    void verifyServerResponseMethod(MethodCall& call)
    {
        // Parameter 1 is the site's response; the reply is the decimal code, such as "0" or
        // "3004".
        call.replyText = std::to_string(VerifyServerResponse(call.param(1)));
        errorFrom = ERROR_FROM_AGENT;
    }

    void genAuthenCodeMethod(MethodCall& call)
    {
        // The code is made from the origin taken from the raw request text, not from a parameter.
        GenAuthenCode(extractOrigin(call.requestText()));
        // Read straight after generating, so the reply code, the reply text and errorCode all
        // carry the generator's result.
        int code = GetErrorCode_w();
        call.replyCode = code;
        call.replyText = std::to_string(code);
        errorCode = code;
        errorFrom = ERROR_FROM_AGENT;
    }

    void getAuthenCodeDataMethod(MethodCall& call)
    {
        // The data is handed out only when the last code is 0; otherwise the reply text stays
        // unset.
        if (GetErrorCode_w() == 0)
            call.replyText = GetAuthenCodeData();
    }

    void getAuthenStateMethod(MethodCall& call)
    {
        int state = GetAuthenState();
        call.replyText = std::to_string(state);
        // errorFrom is left as it was; only the code changes.
        errorCode = state;
    }

    void checkAuthenResponseMethod(MethodCall& call)
    {
        errorFrom = ERROR_FROM_AGENT;
        if (serverAuthState2 == 0) {
            // The site is in already; its response is not looked at again.
            call.replyCode = AUTHEN_ALREADY;
            call.replyText = std::to_string(AUTHEN_ALREADY);
            errorCode = AUTHEN_ALREADY;
            return;
        }
        // Parameter 1 goes to the library unchanged; only a result of 0 marks the site as in.
        int result = CheckAuthenResponse(call.param(1));
        errorCode = result;
        call.replyText = std::to_string(result);
        if (result == 0)
            serverAuthState2 = 0;
    }

    const MethodRow ROWS[] = {
        { "GetServerAuth", Access::Open, getServerAuthMethod },
        { "VerifyServerResponse", Access::Open, verifyServerResponseMethod },
        { "GenAuthenCode", Access::Open, genAuthenCodeMethod },
        { "GetAuthenCodeData", Access::Open, getAuthenCodeDataMethod },
        { "GetAuthenState", Access::Open, getAuthenStateMethod },
        { "CheckAuthenResponse", Access::Open, checkAuthenResponseMethod },
    };

} // namespace

std::span<const MethodRow> siteAuthMethods()
{
    return ROWS;
}

} // namespace brisel3
