// The protocol layer against a scripted browser on the other end of a socket pair: framing,
// events between replies, replies out of order, errors, and a browser that goes away.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "cdp.hpp"

using namespace vornak;
using namespace vornak::host;
using namespace std::chrono_literals;
using cdp::Json;

namespace {

// The browser's end: reads NUL-framed commands, writes whatever the test scripts.
class ScriptedBrowser {
public:
    // Takes over the socket end: the destructor closes it unless die() already did so and set fd_
    // to -1.
    explicit ScriptedBrowser(int fd) : fd_(fd) {}
    ~ScriptedBrowser() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The next command the host sent.
    Json next_command() {
        // Hands out the first complete frame already buffered before reading more, so several
        // commands that arrive in one recv come out one at a time and in order; bytes after the
        // NUL stay in buf_ for the next call.
        for (;;) {
            const auto end = buf_.find('\0');
            if (end != std::string::npos) {
                Json j = Json::parse(buf_.substr(0, end));
                buf_.erase(0, end + 1);
                return j;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // At end of stream or on a recv error the result is a null Json; callers that only
            // need to consume a command discard it.
            if (n <= 0) return Json();
            buf_.append(chunk, size_t(n));
        }
    }
    void write_raw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL stops a write to a socket whose peer has closed from raising SIGPIPE,
            // and the loop goes on after short sends until every byte is out.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            // A fatal gtest assertion in a void function only returns from write_raw; the calling
            // test keeps running.
            ASSERT_GT(n, 0);
            done += size_t(n);
        }
    }
    // Framing is the JSON text followed by exactly one NUL byte, the same separator next_command
    // splits on.
    void send(const Json& msg) { write_raw(msg.dump() + std::string(1, '\0')); }
    // The reply copies the command's id, which is what the host uses to match it to the waiting
    // caller.
    void reply(const Json& cmd, Json result) { send({{"id", cmd["id"]}, {"result", std::move(result)}}); }
    // Closing the browser's end gives the host's reader end of stream, which is how the tests
    // simulate a browser that dies.
    void die() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    std::string buf_;
};

// Joins a Connection and a ScriptedBrowser over a Unix stream socket pair; the event and close
// callbacks append under m and notify cv so the test thread can wait for them.
struct Pair {
    Pair() {
        int sv[2];
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a constructor.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        browser = std::make_unique<ScriptedBrowser>(sv[1]);
        conn = std::make_unique<cdp::Connection>(
            sv[0],
            [this](cdp::Event ev) {
                std::lock_guard lock(m);
                events.push_back(std::move(ev));
                cv.notify_all();
            },
            [this](const std::string& reason) {
                std::lock_guard lock(m);
                closed_reasons.push_back(reason);
                cv.notify_all();
            });
        // start() is called last, once both ends and the callbacks exist.
        conn->start();
    }
    // Waits with no time limit until at least n events have arrived, counting any received
    // earlier.
    void wait_events(size_t n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return events.size() >= n; });
    }
    // Returns once the close callback has fired at least once.
    void wait_closed() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !closed_reasons.empty(); });
    }

    std::unique_ptr<ScriptedBrowser> browser;
    std::unique_ptr<cdp::Connection> conn;
    std::mutex m;
    std::condition_variable cv;
    // Events in the order the callback delivered them.
    std::vector<cdp::Event> events;
    // One entry per close report; a deliberate close reports an empty string, as the close test
    // below shows.
    std::vector<std::string> closed_reasons;
};

}  // namespace

// Checks the wire form of a command: method, params, sessionId when a session is given, and an
// unsigned numeric id.
TEST(HostProtocol, CommandsAreFramedWithTheirSessionAndParameters) {
    Pair p;
    // call blocks until its reply arrives, so it runs on another thread while this one plays the
    // browser.
    auto done = std::async(std::launch::async, [&] {
        return p.conn->call("Runtime.evaluate", {{"expression", "1+1"}}, "SESSION-1");
    });
    Json cmd = p.browser->next_command();
    EXPECT_EQ(cmd["method"], "Runtime.evaluate");
    EXPECT_EQ(cmd["sessionId"], "SESSION-1");
    EXPECT_EQ(cmd["params"]["expression"], "1+1");
    EXPECT_TRUE(cmd["id"].is_number_unsigned());
    // The reply's result object becomes the call's value, so the caller reads result.value as 2.
    p.browser->reply(cmd, {{"result", {{"value", 2}}}});
    auto r = done.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["result"]["value"], 2);

    // The browser's own session carries no sessionId.
    auto done2 = std::async(std::launch::async, [&] { return p.conn->call("Target.getTargets"); });
    Json cmd2 = p.browser->next_command();
    // Without a session argument the key is left out entirely rather than sent empty, and the next
    // command gets a different id.
    EXPECT_FALSE(cmd2.contains("sessionId"));
    EXPECT_NE(cmd2["id"], cmd["id"]);
    p.browser->reply(cmd2, Json::object());
    EXPECT_TRUE(done2.get().ok());
}

