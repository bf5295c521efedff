// How much room is left on a volume, so that an update that cannot fit is
// refused before anything is downloaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarn::platform {

// The bytes this user may still write on the volume that holds `folder` (UTF-8
// path): quotas and the space reserved for the administrator are taken off.
// Nothing when the system cannot tell (the folder is missing, the call fails).
std::optional<std::uint64_t> FreeBytesFor(const std::string& folder);

}  // namespace zarn::platform
