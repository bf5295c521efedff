// The update engine's link to the update server, as the engine sees it. The
// real one is cLocalUser (TCP); the engine gets a factory so that each update
// run makes a fresh connection, and tests can put an in-memory one in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/LinkState.h"
#include "net/NetMessage.h"

namespace zarn {

// How long the connection waits on the server at each stage, and how fast it reads.
struct ConnectionTimeouts {
    // The connect: an address that swallows the attempt ends in Failed instead
    // of a launcher that never moves on.
    std::uint32_t connectMs = 10000;
    // The acceptance after the hello.
    std::uint32_t handshakeMs = 8000;
    // One message sent to a server that takes no more bytes.
    std::uint32_t sendMs = 10000;
    // The most bytes a second the connection reads from the server (0: no
    // limit), paced in its receive path; the player's --limit-rate.
    std::uint64_t receiveBytesPerSecond = 0;
};

class ServerConnection {
public:
    virtual ~ServerConnection() = default;

    // Prepares connecting (socket, server address). False when it cannot.
    virtual bool Open() = 0;
    // Called on the connection's own thread whenever a message is queued or the
    // link state changes, so that a waiting update worker can sleep until then.
    // Set before Start.
    virtual void SetActivityCallback(std::function<void()> callback) = 0;
    // Connects on the connection's own thread: the link goes from Idle to
    // Handshake, then to Ready or Failed. False when no thread could be started.
    virtual bool Start() = 0;
    virtual LinkState GetLinkState() const = 0;
    // Sends one message; false unless the link is Ready.
    virtual bool Send(std::uint32_t id, const std::uint8_t* payload, std::size_t size) = 0;
    // Takes the oldest queued message without waiting; false, with `holder`
    // untouched, when the queue is empty.
    virtual bool Receive(NetMessagePtr& holder) = 0;
    // How many received messages wait to be taken.
    virtual std::size_t QueuedMessages() = 0;
};

// Makes the connection of one update run; null when it cannot be made.
using ConnectionFactory = std::function<std::unique_ptr<ServerConnection>()>;

}  // namespace zarn