TEST(HostProtocol, CommandsWithParametersSerialisedAheadAreFramedLikeAnyOther) {
    Pair p;
    // A page script with quotes, a NUL-free control character and text beyond ASCII, as the
    // caller serialised it; a session name that needs escaping.
    const Json params = {{"source", "window.x = \"Đồng hồ\";\n\t// </script>"}};
    std::promise<cdp::Reply> replied;
    // send_serialized takes params already dumped to text plus a callback, and returns without
    // waiting for the reply; the quote in the session "S\"1" makes the frame valid JSON only if
    // the host escapes it.
    p.conn->send_serialized("Page.addScriptToEvaluateOnNewDocument", params.dump(), "S\"1",
                            [&](cdp::Reply r) { replied.set_value(std::move(r)); });
    auto done = std::async(std::launch::async, [&] { return p.conn->call("Runtime.enable", Json::object(), "S\"1"); });
    Json cmd = p.browser->next_command();
    EXPECT_EQ(cmd["method"], "Page.addScriptToEvaluateOnNewDocument");
    EXPECT_EQ(cmd["sessionId"], "S\"1");
    // Parsing the frame back gives params equal to the original object, so the pre-serialised text
    // went in as a JSON value and not as a quoted string.
    EXPECT_EQ(cmd["params"], params);
    // Commands reach the browser in the order they were issued.
    Json cmd2 = p.browser->next_command();
    EXPECT_EQ(cmd2["method"], "Runtime.enable");
    EXPECT_NE(cmd2["id"], cmd["id"]);
    // Answered out of order: each reply reaches its own caller.
    p.browser->reply(cmd2, Json::object());
    p.browser->send({{"id", cmd["id"]}, {"error", {{"code", -32000}, {"message", "no such session"}}}});
    EXPECT_TRUE(done.get().ok());
    auto r = replied.get_future().get();
    ASSERT_FALSE(r.ok());
    // Only a substring is checked; the method-name prefix on error texts is tested separately
    // below.
    EXPECT_NE(r.error().find("no such session"), std::string::npos);
}

TEST(HostProtocol, MessagesSplitOrJoinedInAnyWayArriveWhole) {
    Pair p;
    // A 1 MiB (1048576-byte) text in the middle event makes one message span many of the write
    // pieces below.
    const std::string big(1 << 20, 'x');
    std::string stream;
    std::vector<Json> sent;
    for (int i = 0; i < 5; ++i) {
        // Non-ASCII characters and U+2028 check that the reassembled bytes parse back to exactly
        // the same params.
        Json ev = {{"method", "Test.event"}, {"params", {{"n", i}, {"text", i == 2 ? big : "ü€\u2028"}}}, {"sessionId", "S"}};
        sent.push_back(ev);
        stream += ev.dump() + std::string(1, '\0');
    }
    // Odd-sized pieces: separators land at the start, middle and end of writes.
    size_t pos = 0, piece = 1;
    while (pos < stream.size()) {
        // The final piece is clipped to whatever remains of the stream.
        const size_t n = std::min(piece, stream.size() - pos);
        p.browser->write_raw(stream.substr(pos, n));
        pos += n;
        piece = piece * 3 + 7;
    }
    // Five events are expected in the order they were written, whatever the write boundaries were.
    p.wait_events(5);
    ASSERT_EQ(p.events.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.events[size_t(i)].method, "Test.event");
        EXPECT_EQ(p.events[size_t(i)].session, "S");
        EXPECT_EQ(p.events[size_t(i)].params, sent[size_t(i)]["params"]);
    }
}

TEST(HostProtocol, RepliesOutOfOrderWithEventsBetweenReachTheirOwnCallers) {
    Pair p;
    std::vector<std::future<cdp::Reply>> calls;
    std::vector<Json> cmds;
    // Each call is issued and its command read before the next, so cmds[i] belongs to calls[i] and
    // all three are pending together.
    for (int i = 0; i < 3; ++i) {
        // i is captured by value because the loop variable changes before the async task may run.
        calls.push_back(std::async(std::launch::async, [&p, i] {
            return p.conn->call("Test.call", {{"n", i}});
        }));
        cmds.push_back(p.browser->next_command());
    }
    // Answer in reverse order, with events interleaved and a reply nobody asked for.
    p.browser->send({{"method", "Ev.a"}, {"params", Json::object()}});
    // Id 999999 matches no pending command; it reaches no caller and does not show up as an event
    // or as a pending entry.
    p.browser->send({{"id", 999999}, {"result", Json::object()}});
    for (int i = 2; i >= 0; --i) {
        p.browser->reply(cmds[size_t(i)], {{"echo", cmds[size_t(i)]["params"]["n"]}});
        p.browser->send({{"method", "Ev.b"}, {"params", {{"after", i}}}});
    }
    for (int i = 0; i < 3; ++i) {
        auto r = calls[size_t(i)].get();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ((*r)["echo"], i);
    }
    // Four events: Ev.a, then Ev.b after 2, 1 and 0, in the order sent, even though replies were
    // mixed in among them.
    p.wait_events(4);
    ASSERT_EQ(p.events.size(), 4u);
    EXPECT_EQ(p.events[0].method, "Ev.a");
    EXPECT_EQ(p.events[1].params["after"], 2);
    EXPECT_EQ(p.events[3].params["after"], 0);
    // All three replies were matched, so nothing is left waiting.
    EXPECT_EQ(p.conn->pending(), 0u);
}

