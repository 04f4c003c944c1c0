#include "agent_methods.hpp"

#include "info_methods.hpp"
#include "pfx/pfx_methods.hpp"

namespace brisel3 {

const MethodTable& agentMethodTable()
{
    static const MethodTable table { informationMethods(), pfxMethods() };
    return table;
}

} // namespace brisel3
