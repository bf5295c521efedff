// The four pieces of news that the update worker posts to the launcher window
// (QCoreApplication::postEvent is safe from any thread). An event owns its
// text; Qt deletes events still queued when the window goes, texts with them.
#pragma once

#include <QEvent>

#include <cstdint>
#include <memory>
#include <string>

#include "app/qt/ThreadHandOff.h"
#include "update/UpdateSink.h"

namespace zarn {

enum UpdateEventType : int {
    kUpdateStatusEvent = QEvent::User + 1,    // a new status line (text)
    kUpdateErrorEvent = QEvent::User + 2,     // the run failed (text): stop, tell, quit
    kUpdateProgressEvent = QEvent::User + 3,  // chunks received of the current file
    kUpdateDoneEvent = QEvent::User + 4,      // every file is current: start the game
    kUpdateOverallEvent = QEvent::User + 5,   // the whole update's bytes, speed and time left
};

// A status or error text. The text may be missing (null): the window then
// ignores the event, so a worker that could not build its text costs nothing.
class UpdateTextEvent : public QEvent {
public:
    UpdateTextEvent(UpdateEventType type, std::unique_ptr<std::u16string> text)
        : QEvent(static_cast<QEvent::Type>(type)), m_text(std::move(text)) {}
    // Qt deletes events still queued when the window goes, on the window's
    // thread: the text the worker wrote is taken over first there too.
    ~UpdateTextEvent() override { TakeOver(this); }

    // The text passes to the handler; null when none was posted. Every reader
    // takes the event over from the worker first, an event filter included.
    std::unique_ptr<std::u16string> TakeText() {
        TakeOver(this);
        return std::move(m_text);
    }

private:
    std::unique_ptr<std::u16string> m_text;
};

// The current file's compressed size and how many 12288-byte chunks of it have
// arrived. The values travel in the event, so the window reads nothing that the
// worker keeps writing.
class UpdateProgressEvent : public QEvent {
public:
    UpdateProgressEvent(std::uint32_t packedSize, std::int32_t chunkCount)
        : QEvent(static_cast<QEvent::Type>(kUpdateProgressEvent)), m_packedSize(packedSize), m_chunkCount(chunkCount) {}

    std::uint32_t PackedSize() const {
        TakeOver(this);
        return m_packedSize;
    }
    std::int32_t ChunkCount() const {
        TakeOver(this);
        return m_chunkCount;
    }

private:
    std::uint32_t m_packedSize;
    std::int32_t m_chunkCount;
};

// The whole update's figures, carried by value like the file's progress.
class UpdateOverallEvent : public QEvent {
public:
    explicit UpdateOverallEvent(const OverallProgress& progress)
        : QEvent(static_cast<QEvent::Type>(kUpdateOverallEvent)), m_progress(progress) {}

    OverallProgress Progress() const {
        TakeOver(this);
        return m_progress;
    }

private:
    OverallProgress m_progress;
};

}  // namespace zarn
