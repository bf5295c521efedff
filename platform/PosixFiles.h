// Internal to platform/ on Linux: the two steps every file class here takes
// the same way, written once.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zarn::platform::posix {

// openat() of `name` in `folder` with `flags` (O_NOFOLLOW and O_CLOEXEC
// added), kept only when it is a regular file; -1 otherwise. A FIFO never
// blocks the open.
int OpenRegularAt(int folder, const char* name, int flags, mode_t mode = 0644);

// Writes all `size` bytes, retrying short writes; false on a full disk or an I/O error.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace zarn::platform::posix
