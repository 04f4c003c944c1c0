/*
 * Collects every area's rows into one MethodTable, built on the first call as a function-local
 * static, so every later call returns that same table.
 */
#include "agent_methods.hpp"

#include "auth/site_auth_methods.hpp"
#include "card/bank_card_methods.hpp"
#include "card/token_crypto_methods.hpp"
#include "card/token_methods.hpp"
#include "info_methods.hpp"
#include "pfx/pfx_manage_methods.hpp"
#include "pfx/pfx_methods.hpp"

namespace brisel3 {

const MethodTable& agentMethodTable()
{
    static const MethodTable table { informationMethods(), siteAuthMethods(), bankCardMethods(),
        pfxMethods(), pfxManageMethods(), tokenMethods(), tokenCryptoMethods() };
    return table;
}

} // namespace brisel3
