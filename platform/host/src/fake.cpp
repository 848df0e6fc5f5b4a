/*
 * An in-memory Backend that stands in for the real host: it keeps windows in a list and records
 * every build, window operation and script it receives. It also answers queries from a per-window
 * WindowStateTracker and fails on demand from injected error tables. A single mutex m_ guards all
 * of this state. A single condition variable cv_ wakes both run(), which waits for the last open
 * window to close, and wait_for_idle(), which waits for tracked tasks to finish. Tasks run on the
 * caller's thread or on detached threads, depending on the Tasks mode. Page calls go through a
 * CommandRouter built in init(), so init() must come before call() or invoke() can reach a
 * handler.
 */
#include "vornak/host/fake.hpp"

#include <thread>

#include "router.hpp"
#include "texts.hpp"
#include "window_state.hpp"

namespace vornak::host {

// A closed window is only marked closed, never removed, so windows_.size() keeps growing and
// handles derived from it stay distinct.
struct FakeBackend::Window {
    WindowSettings settings;
    WindowStateTracker tracker;
    NativeHandle handle = 0;
    bool open = true;
};

FakeBackend::FakeBackend(Tasks mode) : mode_(mode) {}

// Detached task threads capture this, so destruction waits for them to finish first.
FakeBackend::~FakeBackend() { wait_for_idle(); }

// ------------------------------------------------------------------ Backend

Status FakeBackend::init(Context context, CommandHandler handler, SetupStep setup, std::shared_ptr<Backend> self) {
    context_ = std::move(context);
    // Copied rather than moved, because the handler is moved into the router below.
    handler_ = handler;
    setup_ = std::move(setup);
    self_ = self;
    router_ = std::make_unique<CommandRouter>(self, std::move(handler));
    return {};
}

// self_ is weak; it is locked here to build the App handle the setup step receives, and an expired
// backend yields kNoBackend.
Status FakeBackend::run_setup() {
    if (!setup_) return {};
    auto self = self_.lock();
    if (!self) return make_error(std::string(texts::kNoBackend));
    App app(self);
    return setup_(app);
}

// A setup error surfaces as FakeFatal. Otherwise run() blocks until no window is open, which is at
// once when none was built. It then reports a normal exit by throwing FakeExit{0}. Window closes
// and task completions both notify cv_, and the predicate is re-checked each time.
void FakeBackend::run() {
    if (auto st = run_setup(); !st) throw FakeFatal{"Failed to setup app: " + st.error()};
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] {
        for (auto& w : windows_)
            if (w->open) return false;
        return true;
    });
    exit_code_ = 0;
    throw FakeExit{0};
}

// The code is stored under the lock, and the lock is released before the throw. A task that calls
// this ends in run_detached's catch.
void FakeBackend::exit(int code) {
    {
        std::lock_guard lock(m_);
        exit_code_ = code;
    }
    throw FakeExit{code};
}

void FakeBackend::exit_at_once(int code) {
    {
        std::lock_guard lock(m_);
        exit_code_ = code;
        exited_at_once_ = true;
    }
    throw FakeExit{code};
}

// Checks run in a fixed order: the injected build failure, then a label clash with an open window,
// then browser arguments. A closed window's label may be reused. The first successful build fixes
// browser_args_ for all later builds, even after that window closes. Example: a first window with
// no extra args makes a later one with "--x" fail.
Result<std::string> FakeBackend::build_window(WindowSettings settings) {
    std::lock_guard lock(m_);
    if (build_failure_) return make_error(*build_failure_);
    for (auto& w : windows_)
        if (w->open && w->settings.label == settings.label) return make_error(texts::duplicate_label(settings.label));
    // One browser serves every window, as in the real host.
    if (browser_args_ && *browser_args_ != settings.additional_browser_args)
        return make_error(texts::browser_args_mismatch(*browser_args_, settings.additional_browser_args));
    browser_args_ = settings.additional_browser_args;

    auto w = std::make_unique<Window>();
    w->settings = settings;
    // The first window gets 0x10000, the second 0x10001, and so on.
    w->handle = 0x10000 + windows_.size();
    if (settings.maximized) w->tracker.set(WindowState::Maximized);
    // built_ keeps every successful build, including windows closed since.
    built_.push_back(settings);
    // The newest window takes focus.
    focused_ = settings.label;
    windows_.push_back(std::move(w));
    return settings.label;
}

