#include "update/UpdateMachine.h"

#include <utility>

#include "update/FileSource.h"
#include "update/HttpFileSource.h"
#include "update/TcpFileSource.h"
#include "update/UpdateRun.h"

namespace zarn {

namespace {

std::unique_ptr<FileSource> MakeSource(UpdateRun& run, const UpdateSetup& setup, std::function<void()> wakeWorker) {
    if (setup.http) return std::make_unique<HttpFileSource>(run, *setup.http, setup.stop, std::move(wakeWorker));
    return std::make_unique<TcpFileSource>(run, setup.connect, std::move(wakeWorker));
}

}  // namespace

UpdateMachine::UpdateMachine(UpdateSink& sink, std::function<void()> wakeWorker, UpdateSetup setup)
    : m_setup(std::move(setup)),
      m_run(std::make_unique<UpdateRun>(sink, wakeWorker, m_setup)),
      m_source(MakeSource(*m_run, m_setup, std::move(wakeWorker))) {}

UpdateMachine::~UpdateMachine() {
    // The connection and any file still arriving go first, then the installs.
    m_source.reset();
}

UpdateState UpdateMachine::State() const { return m_run->State(); }
void UpdateMachine::SetState(UpdateState state) { m_run->SetState(state); }
void UpdateMachine::PostStatus(TextId id) { m_run->PostStatus(id); }
void UpdateMachine::PostError(TextId id) { m_run->PostError(id); }

bool UpdateMachine::Step() {
    try {
        return StepUnguarded();
    } catch (...) {
        m_run->EndAfterException();
        return true;
    }
}

bool UpdateMachine::StepUnguarded() {
    if (m_run->State() == UpdateState::Stopped) return false;
    // A failed install ends the run as soon as it is known; it concerns a file
    // that came before anything the source may have lost since.
    if (m_run->ReportInstallFailure()) return true;
    return m_source->Step();
}

}  // namespace zarn
