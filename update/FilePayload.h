// What the install side is handed for one file: its data in whatever form the
// source fetched it, and the way to turn that data into the file's content.
// The install side never knows how a file was packed: a source that fetches
// another format hands over a payload class of its own (the TCP session hands
// over bzip2, whole or still arriving: Bzip2Payload.h).
#pragma once

#include <cstdint>

#include "files/FileRecord.h"
#include "update/UnpackBzip2.h"

namespace zarn {

class TaskPool;

class FilePayload {
public:
    virtual ~FilePayload() = default;

    // The bytes this payload holds while it waits for its install (the bound
    // on data waiting counts these).
    virtual std::uint64_t HeldBytes() const = 0;
    // Whether the content is best unpacked into memory on the decode pool
    // ahead of its turn (small, whole data that the pool cannot share).
    virtual bool WorthDecodingAhead(const FileRecord& entry) const = 0;
    // Hands `entry`'s content to `output` in pieces of at most
    // kUnpackBlockSize, checked against its listed size and byte sum. `pool`
    // (may be null) may share the work among its threads. Abandoned when the
    // data stopped arriving before the end.
    virtual UnpackResult Unpack(const FileRecord& entry, const UnpackOutput& output, TaskPool* pool) = 0;

    // For data that may still be arriving. Stops any wait for more: the file
    // will not be installed now.
    virtual void StopWaiting() {}
    // Waits until all the data is in (true) or no more will come (false).
    virtual bool WaitUntilArrived() { return true; }
};

}  // namespace zarn
