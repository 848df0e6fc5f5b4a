#pragma once
// The road of one page-to-native call, the same for every backend: the access-control check,
// the host's stock commands, then the application's command handler.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vornak/host/host.hpp"

namespace vornak::host {

// A call as the page made it (after the host recognised it as its own IPC message).
struct PageCall {
    std::string label;  // the calling window; its one webview has the same label
    std::string url;    // the calling page's address
    std::string command;
    std::optional<Json> args;  // none when the page sent raw bytes
};

class CommandRouter {
public:
    CommandRouter(std::weak_ptr<Backend> backend, CommandHandler handler)
        : backend_(std::move(backend)), handler_(std::move(handler)) {}

    // Runs a task elsewhere, in order of issue.
    using Elsewhere = std::function<void(std::function<void()>)>;

    // Every call is answered exactly once through the responder (refusal, stock answer, the
    // handler's answer, "not found", or the host's text when the handler drops it). The access
    // check runs on the calling thread; the stock window commands, which may wait for the
    // browser, run through `elsewhere` when one is given, so the calling thread (the event
    // loop) is never held by them.
    void route(PageCall call, Responder responder, const Elsewhere& elsewhere = {});

private:
    void stock(Backend& backend, const PageCall& call, Responder& responder);
    std::weak_ptr<Backend> backend_;
    CommandHandler handler_;
};

}  // namespace vornak::host
