#pragma once

#include "core/method_table.hpp"

#include <span>

namespace brisel3 {

// The certificate-file rows: choosing a PFX signer, signing with it and reading its fields.
std::span<const MethodRow> pfxMethods();

} // namespace brisel3
