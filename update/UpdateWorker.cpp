#include "update/UpdateWorker.h"

namespace zarn {

namespace {

UpdateSetup WithStop(UpdateSetup setup, std::stop_token stop) {
    setup.stop = std::move(stop);
    return setup;
}

}  // namespace

UpdateWorker::UpdateWorker(UpdateSink& sink, UpdateSetup setup)
    : m_machine(
          sink, [this] { Wake(); }, WithStop(std::move(setup), m_cancel.get_token())) {}

// Stop before the machine goes: a step under way (an install, say) finishes first.
UpdateWorker::~UpdateWorker() { Stop(); }

bool UpdateWorker::Begin() {
    m_machine.SetState(UpdateState::Connect);
    SetStepInterval(0);
    return Start();
}

void UpdateWorker::Step() {
    m_steps.fetch_add(1);
    // Nothing to do means waiting for the server: rest until the connection
    // queues a message or its link changes, so waiting costs no CPU.
    if (!m_machine.Step()) RestAfterThisStep(UpdateMachine::kIdleRestMs);
}

}  // namespace zarn
