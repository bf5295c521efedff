#include "app/ConsoleFrontEnd.h"

#include <cstdio>
#include <utility>

#include "app/GameLaunch.h"
#include "app/Texts.h"
#include "files/WirePath.h"
#include "net/ServerSettings.h"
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

ConsoleFrontEnd::ConsoleFrontEnd() : m_progressBar(stderr, platform::StderrIsTerminal()) {}

int ConsoleFrontEnd::Run() {
    SettleLanguage();
    // Declared before the worker, so that the worker is stopped first on the way out.
    // Should the signals not be watchable, they keep their default action:
    // the process ends at once, which safe writing survives too.
    platform::StopSignalWatcher signals;
    signals.Start([this](int signal) { m_events.Push(ConsoleEvent::Signal(signal)); });
    UpdateWorker worker(*this);
    if (!worker.Begin()) {
        PrintLine(stderr, GetText(kTextUpdateFailed));
        return kExitUpdateFailed;
    }
    int exitStatus = kExitUpdateFailed;
    while (!Handle(m_events.Pop(), exitStatus)) {
    }
    // Stopping waits for the step under way: a file being installed is
    // finished (or left untouched), never cut off half-written.
    worker.Stop();
    return exitStatus;
}

bool ConsoleFrontEnd::Handle(const ConsoleEvent& event, int& exitStatus) {
    switch (event.kind) {
        case ConsoleEvent::Kind::Status:
            m_progressBar.Clear();
            PrintLine(stdout, event.text);
            return false;
        case ConsoleEvent::Kind::Progress:
            m_progressBar.Draw(event.packedSize, event.chunkCount);
            return false;
        case ConsoleEvent::Kind::Error:
            m_progressBar.Clear();
            PrintLine(stderr, event.text);
            exitStatus = kExitUpdateFailed;
            return true;
        case ConsoleEvent::Kind::Done:
            m_progressBar.Clear();
            exitStatus = StartTheGame();
            return true;
        case ConsoleEvent::Kind::Signal:
            m_progressBar.Clear();
            exitStatus = kExitAfterSignal + event.signal;
            return true;
    }
    return false;
}

int ConsoleFrontEnd::StartTheGame() {
    std::uint32_t errorCode = 0;
    if (StartGame(errorCode)) return kExitGameStarted;
    PrintLine(stderr, GameStartFailedText(errorCode));
    return kExitGameNotStarted;
}

void ConsoleFrontEnd::PostStatusText(std::u16string text) {
    m_events.Push(ConsoleEvent::Status(std::move(text)));
}

void ConsoleFrontEnd::PostError(std::u16string text) {
    m_events.Push(ConsoleEvent::Error(std::move(text)));
}

void ConsoleFrontEnd::PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) {
    m_events.Push(ConsoleEvent::Progress(packedSize, chunkCount));
}

void ConsoleFrontEnd::PostDone() { m_events.Push(ConsoleEvent::Done()); }

int RunConsoleLauncher(const LauncherOptions& options) {
    SetServerSettings(options.server);
    ConsoleFrontEnd console;
    return console.Run();
}

}  // namespace zarn