std::vector<std::string> FakeBackend::window_labels() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (auto& w : windows_)
        if (w->open) out.push_back(w->settings.label);
    return out;
}

bool FakeBackend::has_window(std::string_view label) const {
    std::lock_guard lock(m_);
    for (auto& w : windows_)
        if (w->open && w->settings.label == label) return true;
    return false;
}

// A label-specific entry wins. Failing that, the entry stored under an empty label applies to
// every window for that key.
std::optional<std::string> FakeBackend::failure(const Failures& table, int key, std::string_view label) const {
    if (auto it = table.find({key, std::string(label)}); it != table.end()) return it->second;
    if (auto it = table.find({key, std::string()}); it != table.end()) return it->second;
    return std::nullopt;
}

// Each call is recorded in ops_, failed ones with false. A missing window is reported before any
// injected failure, and the tracker only changes on success.
Status FakeBackend::window_op(std::string_view label, WindowOp op) {
    std::unique_lock lock(m_);
    Window* win = nullptr;
    for (auto& w : windows_)
        if (w->open && w->settings.label == label) win = w.get();
    if (!win) {
        ops_.push_back({std::string(label), op, false});
        return make_error(texts::window_gone(label));
    }
    if (auto f = failure(op_failures_, int(op), label)) {
        ops_.push_back({std::string(label), op, false});
        return make_error(*f);
    }
    ops_.push_back({std::string(label), op, true});
    win->tracker.apply(op);
    if (op == WindowOp::SetFocus) focused_ = std::string(label);
    // Closing clears focus if this window held it and wakes run(), which may now find no open
    // window.
    if (op == WindowOp::Close) {
        win->open = false;
        if (focused_ == label) focused_.reset();
        cv_.notify_all();
    }
    return {};
}

// A missing window takes precedence over an injected query failure; otherwise the tracker answers.
Result<bool> FakeBackend::window_query(std::string_view label, WindowQuery query) {
    std::lock_guard lock(m_);
    for (auto& w : windows_) {
        if (!w->open || w->settings.label != label) continue;
        if (auto f = failure(query_failures_, int(query), label)) return make_error(*f);
        return w->tracker.query(query);
    }
    return make_error(texts::window_gone(label));
}

// Handle failures have only one kind, so they use key 0.
Result<NativeHandle> FakeBackend::native_handle(std::string_view label) {
    std::lock_guard lock(m_);
    for (auto& w : windows_) {
        if (!w->open || w->settings.label != label) continue;
        if (auto f = failure(handle_failures_, 0, label)) return make_error(*f);
        return w->handle;
    }
    return make_error(texts::window_gone(label));
}

// Only scripts that pass the failure check are recorded in evals_.
Status FakeBackend::eval(std::string_view label, std::string script) {
    std::lock_guard lock(m_);
    for (auto& w : windows_) {
        if (!w->open || w->settings.label != label) continue;
        if (auto f = failure(eval_failures_, 0, label)) return make_error(*f);
        evals_.push_back({std::string(label), std::move(script)});
        return {};
    }
    return make_error(texts::window_gone(label));
}

// A snapshot of the settings taken at build time, or none for a closed or unknown label.
std::optional<Backend::WindowInfo> FakeBackend::window_info(std::string_view label) const {
    std::lock_guard lock(m_);
    for (auto& w : windows_) {
        if (!w->open || w->settings.label != label) continue;
        const auto& s = w->settings;
        return WindowInfo{s.title, s.decorations, s.resizable, s.minimizable, s.maximizable};
    }
    return std::nullopt;
}

// An injected icon failure takes precedence over the base size check. The lock is released before
// that check.
Status FakeBackend::check_icon(const Icon& icon) {
    {
        std::lock_guard lock(m_);
        if (icon_failure_) return make_error(*icon_failure_);
    }
    return Backend::check_icon(icon);
}

// ------------------------------------------------------------------ tasks

void FakeBackend::finished_one() {
    std::lock_guard lock(m_);
    --in_flight_;
    cv_.notify_all();
}

// in_flight_ rises before the body starts, so wait_for_idle() cannot miss a task that has not
// begun. In Inline mode the task finishes, and the count drops back, before this returns.
void FakeBackend::run_detached(std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        ++in_flight_;
    }
    // A FakeExit from the task is swallowed here so the task still counts as finished.
    auto body = [this, fn = std::move(fn)] {
        try {
            fn();
        } catch (const FakeExit&) {
            // exit() from a task: the code is recorded; the task ends here.
        }
        finished_one();
    };
    if (mode_ == Tasks::Inline) {
        body();
    } else {
        std::thread(std::move(body)).detach();
    }
}

