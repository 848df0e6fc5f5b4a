/*
 * Sends each page call down a fixed path: the access check, then the host's stock commands for
 * names that start with plugin:, then the application's handler. The router holds the backend only
 * weakly and locks it once per call. stock splits plugin:<name>|<cmd> and answers app and window
 * requests from the backend's context and window state. Other commands go into a CommandCall for
 * the handler. When a runner is given, window-plugin commands move to that runner, with the call
 * and responder carried in a shared holder.
 */
#include "router.hpp"

#include "texts.hpp"

namespace vornak::host {

namespace {

std::string refused(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_offered(std::string_view command) {
    return "the window host does not offer " + std::string(command);
}

}  // namespace

void CommandRouter::route(PageCall call, Responder responder, const Elsewhere& elsewhere) {
    auto backend = backend_.lock();
    if (!backend) return;  // shutting down: the responder's own text answers the page
    const Context& ctx = backend->context();

    const bool local = is_local_url(call.url);
    // Without access-control tables nothing is granted.
    std::optional<std::string> refusal = refused(call.command);
    // When tables exist, their answer replaces the default refusal, and an empty optional means
    // the call is granted; the URL's locality is passed along for the tables to judge.
    if (ctx.acl) refusal = ctx.acl->check(CallOrigin{call.command, call.label, call.label, local, call.url});
    if (refusal) {
        responder.reject(std::move(*refusal));
        return;
    }

    if (call.command.starts_with("plugin:")) {
        if (elsewhere && call.command.starts_with("plugin:window|")) {
            // The call and responder go into one shared pair because the task must be a copyable
            // std::function. The captured backend pointer keeps the backend alive until the task
            // runs.
            auto held = std::make_shared<std::pair<PageCall, Responder>>(std::move(call), std::move(responder));
            elsewhere([this, backend, held] { stock(*backend, held->first, held->second); });
            return;
        }
        // Non-window stock commands, and window commands when no runner is given, run right here
        // on the calling thread.
        stock(*backend, call, responder);
        return;
    }
    if (!handler_) {
        responder.reject(texts::command_not_found(call.command));
        return;
    }
    App app(backend);
    CommandCall cc{call.command, std::move(call.args), call.label, call.url, std::move(responder)};
    const bool taken = handler_(app, cc);
    // A handler that returns false without answering gets the "not found" text; one that returns
    // true is left to answer the call itself.
    if (!taken && !cc.responder.answered()) cc.responder.reject(texts::command_not_found(cc.command));
}

void CommandRouter::stock(Backend& backend, const PageCall& call, Responder& responder) {
    const std::string_view name = call.command;
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) {
        responder.reject(not_offered(name));
        return;
    }
    // 7 is the length of "plugin:", which route checked before calling; for example,
    // plugin:window|minimize gives plugin "window" and cmd "minimize".
    const std::string_view plugin = name.substr(7, bar - 7);
    const std::string_view cmd = name.substr(bar + 1);
    const Context& ctx = backend.context();

    if (plugin == "app") {
        if (cmd == "name") return responder.resolve(ctx.package_info.name);
        if (cmd == "version") return responder.resolve(ctx.package_info.version);
        if (cmd == "identifier") return responder.resolve(ctx.config.identifier);
        return responder.reject(not_offered(name));
    }
    if (plugin != "window") return responder.reject(not_offered(name));

    // Window commands act on the calling window unless the arguments name another one.
    CommandCall reader{call.command, call.args, call.label, call.url, Responder()};
    std::string label = call.label;
    if (call.args && call.args->is_object()) {
        auto given = reader.optional_string("label");
        // A label of the wrong type rejects the call, and a missing label keeps the caller's own.
        if (!given) return responder.reject(given.error());
        if (*given) label = **given;
    }
    auto info = backend.window_info(label);
    // Checked before any command, so every window command on a closed or unknown label gets the
    // same text.
    if (!info) return responder.reject(texts::window_gone(label));

    using Op = Backend::WindowOp;
    using Q = Backend::WindowQuery;
    auto op = [&](Op o) {
        if (auto st = backend.window_op(label, o); !st) return responder.reject(st.error());
        responder.resolve(nullptr);
    };
    auto query = [&](Q q) {
        auto r = backend.window_query(label, q);
        if (!r) return responder.reject(r.error());
        responder.resolve(*r);
    };
    // Reads the maximized state and sends the opposite operation; a failed query rejects the call
    // instead.
    auto toggle = [&] {
        auto maximized = backend.window_query(label, Q::Maximized);
        if (!maximized) return responder.reject(maximized.error());
        op(*maximized ? Op::Unmaximize : Op::Maximize);
    };

    if (cmd == "minimize") return op(Op::Minimize);
    if (cmd == "maximize") return op(Op::Maximize);
    if (cmd == "unmaximize") return op(Op::Unmaximize);
    if (cmd == "close") return op(Op::Close);
    if (cmd == "set_focus") return op(Op::SetFocus);
    if (cmd == "start_dragging") return op(Op::StartDragging);
    if (cmd == "toggle_maximize") return toggle();
    if (cmd == "internal_toggle_maximize") {
        // The drag region's double press: only windows that may be maximised react.
        if (!info->maximizable || !info->resizable) return responder.resolve(nullptr);
        return toggle();
    }
    if (cmd == "set_fullscreen") {
        // The value is looked up by hand, so the rejection text can say whether the key is missing
        // or has the wrong type.
        const Json* value = nullptr;
        if (call.args && call.args->is_object()) {
            auto it = call.args->find("value");
            if (it != call.args->end()) value = &*it;
        }
        if (!value) return responder.reject("invalid args `value` for command `" + call.command + "`: missing required key value");
        if (!value->is_boolean())
            return responder.reject("invalid args `value` for command `" + call.command + "`: invalid type, expected a boolean");
        return op(value->get<bool>() ? Op::EnterFullscreen : Op::LeaveFullscreen);
    }
    if (cmd == "is_fullscreen") return query(Q::Fullscreen);
    if (cmd == "is_maximized") return query(Q::Maximized);
    if (cmd == "is_minimized") return query(Q::Minimized);
    if (cmd == "show" || cmd == "is_visible") {
        // Host windows are visible from the moment they are built.
        return responder.resolve(cmd == "show" ? Json(nullptr) : Json(true));
    }
    if (cmd == "title") return responder.resolve(info->title);
    if (cmd == "is_decorated") return responder.resolve(info->decorations);
    if (cmd == "is_resizable") return responder.resolve(info->resizable);
    if (cmd == "is_maximizable") return responder.resolve(info->maximizable);
    if (cmd == "is_minimizable") return responder.resolve(info->minimizable);
    // Every window is reported closable, without asking the backend.
    if (cmd == "is_closable") return responder.resolve(true);
    // Any other name under plugin:window ends here.
    responder.reject(not_offered(name));
}

}  // namespace vornak::host
