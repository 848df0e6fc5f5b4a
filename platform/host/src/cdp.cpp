/*
 * Speaks the browser's debugging protocol over one socket, where each message is JSON text ended
 * by a NUL byte. Each command gets a new id, and its reply callback waits in pending_ under that
 * id. A reader thread started by start() splits the incoming stream at NULs. It hands each reply
 * to its callback and each other message with a method to the event sink. call() wraps this in a
 * blocking wait with a timeout. When the stream ends, the closed sink runs once, then every
 * pending callback fails, and from then on closed_ makes new commands fail at once.
 */
#include "cdp.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace vornak::host::cdp {

// The trailing NUL is the frame separator the reader splits on; the replace handler keeps invalid
// UTF-8 in strings from throwing during the dump.
std::string to_wire(const Json& message) {
    std::string s = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    s.push_back('\0');
    return s;
}

Connection::Connection(int fd, EventSink on_event, ClosedSink on_closed)
    : fd_(fd), on_event_(std::move(on_event)), on_closed_(std::move(on_closed)) {}

// close() shuts the socket so the reader's recv returns and the thread can be joined; if this
// destructor runs on the reader thread itself, from one of its callbacks, joining would wait on
// itself, so the thread is detached instead.
Connection::~Connection() {
    close();
    if (reader_thread_.joinable()) {
        if (reader_thread_.get_id() == std::this_thread::get_id()) reader_thread_.detach();
        else reader_thread_.join();
    }
    ::close(fd_);
}

void Connection::start() { reader_thread_ = std::thread([this] { reader(); }); }

bool Connection::write_all(const std::string& bytes) {
    std::lock_guard lock(write_m_);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a browser that went away must not raise SIGPIPE in the program.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void Connection::send(std::string_view method, Json params, std::string_view session, ReplyFn on_reply) {
    const uint64_t id = next_id_++;
    Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    transmit(id, method, to_wire(msg), std::move(on_reply));
}

// params is written into the message as given, so it must already be one complete JSON value; only
// method and session are escaped, through a JSON string dump.
void Connection::send_serialized(std::string_view method, std::string params, std::string_view session, ReplyFn on_reply) {
    const uint64_t id = next_id_++;
    auto text = [](std::string_view s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); };
    std::string wire = "{\"id\":" + std::to_string(id) + ",\"method\":" + text(method);
    if (!session.empty()) wire += ",\"sessionId\":" + text(session);
    wire += ",\"params\":";
    wire += params;
    wire += "}";
    wire.push_back('\0');
    transmit(id, method, std::move(wire), std::move(on_reply));
}

// The callback is registered before any byte is sent, so a reply that comes back at once always
// finds its entry in pending_.
void Connection::transmit(uint64_t id, std::string_view method, std::string bytes, ReplyFn on_reply) {
    bool queued = false;
    {
        std::lock_guard lock(pending_m_);
        if (!closed_) {
            pending_.emplace(id, std::make_pair(std::string(method), std::move(on_reply)));
            queued = true;
        }
    }
    if (!queued) {
        // Answered outside the lock: the callback may send again.
        on_reply(make_error(std::string(method) + ": the browser connection is closed"));
        return;
    }
    // A failed write ends the stream; the reader then fails every pending command, this one too.
    if (!write_all(bytes)) ::shutdown(fd_, SHUT_RDWR);
}

void Connection::post(std::string_view method, Json params, std::string_view session) {
    send(method, std::move(params), session, [](Reply) {});
}

Reply Connection::call(std::string_view method, Json params, std::string_view session,
                       std::chrono::milliseconds timeout) {
    // The slot is shared with the callback, so a reply that arrives after the wait has timed out
    // still writes into live memory.
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Reply> reply;
    };
    auto slot = std::make_shared<Slot>();
    send(method, std::move(params), session, [slot](Reply r) {
        std::lock_guard lock(slot->m);
        slot->reply.emplace(std::move(r));
        slot->cv.notify_all();
    });
    std::unique_lock lock(slot->m);
    if (!slot->cv.wait_for(lock, timeout, [&] { return slot->reply.has_value(); }))
        return make_error(std::string(method) + ": the browser did not answer within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s");
    return std::move(*slot->reply);
}

