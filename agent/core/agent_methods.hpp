#pragma once

#include "method_table.hpp"

namespace brisel3 {

// Every method the agent serves, built once from each area's rows.
const MethodTable& agentMethodTable();

} // namespace brisel3
