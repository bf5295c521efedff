/*
 * Checks the order in which the console event queue gives back what was pushed, both when waiting
 * progress reports are merged and when a second thread does the pushing. The first test fills the
 * queue before it pops; the second pops while the other thread may still be pushing.
 */
#include "app/console/ConsoleEventQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zarn {
namespace {

using Kind = ConsoleEvent::Kind;

// Progress reports that pile up are merged into the latest one, but never
// across another event: every status keeps its place and its count.
TEST(ConsoleEventQueueTest, ProgressWaitingAtTheEndIsReplacedNothingElse) {
    ConsoleEventQueue queue;
    queue.Push(ConsoleEvent::Status(u"Updating file 1/2"));
    queue.Push(ConsoleEvent::Progress(30000, 0));
    queue.Push(ConsoleEvent::Progress(30000, 1));
    queue.Push(ConsoleEvent::Progress(30000, 2));
    queue.Push(ConsoleEvent::Status(u"Apply changes"));
    queue.Push(ConsoleEvent::Progress(500, 0));
    queue.Push(ConsoleEvent::Done());
    // Done stands between this report and the one before it, so the two stay apart, while the
    // three 30000 reports above come out as one with count 2.
    queue.Push(ConsoleEvent::Progress(500, 1));

    const struct {
        Kind kind;
        std::u16string text;
        std::uint32_t packedSize;
        std::int32_t chunkCount;
    } expected[] = {
        {Kind::Status, u"Updating file 1/2", 0, 0},
        {Kind::Progress, u"", 30000, 2},
        {Kind::Status, u"Apply changes", 0, 0},
        {Kind::Progress, u"", 500, 0},
        {Kind::Done, u"", 0, 0},
        {Kind::Progress, u"", 500, 1},
    };
    for (const auto& want : expected) {
        const ConsoleEvent got = queue.Pop();
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.packedSize, want.packedSize);
        EXPECT_EQ(got.chunkCount, want.chunkCount);
    }
}

TEST(ConsoleEventQueueTest, PopWaitsForAnotherThreadsEvents) {
    ConsoleEventQueue queue;
    std::thread poster([&queue] {
        // Statuses are not merged, so all thousand must come out in order; neighbours differ in
        // their letter, which shows a lost or swapped one.
        for (int i = 0; i < 1000; ++i) queue.Push(ConsoleEvent::Status(std::u16string(1, u'a' + i % 26)));
        queue.Push(ConsoleEvent::Signal(15));
    });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(queue.Pop().text, std::u16string(1, u'a' + i % 26));
    const ConsoleEvent last = queue.Pop();
    EXPECT_EQ(last.kind, Kind::Signal);
    EXPECT_EQ(last.signal, 15);
    poster.join();
}

}  // namespace
}  // namespace zarn