void FakeBackend::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_);
        ++tasks_started_;
    }
    run_detached(std::move(task));
}

// blocking_cancelled_ is sampled once under the lock. When set, the job never runs: the cancel
// callback gets the text instead, as a tracked task, and jobs_started_ does not count it.
void FakeBackend::spawn_blocking(std::function<void()> job, std::function<void(std::optional<std::string>)> cancelled) {
    std::optional<std::string> cancel;
    {
        std::lock_guard lock(m_);
        cancel = blocking_cancelled_;
        if (!cancel) ++jobs_started_;
    }
    if (cancel) {
        run_detached([cancelled = std::move(cancelled), text = *cancel] { cancelled(text); });
        return;
    }
    run_detached(std::move(job));
}

void FakeBackend::wait_for_idle() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return in_flight_ == 0; });
}

size_t FakeBackend::tasks_started() const {
    std::lock_guard lock(m_);
    return tasks_started_;
}

size_t FakeBackend::blocking_jobs_started() const {
    std::lock_guard lock(m_);
    return jobs_started_;
}

// Passing none lets later blocking jobs run again; jobs already queued are unaffected.
void FakeBackend::cancel_blocking_jobs(std::optional<std::string> text) {
    std::lock_guard lock(m_);
    blocking_cancelled_ = std::move(text);
}

// ------------------------------------------------------------------ inspection and scripting

std::vector<WindowSettings> FakeBackend::built() const {
    std::lock_guard lock(m_);
    return built_;
}

std::optional<WindowSettings> FakeBackend::settings(std::string_view label) const {
    std::lock_guard lock(m_);
    for (auto& w : windows_)
        if (w->open && w->settings.label == label) return w->settings;
    return std::nullopt;
}

// Only open windows report a state, so a closed label yields none.
std::optional<WindowState> FakeBackend::state(std::string_view label) const {
    std::lock_guard lock(m_);
    for (auto& w : windows_)
        if (w->open && w->settings.label == label) return w->tracker.state();
    return std::nullopt;
}

void FakeBackend::set_state(std::string_view label, WindowState s) {
    std::lock_guard lock(m_);
    for (auto& w : windows_)
        if (w->open && w->settings.label == label) w->tracker.set(s);
}

std::optional<std::string> FakeBackend::focused() const {
    std::lock_guard lock(m_);
    return focused_;
}

// A scripted close that bypasses the failure tables and is not recorded in ops_. It still clears
// focus and wakes run().
void FakeBackend::close_window(std::string_view label) {
    std::lock_guard lock(m_);
    for (auto& w : windows_)
        if (w->open && w->settings.label == label) w->open = false;
    if (focused_ == label) focused_.reset();
    cv_.notify_all();
}

// The handler is copied under the lock and invoked after it is released, so it runs without m_
// held. Returns none for no open window and true when no handler was set.
std::optional<bool> FakeBackend::navigate(std::string_view label, const url::Url& target) {
    NavigationHandler handler;
    {
        std::lock_guard lock(m_);
        bool found = false;
        for (auto& w : windows_)
            if (w->open && w->settings.label == label) {
                handler = w->settings.on_navigation;
                found = true;
            }
        if (!found) return std::nullopt;
    }
    return handler ? handler(target) : true;
}

std::vector<FakeBackend::OpRecord> FakeBackend::ops() const {
    std::lock_guard lock(m_);
    return ops_;
}

// Includes failed operations, in the order they were attempted.
std::vector<Backend::WindowOp> FakeBackend::ops_of(std::string_view label) const {
    std::lock_guard lock(m_);
    std::vector<WindowOp> out;
    for (auto& r : ops_)
        if (r.label == label) out.push_back(r.op);
    return out;
}

namespace {
// A value sets the entry and none removes it; an empty label stores the entry every window falls
// back to.
void set_failure(std::map<std::pair<int, std::string>, std::string>& table, int key, std::string label,
                 std::optional<std::string> error) {
    if (error) table[{key, std::move(label)}] = std::move(*error);
    else table.erase({key, std::move(label)});
}
}  // namespace

