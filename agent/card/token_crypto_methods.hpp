#pragma once

#include "core/method_table.hpp"

#include <span>

namespace brisel3 {

// The card library's hash, encryption and enrolment methods: each acting method leaves its output
// in the library's result buffers and the page reads it with the matching reading method.
std::span<const MethodRow> tokenCryptoMethods();

} // namespace brisel3
