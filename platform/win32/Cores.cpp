#include "platform/Cores.h"

#include <windows.h>

#include <bitset>

namespace zarn::platform {

unsigned UsableCores() {
    // The process affinity mask, so that a start restricted to some processors
    // (start /affinity) sizes its pools to them.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    }
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1u;
}

}  // namespace zarn::platform