void FakeBackend::fail_op(WindowOp op, std::optional<std::string> error, std::string label) {
    std::lock_guard lock(m_);
    set_failure(op_failures_, int(op), std::move(label), std::move(error));
}

void FakeBackend::fail_query(WindowQuery query, std::optional<std::string> error, std::string label) {
    std::lock_guard lock(m_);
    set_failure(query_failures_, int(query), std::move(label), std::move(error));
}

void FakeBackend::fail_native_handle(std::optional<std::string> error, std::string label) {
    std::lock_guard lock(m_);
    set_failure(handle_failures_, 0, std::move(label), std::move(error));
}

void FakeBackend::fail_eval(std::optional<std::string> error, std::string label) {
    std::lock_guard lock(m_);
    set_failure(eval_failures_, 0, std::move(label), std::move(error));
}

void FakeBackend::fail_build(std::optional<std::string> error) {
    std::lock_guard lock(m_);
    build_failure_ = std::move(error);
}

void FakeBackend::fail_icon(std::optional<std::string> error) {
    std::lock_guard lock(m_);
    icon_failure_ = std::move(error);
}

// Leaves blocking-job cancellation as it is.
void FakeBackend::clear_failures() {
    std::lock_guard lock(m_);
    op_failures_.clear();
    query_failures_.clear();
    handle_failures_.clear();
    eval_failures_.clear();
    build_failure_.reset();
    icon_failure_.reset();
}

std::vector<FakeBackend::EvalRecord> FakeBackend::evals() const {
    std::lock_guard lock(m_);
    return evals_;
}

std::vector<std::string> FakeBackend::evals_in(std::string_view label) const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (auto& e : evals_)
        if (e.label == label) out.push_back(e.script);
    return out;
}

bool FakeBackend::exited_at_once() const {
    std::lock_guard lock(m_);
    return exited_at_once_;
}

std::optional<int> FakeBackend::exit_code() const {
    std::lock_guard lock(m_);
    return exit_code_;
}

// ------------------------------------------------------------------ page calls

bool FakeBackend::PendingCall::answered() const {
    std::lock_guard lock(m_);
    return answer_.has_value();
}

std::optional<FakeBackend::Answer> FakeBackend::PendingCall::answer() const {
    std::lock_guard lock(m_);
    return answer_;
}

FakeBackend::Answer FakeBackend::PendingCall::wait() const {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
}

// Only the first answer is kept; a later one, such as a drop after a resolve, is ignored.
void FakeBackend::PendingCall::deliver(bool ok, Json value) {
    std::lock_guard lock(m_);
    if (answer_) return;
    answer_ = Answer{ok, std::move(value)};
    cv_.notify_all();
}

// The Responder owns the only path to deliver(), so whatever becomes of it answers the pending
// call, including being dropped unanswered.
std::shared_ptr<FakeBackend::PendingCall> FakeBackend::call(std::string_view label, std::string_view page_url,
                                                             std::string_view command, Json args) {
    auto pending = std::make_shared<PendingCall>();
    Responder responder([pending](bool ok, Json value) { pending->deliver(ok, std::move(value)); });
    if (!router_) return pending;  // not built: the responder's drop answers
    router_->route(PageCall{std::string(label), std::string(page_url), std::string(command), std::move(args)},
                   std::move(responder));
    return pending;
}

// Routes the call with no argument object, so the argument reader rejects any lookup on it.
std::shared_ptr<FakeBackend::PendingCall> FakeBackend::call_raw(std::string_view label, std::string_view page_url,
                                                                 std::string_view command) {
    auto pending = std::make_shared<PendingCall>();
    Responder responder([pending](bool ok, Json value) { pending->deliver(ok, std::move(value)); });
    if (!router_) return pending;
    router_->route(PageCall{std::string(label), std::string(page_url), std::string(command), std::nullopt},
                   std::move(responder));
    return pending;
}

// Waits for every tracked task, so an answer given by a task the handler spawned is seen. A call
// still unanswered after that yields a failed Answer holding "<no answer>".
FakeBackend::Answer FakeBackend::invoke(std::string_view label, std::string_view page_url, std::string_view command,
                                        Json args) {
    auto pending = call(label, page_url, command, std::move(args));
    wait_for_idle();
    if (auto a = pending->answer()) return *a;
    return Answer{false, Json("<no answer>")};
}

}  // namespace vornak::host