size_t Connection::pending() const {
    std::lock_guard lock(pending_m_);
    return pending_.size();
}

void Connection::close() {
    // Only the first call shuts the socket; the reader then sees the end of the stream with
    // closed_ already set and reports an empty reason.
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
}

// closed_ is set under the same lock as the swap: a concurrent transmit either got its entry in
// before and is failed here, or sees closed_ and fails on its own.
void Connection::fail_all(const std::string& reason) {
    std::map<uint64_t, std::pair<std::string, ReplyFn>> failed;
    {
        std::lock_guard lock(pending_m_);
        closed_ = true;
        failed.swap(pending_);
    }
    // Callbacks run outside the lock, so they may send again without deadlocking.
    for (auto& [id, entry] : failed) entry.second(make_error(entry.first + ": " + reason));
}

void Connection::reader() {
    std::string buf;
    size_t scanned = 0;  // bytes of buf already known to hold no separator
    std::string reason = "the browser closed the connection";
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = std::string("reading from the browser failed: ") + std::strerror(errno);
            break;
        }
        buf.append(chunk, size_t(n));
        size_t start = 0;
        for (;;) {
            // Searching from scanned skips bytes already searched: a 70000-byte message arriving
            // as 65536 and then 4464 bytes is searched only in its last 4464 bytes the second
            // time.
            const size_t end = buf.find('\0', std::max(start, scanned));
            if (end == std::string::npos) break;
            Json msg = Json::parse(buf.begin() + std::ptrdiff_t(start), buf.begin() + std::ptrdiff_t(end), nullptr, false);
            start = end + 1;
            if (msg.is_discarded() || !msg.is_object()) continue;  // not ours to understand
            auto id = msg.find("id");
            // Only a message with an unsigned numeric id counts as a reply; anything else is
            // treated as a possible event.
            if (id != msg.end() && id->is_number_unsigned()) {
                std::pair<std::string, ReplyFn> entry;
                {
                    std::lock_guard lock(pending_m_);
                    auto it = pending_.find(id->get<uint64_t>());
                    if (it == pending_.end()) continue;  // timed out, or not ours
                    entry = std::move(it->second);
                    pending_.erase(it);
                }
                if (auto err = msg.find("error"); err != msg.end()) {
                    // An error object gives its "message" field, or "error" without one; an error
                    // of any other form is quoted as its JSON text.
                    std::string text = err->is_object() ? err->value("message", std::string("error")) : err->dump();
                    entry.second(make_error(entry.first + ": " + text));
                } else {
                    auto result = msg.find("result");
                    // A reply without an object result is passed on as an empty object.
                    entry.second(result != msg.end() && result->is_object() ? std::move(*result) : Json::object());
                }
                continue;
            }
            auto method = msg.find("method");
            if (method == msg.end() || !method->is_string()) continue;
            Event ev;
            ev.method = method->get<std::string>();
            if (auto p = msg.find("params"); p != msg.end()) ev.params = std::move(*p);
            if (auto s = msg.find("sessionId"); s != msg.end() && s->is_string()) ev.session = s->get<std::string>();
            if (on_event_) on_event_(std::move(ev));
        }
        // What stays is the start of a message whose NUL has not arrived, and all of it has been
        // searched.
        buf.erase(0, start);
        scanned = buf.size();
    }
    // closed_ set before the stream ended means close() asked for the end, so the closed sink gets
    // an empty string instead of a reason.
    const bool expected = closed_.load();
    // The owner hears of the end before any waiting command fails, so it can tell a command
    // that failed because the browser went away from one that failed on its own.
    if (!close_reported_.exchange(true) && on_closed_) on_closed_(expected ? std::string() : reason);
    fail_all(expected ? "the browser connection is closed" : reason);
}

}  // namespace vornak::host::cdp