TEST(HostProtocol, ErrorRepliesCarryTheMethodAndTheBrowsersText) {
    Pair p;
    auto done = std::async(std::launch::async, [&] { return p.conn->call("Browser.setWindowBounds"); });
    Json cmd = p.browser->next_command();
    p.browser->send({{"id", cmd["id"]}, {"error", {{"code", -32000}, {"message", "Browser window not found"}}}});
    auto r = done.get();
    ASSERT_FALSE(r.ok());
    // The error text is the method name, a colon and the browser's message; the numeric code does
    // not appear.
    EXPECT_EQ(r.error(), "Browser.setWindowBounds: Browser window not found");
}

TEST(HostProtocol, GarbageBetweenMessagesIsSkipped) {
    Pair p;
    // Three unusable frames: text that is not JSON, a JSON array, and an empty frame from the
    // doubled NUL; none reaches the event callback, and the connection stays open for the next
    // message.
    p.browser->write_raw(std::string("not json") + '\0' + "[1,2]" + '\0' + '\0');
    p.browser->send({{"method", "Ev.ok"}, {"params", Json::object()}});
    p.wait_events(1);
    EXPECT_EQ(p.events[0].method, "Ev.ok");
}

TEST(HostProtocol, ABrowserThatDiesFailsEveryPendingCallAndReportsOnce) {
    Pair p;
    std::vector<std::future<cdp::Reply>> calls;
    for (int i = 0; i < 3; ++i) {
        // With an hour-long timeout only the connection closing can end these calls; the empty
        // braces mean no session.
        calls.push_back(std::async(std::launch::async, [&p] { return p.conn->call("Test.never", Json::object(), {}, 1h); }));
        // Reading each command before issuing the next ensures all three are pending before the
        // browser goes away.
        p.browser->next_command();
    }
    p.browser->die();
    for (auto& c : calls) {
        auto r = c.get();  // no hang: the hour-long timeout never matters
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Test.never: the browser closed the connection");
    }
    p.wait_closed();
    // Three failed calls, but exactly one close report.
    EXPECT_EQ(p.closed_reasons, std::vector<std::string>{"the browser closed the connection"});
    EXPECT_TRUE(p.conn->closed());
    // Later commands fail at once, on the caller's thread.
    std::string error;
    // The callback has already run when send returns, with a different text from the one given to
    // calls that were pending when the connection closed.
    p.conn->send("Test.late", Json::object(), {}, [&](cdp::Reply r) { error = r.error(); });
    EXPECT_EQ(error, "Test.late: the browser connection is closed");
    EXPECT_FALSE(p.conn->call("Test.later").ok());
}

TEST(HostProtocol, ClosingOnPurposeIsNotReportedAsAFailure) {
    Pair p;
    auto done = std::async(std::launch::async, [&] { return p.conn->call("Test.pending", Json::object(), {}, 1h); });
    p.browser->next_command();
    // A deliberate close fails the pending call with the connection-closed text and reports an
    // empty reason rather than a failure.
    p.conn->close();
    EXPECT_EQ(done.get().error(), "Test.pending: the browser connection is closed");
    p.wait_closed();
    EXPECT_EQ(p.closed_reasons, std::vector<std::string>{""});
}

TEST(HostProtocol, ASilentBrowserTimesOutInsteadOfHanging) {
    Pair p;
    // The timeout shows in whole seconds, so 50 ms appears as 0 s in the error text.
    auto r = p.conn->call("Test.silent", Json::object(), {}, 50ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Test.silent: the browser did not answer within 0 s");
    EXPECT_EQ(p.conn->pending(), 1u);  // a late reply is still taken and dropped
}

TEST(HostProtocol, TextThatIsNotUtf8IsReplacedNotRefused) {
    // to_wire yields the NUL-terminated frame; the invalid UTF-8 byte 0xFF comes out as EF BF BD,
    // the UTF-8 form of U+FFFD, between a and b.
    const std::string wire = cdp::to_wire({{"method", "Runtime.evaluate"}, {"params", {{"expression", std::string("a\xff") + "b"}}}});
    EXPECT_EQ(wire.back(), '\0');
    EXPECT_NE(wire.find("a\xEF\xBF\xBD" "b"), std::string::npos);
}
