// The states of one update run.
#pragma once

#include <cstdint>

namespace zarn {

enum class UpdateState : std::int32_t {
    Connect = 0,          // create and start the server connection
    Stopped = 1,          // the run has ended (success or error); Step does nothing
    WaitConnection = 2,   // wait for the connection to become Ready or Failed
    ReceiveFileList = 3,  // collect the server's file list
    NextFile = 4,         // request the next file of the update list, or finish
    WaitFileSize = 5,     // wait for the compressed size of the requested file
    ReceiveFileData = 6,  // collect the file's chunks, then install it
    RetryPause = 7,       // the link was lost: wait, then connect again and ask for the list anew
};

}  // namespace zarn
