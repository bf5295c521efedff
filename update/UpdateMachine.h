// One update run, one small piece per Step: connect, get the server's list,
// plan, then request, receive and install each file, and finally report done.
// Steps run on one worker thread; the engine reports only through UpdateSink.
// Inside, an UpdateRun (what to install and how) is driven by a FileSource
// (where the files' bytes come from: the TCP session); this header keeps
// both, and the install threads behind them, out of the front ends' sight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "update/TextId.h"
#include "update/UpdateSetup.h"
#include "update/UpdateSink.h"
#include "update/UpdateState.h"

namespace zarn {

class FileSource;
class UpdateRun;

class UpdateMachine {
public:
    // `wakeWorker` is called from the connection's thread whenever a message
    // arrives or the link changes, and from the install threads whenever an
    // install ends; the owner's worker may rest until then.
    UpdateMachine(UpdateSink& sink, std::function<void()> wakeWorker, UpdateSetup setup);
    // Releases the connection, if one is left, and stops the installs (a file
    // under way is finished first). The owner stops its worker first.
    ~UpdateMachine();
    UpdateMachine(const UpdateMachine&) = delete;
    UpdateMachine& operator=(const UpdateMachine&) = delete;

    // One piece of work, on the worker thread. False when it found nothing to
    // do (waiting for the server or for the installs, or Stopped): the owner
    // may then rest for a short while or until woken, instead of stepping
    // again at once.
    bool Step();

    UpdateState State() const;
    // The front end sets Connect just before it starts its worker.
    void SetState(UpdateState state);

    // Status and error by text id; the front end picks the language. PostError
    // sets Stopped before it posts.
    void PostStatus(TextId id);
    void PostError(TextId id);

    // How long the owner's worker may rest after an idle step before looking
    // again even without a wake-up.
    static constexpr std::uint32_t kIdleRestMs = 100;

private:
    bool StepUnguarded();

    const UpdateSetup m_setup;
    // Declared in this order: the source refers to the run and goes first.
    std::unique_ptr<UpdateRun> m_run;
    std::unique_ptr<FileSource> m_source;
};

}  // namespace zarn
