#pragma once

#include "method_table.hpp"

#include <span>

namespace brisel3 {

// The agent's version text for its variant ("4.2.3.25" or "2.0.0.25"; none for other variants).
std::string GetDLLVersion();

// Information, error and settings methods: all open.
std::span<const MethodRow> informationMethods();

} // namespace brisel3
