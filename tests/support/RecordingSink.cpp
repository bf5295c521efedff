/*
 * Records what the engine posts, so that a test can wait for a condition and then read the result.
 * The Post methods, save the one for overall progress, build a SinkEvent and pass it to Add, which
 * appends it under the mutex and wakes the waiters. The filtered readers work on a copy taken by
 * Events(), so they hold no lock while they pick. Overall progress goes to a list of its own and
 * wakes nobody, so a WaitFor condition cannot see it.
 */
#include "tests/support/RecordingSink.h"

#include "app/FormatCounts.h"
#include "app/Texts.h"
#include "files/WirePath.h"

namespace zarn::test {
namespace {

// Text that is not valid UTF-16 becomes a visible marker, so a comparison in a test shows it.
std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text).value_or("<not UTF-16>"); }

bool IsEnd(const SinkEvent& event) {
    return event.kind == SinkEvent::Kind::Error || event.kind == SinkEvent::Kind::Done;
}

}  // namespace

void RecordingSink::PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) {
    std::u16string text = GetText(id, kEnglish);
    // Only this text gets the counts filled in; for other ids the file number and count are
    // dropped.
    if (id == kTextUpdatingFile) text = FormatCounts(text, {fileNumber, fileCount});
    Add({SinkEvent::Kind::Status, Narrow(text), id, 0, 0});
}

void RecordingSink::PostError(TextId id) { Add({SinkEvent::Kind::Error, Narrow(GetText(id, kEnglish)), id, 0, 0}); }

void RecordingSink::PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) {
    Add({SinkEvent::Kind::Error, Narrow(NotEnoughSpaceText(neededBytes, freeBytes, kEnglish)), kTextNotEnoughSpace, 0,
         0, neededBytes, freeBytes});
}

void RecordingSink::PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) {
    // The text stays empty and kTextError merely fills the id field, so check the kind before
    // reading the id.
    Add({SinkEvent::Kind::Progress, {}, kTextError, packedSize, chunkCount});
}

void RecordingSink::PostDone() { Add({SinkEvent::Kind::Done, {}, kTextError, 0, 0}); }

// The lock ends before the notification, so a woken waiter can take the mutex at once.
void RecordingSink::Add(SinkEvent event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
}

// Looks through the whole list, so an end posted before this call counts and returns at once.
bool RecordingSink::WaitForEnd(std::chrono::milliseconds timeout) const {
    return WaitFor(
        [](const std::vector<SinkEvent>& events) {
            for (const SinkEvent& event : events)
                if (IsEnd(event)) return true;
            return false;
        },
        timeout);
}

bool RecordingSink::WaitFor(const std::function<bool(const std::vector<SinkEvent>&)>& condition,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition runs with the mutex held. It must read only the vector it is given: calling
    // Events() or another reader of this sink from it would lock the same non-recursive mutex
    // again.
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_events); });
}

std::vector<SinkEvent> RecordingSink::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::string> RecordingSink::Statuses() const {
    std::vector<std::string> texts;
    for (const SinkEvent& event : Events())
        if (event.kind == SinkEvent::Kind::Status) texts.push_back(event.text);
    return texts;
}

std::vector<std::string> RecordingSink::Errors() const {
    std::vector<std::string> texts;
    for (const SinkEvent& event : Events())
        if (event.kind == SinkEvent::Kind::Error) texts.push_back(event.text);
    return texts;
}

std::vector<std::pair<std::uint32_t, std::int32_t>> RecordingSink::Progress() const {
    std::vector<std::pair<std::uint32_t, std::int32_t>> values;
    for (const SinkEvent& event : Events())
        if (event.kind == SinkEvent::Kind::Progress) values.emplace_back(event.packedSize, event.chunkCount);
    return values;
}

int RecordingSink::DoneCount() const {
    int count = 0;
    for (const SinkEvent& event : Events()) count += event.kind == SinkEvent::Kind::Done ? 1 : 0;
    return count;
}

// Joins the ends in the order posted: an error with text "X" followed by done gives "error: X;
// done".
std::string RecordingSink::Outcome() const {
    std::string outcome;
    for (const SinkEvent& event : Events()) {
        if (!IsEnd(event)) continue;
        if (!outcome.empty()) outcome += "; ";  // a second end is a fault worth seeing
        outcome += event.kind == SinkEvent::Kind::Done ? "done" : "error: " + event.text;
    }
    return outcome;
}

void RecordingSink::PostOverallProgress(const OverallProgress& progress) {
    const std::lock_guard lock(m_mutex);
    m_overall.push_back(progress);
}

std::vector<OverallProgress> RecordingSink::Overall() const {
    const std::lock_guard lock(m_mutex);
    return m_overall;
}

}  // namespace zarn::test
