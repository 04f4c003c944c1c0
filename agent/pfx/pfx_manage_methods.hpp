#pragma once

#include "core/method_table.hpp"

#include <span>

namespace brisel3 {

// The PFX management rows: the password length range, password change, export, certificate
// request, the exported file's names, and the names pages may still call that do nothing here.
std::span<const MethodRow> pfxManageMethods();

} // namespace brisel3
