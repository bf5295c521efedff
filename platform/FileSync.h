// Making written data durable before a file is renamed into place, so that a
// power cut can never leave a complete-looking name over partial content.
#pragma once

#include <cstdio>

namespace zarn::platform {

// Flushes the stream and asks the OS to put its data on disk.
bool SyncToDisk(std::FILE* file);

// Puts everything written to the file system that holds `folder` on disk,
// names of renamed files included (one call after many files, where flushing
// each folder would cost a call per file), and the data of files whose flush
// was begun (OutputFile::BeginSyncToDisk).
bool SyncFileSystemOf(const char* folder);

}  // namespace zarn::platform
