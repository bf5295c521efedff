/*
 * Runs one update with its output on the terminal. The UpdateSink methods and the signal handler
 * only push events onto m_events; Run pops them on the calling thread and prints there, so output
 * comes from one place. The first event that is not status or progress ends the loop, the worker
 * is stopped, and Finish turns that event into the exit status, starting the game after Done.
 */
#include "app/ConsoleFrontEnd.h"

#include <cstdio>
#include <utility>

#include "BuildSettings.h"
#include "app/DownloadSettings.h"
#include "app/GameLaunch.h"
#include "app/ProgressText.h"
#include "app/Texts.h"
#include "files/WirePath.h"
#include "net/ServerSettings.h"
#include "net/cLocalUser.h"
#include "platform/HostProcess.h"
#include "platform/StopSignals.h"
#include "update/PublisherKeys.h"
#include "update/UpdateWorker.h"

namespace zarn {

namespace {

void PrintLine(std::FILE* stream, const std::u16string& text) {
    // Text that cannot be converted still gives a line, "?", so the reader sees that something was
    // reported.
    const std::string line = Utf16ToUtf8(text).value_or("?") + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    // Output into a pipe or file is normally buffered in blocks; without the flush, status lines
    // would show up late.
    std::fflush(stream);
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(ConnectionFactory connections, PublisherKeys publisherKeys)
    : m_publisherKeys(std::move(publisherKeys)),
      m_progressBar(stderr, platform::StderrIsTerminal()),
      m_connections(std::move(connections)) {}

int ConsoleFrontEnd::Run(InventoryMode mode) {
    SettleLanguage();
    // Should the signals not be watchable, they keep their default action:
    // the process ends at once, which safe writing survives too. Declared
    // before the worker, so that the worker is stopped first on the way out.
    platform::IgnoreBrokenPipe();
    platform::StopSignalWatcher signals;
    // The handler only queues. A signal that comes before the worker has begun waits in the queue
    // and ends the loop below.
    signals.Start([this](int signal) { m_events.Push(ConsoleEvent::Signal(signal)); });
    // The install folder is the working folder.
    UpdateWorker worker(
        *this,
        {.connect = m_connections, .installFolder = ".", .publisherKeys = m_publisherKeys, .inventoryMode = mode});
    if (!worker.Begin()) {
        PrintLine(stderr, GetText(kTextUpdateFailed));
        return kExitUpdateFailed;
    }
    ConsoleEvent event = m_events.Pop();
    // Nothing is popped after the ending event, so reports the worker still posts while stopping
    // are not shown.
    for (; !EndsTheRun(event); event = m_events.Pop()) Show(event);
    // Erased first, so that a closing message starts on an empty line.
    m_progressBar.Clear();
    // Stopping waits for the step under way: a file being installed is
    // finished (or left untouched), never cut off half-written.
    worker.Stop();
    return Finish(event);
}

// Names the kinds that continue, so a newly added kind ends the run, with kExitUpdateFailed from
// Finish, until it is listed here.
bool ConsoleFrontEnd::EndsTheRun(const ConsoleEvent& event) {
    return event.kind != ConsoleEvent::Kind::Status && event.kind != ConsoleEvent::Kind::Progress &&
           event.kind != ConsoleEvent::Kind::Overall;
}

void ConsoleFrontEnd::Show(const ConsoleEvent& event) {
    // The bar shows the whole update; the current file is in the status line.
    if (event.kind == ConsoleEvent::Kind::Progress) return;
    if (event.kind == ConsoleEvent::Kind::Overall) {
        // A label that cannot be converted becomes empty; the bar is drawn all the same.
        m_progressBar.Draw(event.overall, Utf16ToUtf8(ProgressText(event.overall)).value_or(""));
        return;
    }
    // The bar is on stderr and status on stdout, often the same terminal: without this the status
    // text would land behind the bar. The next Overall event draws it again.
    m_progressBar.Clear();
    PrintLine(stdout, event.text);
}

int ConsoleFrontEnd::Finish(const ConsoleEvent& event) {
    switch (event.kind) {
        case ConsoleEvent::Kind::Error: PrintLine(stderr, event.text); return kExitUpdateFailed;
        // Reached after worker.Stop(), so the update is no longer writing files when the game
        // opens them.
        case ConsoleEvent::Kind::Done: return StartTheGame();
        // The usage text promises 128+N: SIGINT, signal 2, gives 130.
        case ConsoleEvent::Kind::Signal: return kExitAfterSignal + event.signal;
        default: return kExitUpdateFailed;
    }
}

// StartGame does not wait for the game, so kExitGameStarted tells that it was launched, not how it
// ended.
int ConsoleFrontEnd::StartTheGame() {
    std::uint32_t errorCode = 0;
    if (StartGame(errorCode)) return kExitGameStarted;
    PrintLine(stderr, GameStartFailedText(errorCode));
    return kExitGameNotStarted;
}

void ConsoleFrontEnd::PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) {
    // The text is composed on the worker's side of the queue, so the language must be settled
    // before the worker begins, as Run does.
    m_events.Push(ConsoleEvent::Status(StatusText(id, fileNumber, fileCount)));
}

void ConsoleFrontEnd::PostError(TextId id) { m_events.Push(ConsoleEvent::Error(GetText(id))); }

void ConsoleFrontEnd::PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) {
    m_events.Push(ConsoleEvent::Progress(packedSize, chunkCount));
}

void ConsoleFrontEnd::PostOverallProgress(const OverallProgress& progress) {
    m_events.Push(ConsoleEvent::Overall(progress));
}

void ConsoleFrontEnd::PostDone() { m_events.Push(ConsoleEvent::Done()); }

int RunConsoleLauncher(const LauncherOptions& options) {
    SetServerSettings(options.server);
    DownloadSettings download;
    std::string badValue;
    std::string source;
    // The install folder is the working folder.
    if (!SettleDownloadSettings(options.limitRate, ".", download, badValue, source)) {
        // This path returns before Run, which otherwise settles the language, and the error text
        // needs it.
        SettleLanguage();
        PrintLine(stderr, BadRateLimitText(badValue, source));
        return kExitUsage;
    }
    ConnectionTimeouts connection;
    // Is 0, meaning no limit, when neither the command line nor launcher.ini gives a rate.
    connection.receiveBytesPerSecond = download.limitRate;
    PublisherKeys publisherKeys = ParsePublisherKeys(build::kPublisherKeys);
    // Has to be read before publisherKeys is moved into the front end below.
    if (!publisherKeys.required)
        std::fputs("zarn-launcher: this build has no publisher key; updates are installed without checking "
                   "the publisher's signature\n",
                   stderr);
    ConsoleFrontEnd console(TcpConnectionFactory(connection), std::move(publisherKeys));
    return console.Run(options.verify ? InventoryMode::Verify : InventoryMode::Trusted);
}

}  // namespace zarn
