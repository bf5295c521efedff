// The update engine on a worker thread of its own: what the console front end
// and the tests run (the window steps the same engine from its own worker).
#pragma once

#include "net/ThreadManager.h"
#include "update/UpdateMachine.h"
#include "update/UpdateSink.h"

namespace zarn {

class UpdateWorker : public ThreadManager {
public:
    UpdateWorker(UpdateSink& sink, UpdateSetup setup);
    // Stops the worker (a file being installed is finished first), then releases the engine.
    ~UpdateWorker() override;

    // Sets the engine to Connect and starts the worker, which steps without pause
    // while there is work and rests while it waits for the server.
    bool Begin();
    UpdateState State() const { return m_machine.State(); }

protected:
    void Step() override;

private:
    UpdateMachine m_machine;
};

}  // namespace zarn
