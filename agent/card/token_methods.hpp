#pragma once

#include "core/method_table.hpp"

#include <span>

namespace brisel3 {

// The card session, certificate, signature and IFX methods: the token front-end and the card
// library's getters, each row with its own rule for the error state.
std::span<const MethodRow> tokenMethods();

} // namespace brisel3
