// A received message owns a copy of its bytes and hands them over whole.
#include "net/NetMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

std::vector<std::uint8_t> Bytes(const NetMessage& message) { return {message.Bytes().begin(), message.Bytes().end()}; }

TEST(NetMessageTest, AssignKeepsItsOwnCopy) {
    std::vector<std::uint8_t> source = {1, 2, 3, 4};
    NetMessage message;
    ASSERT_TRUE(message.Assign(65004, source.data(), source.size()));
    // If the message only pointed at the source, its first byte would now read 99.
    source[0] = 99;
    EXPECT_EQ(message.Id(), 65004);
    EXPECT_EQ(Bytes(message), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(NetMessageTest, AssignOfNoBytesLeavesNoPayload) {
    const std::uint8_t old[] = {7, 7};
    // Gives the empty assignment an address that is not null, because null is refused even for
    // zero bytes.
    const std::uint8_t none = 0;
    NetMessage message;
    // Filled first, so the empty assignment has two old bytes to drop.
    ASSERT_TRUE(message.Assign(65001, old, sizeof old));
    ASSERT_TRUE(message.Assign(0, &none, 0));
    EXPECT_EQ(message.Id(), 0);
    EXPECT_EQ(message.Payload(), nullptr);
    EXPECT_EQ(message.Size(), 0u);
}

TEST(NetMessageTest, AssignFromNullFailsAndChangesNothing) {
    const std::uint8_t old[] = {5, 6};
    NetMessage message;
    ASSERT_TRUE(message.Assign(65004, old, sizeof old));
    // The refusal has to come before the id or the old bytes are touched; both are checked below.
    EXPECT_FALSE(message.Assign(65005, nullptr, 12));
    EXPECT_FALSE(message.Assign(0, nullptr, 0));
    EXPECT_EQ(message.Id(), 65004);
    EXPECT_EQ(Bytes(message), (std::vector<std::uint8_t>{5, 6}));
}

TEST(NetMessageTest, TakeFromMovesIdAndPayload) {
    const std::uint8_t bytes[] = {9, 8, 7};
    NetMessage queued;
    ASSERT_TRUE(queued.Assign(65005, bytes, sizeof bytes));
    // Noted before the move, since the queued message gives this pointer up.
    const std::uint8_t* payload = queued.Payload();

    NetMessage holder;
    // The holder starts with a message of its own, which the takeover must replace.
    ASSERT_TRUE(holder.Assign(1, bytes, 1));
    ASSERT_TRUE(holder.TakeFrom(&queued));
    EXPECT_EQ(holder.Id(), 65005);
    EXPECT_EQ(holder.Payload(), payload);  // handed over, not copied
    EXPECT_EQ(Bytes(holder), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(queued.Payload(), nullptr);
    EXPECT_EQ(queued.Size(), 0u);

    EXPECT_FALSE(holder.TakeFrom(nullptr));
    // Taking from itself must succeed and keep the bytes; freeing the old payload first would lose
    // them.
    ASSERT_TRUE(holder.TakeFrom(&holder));
    EXPECT_EQ(Bytes(holder), (std::vector<std::uint8_t>{9, 8, 7}));
}

}  // namespace
}  // namespace zarn
