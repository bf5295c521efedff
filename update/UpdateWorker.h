// The update engine on a worker thread of its own: the one worker loop that the
// console front end, the window and the tests run. Its owner declares it after
// everything the engine's sink uses, so that it stops first.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

#include "platform/ThreadManager.h"
#include "update/UpdateMachine.h"
#include "update/UpdateSink.h"

namespace zarn {

class UpdateWorker : public platform::ThreadManager {
public:
    UpdateWorker(UpdateSink& sink, UpdateSetup setup);
    // Stops the worker (a file being installed is finished first), then releases the engine.
    ~UpdateWorker() override;

    // Sets the engine to Connect and starts the worker, which steps without pause
    // while there is work and rests while it waits for the server.
    bool Begin();
    UpdateState State() const { return m_machine.State(); }
    // How many steps the worker has taken so far (tests watch it to see that
    // the worker has stopped).
    std::uint64_t StepsTaken() const { return m_steps.load(); }

protected:
    void Step() override;
    // A stop ends the inventory under way too, so that it does not read on
    // after the player has left.
    void OnStopRequested() override { m_cancel.request_stop(); }

private:
    // Gives its token to the machine's setup: declared first.
    std::stop_source m_cancel;
    UpdateMachine m_machine;
    std::atomic<std::uint64_t> m_steps{0};
};

}  // namespace zarn
