#include "agent_methods.hpp"

#include "auth/site_auth_methods.hpp"
#include "info_methods.hpp"

namespace brisel3 {

const MethodTable& agentMethodTable()
{
    static const MethodTable table { informationMethods(), siteAuthMethods() };
    return table;
}

} // namespace brisel3
