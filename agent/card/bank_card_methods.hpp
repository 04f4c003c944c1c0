#pragma once

#include "core/method_table.hpp"

#include <span>

namespace brisel3 {

// The bank IC card methods and the card presence prompt "ICCardInsertCheck".
std::span<const MethodRow> bankCardMethods();

} // namespace brisel3
