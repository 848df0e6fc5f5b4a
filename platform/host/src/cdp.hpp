#pragma once
// The DevTools protocol over --remote-debugging-pipe: JSON messages separated by NUL bytes on
// one stream socket (the browser reads commands from its fd 3 and writes to its fd 4; both are
// the same socket here).
//
// One reader thread receives everything. Replies resolve their command at once on that
// thread, so a thread blocked in call() is never waiting for the event loop; events go to the
// owner's sink in the order the browser sent them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "vornak/base/result.hpp"

namespace vornak::host::cdp {

using Json = nlohmann::json;

struct Event {
    std::string method;
    Json params;
    std::string session;  // empty for the browser's own session
};

using Reply = Result<Json>;  // the command's result object, or its error text
using ReplyFn = std::function<void(Reply)>;

// Serialises a message the way the pipe carries it; text that is not valid UTF-8 is replaced
// rather than refused, so no product string can break the channel.
std::string to_wire(const Json& message);

class Connection {
public:
    using EventSink = std::function<void(Event)>;
    using ClosedSink = std::function<void(const std::string& reason)>;

    // Takes ownership of fd, a connected stream socket. Nothing is read before start().
    Connection(int fd, EventSink on_event, ClosedSink on_closed);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();

    // Sends a command. on_reply runs once: on the reader thread when the reply arrives, or on
    // the calling thread when the connection is already closed. It must not block.
    void send(std::string_view method, Json params, std::string_view session, ReplyFn on_reply);
    // The same with the parameters already serialised (a JSON object as text): large page scripts
    // are serialised once, off the path that waits for the browser.
    void send_serialized(std::string_view method, std::string params, std::string_view session, ReplyFn on_reply);
    // Sends a command whose reply nobody needs.
    void post(std::string_view method, Json params, std::string_view session = {});
    // Sends a command and waits for its reply. Never call this on a thread that the browser's
    // reply depends on.
    Reply call(std::string_view method, Json params = Json::object(), std::string_view session = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Stops the reader; pending commands fail. Safe to call more than once, from any thread.
    void close();
    bool closed() const { return closed_.load(); }
    // Commands sent and not yet answered.
    size_t pending() const;

private:
    void reader();
    void fail_all(const std::string& reason);
    void transmit(uint64_t id, std::string_view method, std::string bytes, ReplyFn on_reply);
    bool write_all(const std::string& bytes);

    int fd_;
    EventSink on_event_;
    ClosedSink on_closed_;
    std::thread reader_thread_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> close_reported_{false};
    std::atomic<uint64_t> next_id_{1};
    mutable std::mutex pending_m_;
    std::map<uint64_t, std::pair<std::string, ReplyFn>> pending_;
    std::mutex write_m_;
};

}  // namespace vornak::host::cdp
