// The launcher without a window (zarn-launcher --console), run in the install
// folder: one update with its texts on the terminal, then the game. Other
// programs drive it, so its output and exit statuses are fixed:
// - every status text as one UTF-8 line on stdout, in the language of Game/lang.sav;
// - the whole update's progress (bytes, speed, time left) as a bar on stderr,
//   when that is a terminal;
// - a --limit-rate or launcher.ini rate that is not a rate: the error naming
//   it on stderr, exit status 64, nothing downloaded;
// - a fatal error as one line on stderr, exit status 1;
// - the game started: 0; the game could not be started: the Russian text on
//   stderr, 2;
// - SIGINT or SIGTERM act as Cancel: a file being installed is finished first,
//   then the exit status is 128 + the signal's number.
#pragma once

#include <cstdint>
#include <string>

#include "app/console/ConsoleEventQueue.h"
#include "app/console/ConsoleProgressBar.h"
#include "update/UpdateMachine.h"
#include "update/UpdateSink.h"

namespace zarn {

inline constexpr int kExitGameStarted = 0;
inline constexpr int kExitUpdateFailed = 1;
inline constexpr int kExitGameNotStarted = 2;
inline constexpr int kExitAfterSignal = 128;  // plus the signal's number

class ConsoleFrontEnd final : public UpdateSink {
public:
    // `setup`: the update's setup, as SettleLauncherSetup made it.
    explicit ConsoleFrontEnd(UpdateSetup setup);

    // Settles the language, runs one update on a worker and starts the game;
    // returns the exit status. Call it before any other thread exists, so that
    // only its signal watcher receives SIGINT and SIGTERM.
    int Run();

    // Called on the update worker; each only hands the news to Run's thread.
    // The texts are made here, in the language settled before the worker started.
    void PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) override;
    void PostError(TextId id) override;
    void PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) override;
    void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) override;
    void PostOverallProgress(const OverallProgress& progress) override;
    void PostDone() override;

private:
    // Error, Done and Signal end the run; statuses and progress are shown on the way.
    static bool EndsTheRun(const ConsoleEvent& event);
    void Show(const ConsoleEvent& event);
    // The last word, once the worker is stopped: the exit status.
    int Finish(const ConsoleEvent& event);
    int StartTheGame();

    const UpdateSetup m_setup;
    ConsoleEventQueue m_events;
    ConsoleProgressBar m_progressBar;
};

}  // namespace zarn
