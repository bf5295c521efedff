#include "platform/FileSync.h"

#include <io.h>

namespace zarn::platform {

bool SyncToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::_commit(::_fileno(file)) == 0; }

// Flushing a whole volume needs administrator rights on Windows. None is
// needed: every rename (FolderHandle::Rename) is written through, so a name
// is on the disk when the call returns.
bool SyncFileSystemOf(const char* /*folder*/) { return true; }

}  // namespace zarn::platform
