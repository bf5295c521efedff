/*
 * Makes a stamp from two queries on one open handle, since only the second gives the change time;
 * both must succeed before the caller's stamp is written.
 */
#include "platform/win32/HandleStamp.h"

namespace zarn::platform::win32 {
namespace {

// 1601-01-01 to 1970-01-01 in 100-ns intervals.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

// One step past the start of 1970 gives 100; earlier times come out negative.
std::int64_t NsSinceEpoch(std::int64_t fileTime) { return (fileTime - kUnixEpochAsFileTime) * 100; }

}  // namespace

bool StampOfHandle(HANDLE file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandle(file, &info) == 0 ||
        ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        return false;
    }
    FileStamp made;
    // Widened first, as a 32-bit value cannot be shifted by 32: halves 1 and 5 give 4294967301.
    made.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    made.modifiedNs = NsSinceEpoch(basic.LastWriteTime.QuadPart);
    // The change time moves with attribute changes and renames as well as writes.
    made.changedNs = NsSinceEpoch(basic.ChangeTime.QuadPart);
    made.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    made.device = info.dwVolumeSerialNumber;
    stamp = made;
    return true;
}

}  // namespace zarn::platform::win32
