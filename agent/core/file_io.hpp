#pragma once

#include <cstddef>

namespace brisel3 {

// Writes all `size` bytes to `fd`, going on after a short write or an interrupted call; false on
// any error (a full disk included).
bool writeAll(int fd, const void* data, size_t size);

} // namespace brisel3
