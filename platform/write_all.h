#pragma once
// Writing a buffer out whole through a system call that may write less than asked.
#include <cstddef>

namespace platform {

// Writes count bytes through short writes and interruptions: the count written, which is
// less than count only with errno set (a write that takes nothing gives EIO).
std::size_t writeAll(int fd, const void* bytes, std::size_t count);

}  // namespace platform
