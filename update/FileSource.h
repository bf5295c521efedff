// Where the bytes of an update's files come from: today the TCP session with
// the update server (TcpFileSource). A source drives its UpdateRun from the
// run's worker thread: it connects, fetches the server's list into the run,
// then fetches each file the run asks for (UpdateRun::FileToFetch) and hands
// its data over as a FilePayload. The plan, the checks, the installs, the
// progress and the run's end stay with the run; a second way to fetch files
// is a second class beside TcpFileSource, not a branch inside it.
#pragma once

namespace zarn {

class FileSource {
public:
    virtual ~FileSource() = default;

    // One piece of work on the worker thread (the run is not Stopped). False
    // when it found nothing to do: it waits for its peer, or for the installs.
    virtual bool Step() = 0;
};

}  // namespace zarn
