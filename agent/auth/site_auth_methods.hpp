#pragma once

#include "core/method_table.hpp"

#include <span>

namespace brisel3 {

// The two site-authentication handshakes as methods: all open, since they are the way through
// the gate.
std::span<const MethodRow> siteAuthMethods();

} // namespace brisel3
