#include "app/console/ConsoleFrontEnd.h"

#include <cstdio>
#include <utility>

#include "app/ConsoleLauncher.h"
#include "app/GameLaunch.h"
#include "app/LauncherSetup.h"
#include "app/ProgressText.h"
#include "app/Texts.h"
#include "files/WirePath.h"
#include "platform/HostProcess.h"
#include "platform/StopSignals.h"
#include "update/UpdateWorker.h"

namespace zarn {

namespace {

void PrintLine(std::FILE* stream, const std::u16string& text) {
    const std::string line = Utf16ToUtf8(text).value_or("?") + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(UpdateSetup setup)
    : m_setup(std::move(setup)), m_progressBar(stderr, platform::StderrIsTerminal()) {}

int ConsoleFrontEnd::Run() {
    SettleLanguage();
    // Should the signals not be watchable, they keep their default action:
    // the process ends at once, which safe writing survives too. Declared
    // before the worker, so that the worker is stopped first on the way out.
    platform::IgnoreBrokenPipe();
    platform::StopSignalWatcher signals;
    signals.Start([this](int signal) { m_events.Push(ConsoleEvent::Signal(signal)); });
    UpdateWorker worker(*this, m_setup);
    if (!worker.Begin()) {
        PrintLine(stderr, GetText(kTextUpdateFailed));
        return kExitUpdateFailed;
    }
    ConsoleEvent event = m_events.Pop();
    for (; !EndsTheRun(event); event = m_events.Pop()) Show(event);
    m_progressBar.Clear();
    // Stopping waits for the step under way: a file being installed is
    // finished (or left untouched), never cut off half-written.
    worker.Stop();
    return Finish(event);
}

bool ConsoleFrontEnd::EndsTheRun(const ConsoleEvent& event) {
    return event.kind != ConsoleEvent::Kind::Status && event.kind != ConsoleEvent::Kind::Progress &&
           event.kind != ConsoleEvent::Kind::Overall;
}

void ConsoleFrontEnd::Show(const ConsoleEvent& event) {
    // The bar shows the whole update; the current file is in the status line.
    if (event.kind == ConsoleEvent::Kind::Progress) return;
    if (event.kind == ConsoleEvent::Kind::Overall) {
        m_progressBar.Draw(event.overall, Utf16ToUtf8(ProgressText(event.overall)).value_or(""));
        return;
    }
    m_progressBar.Clear();
    PrintLine(stdout, event.text);
}

int ConsoleFrontEnd::Finish(const ConsoleEvent& event) {
    switch (event.kind) {
        case ConsoleEvent::Kind::Error: PrintLine(stderr, event.text); return kExitUpdateFailed;
        case ConsoleEvent::Kind::Done: return StartTheGame();
        case ConsoleEvent::Kind::Signal: return kExitAfterSignal + event.signal;
        default: return kExitUpdateFailed;
    }
}

int ConsoleFrontEnd::StartTheGame() {
    std::uint32_t errorCode = 0;
    if (StartGame(errorCode)) return kExitGameStarted;
    PrintLine(stderr, GameStartFailedText(errorCode));
    return kExitGameNotStarted;
}

void ConsoleFrontEnd::PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) {
    m_events.Push(ConsoleEvent::Status(StatusText(id, fileNumber, fileCount)));
}

void ConsoleFrontEnd::PostError(TextId id) { m_events.Push(ConsoleEvent::Error(GetText(id))); }

void ConsoleFrontEnd::PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) {
    m_events.Push(ConsoleEvent::Error(NotEnoughSpaceText(neededBytes, freeBytes)));
}

void ConsoleFrontEnd::PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) {
    m_events.Push(ConsoleEvent::Progress(packedSize, chunkCount));
}

void ConsoleFrontEnd::PostOverallProgress(const OverallProgress& progress) {
    m_events.Push(ConsoleEvent::Overall(progress));
}

void ConsoleFrontEnd::PostDone() { m_events.Push(ConsoleEvent::Done()); }

int RunConsoleLauncher(const LauncherOptions& options) {
    // The install folder is the working folder.
    LauncherSetup settled = SettleLauncherSetup(options);
    if (const auto* error = std::get_if<SetupError>(&settled)) {
        PrintLine(stderr, error->text);
        return error->exitStatus;
    }
    UpdateSetup& setup = std::get<UpdateSetup>(settled);
    if (!setup.publisherKeys.required)
        std::fputs("zarn-launcher: this build has no publisher key; updates are installed without checking "
                   "the publisher's signature\n",
                   stderr);
    ConsoleFrontEnd console(std::move(setup));
    return console.Run();
}

}  // namespace zarn
