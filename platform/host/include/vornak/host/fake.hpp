#pragma once
// An in-memory window host for unit tests of product code (library vk_host_fake).
//
// It keeps windows with their full settings and states, records window operations and script
// evaluations in order, lets a test make any operation fail, and lets a test play a page that
// calls a command: the call takes the same road as in the real host (the context's access
// control, the host's stock commands, the command handler) and its answer can be read back.
// Tasks and blocking jobs run inline (default) or on threads; wait_for_idle() waits for them.
//
// Where the real host would end the process, the fake throws: FakeExit from App::exit() and
// from run() once the last window has closed, FakeFatal for a fatal stop.
//
//     auto fake = std::make_shared<FakeBackend>();
//     App app = Builder().backend(fake).invoke_handler(dispatch).build(ctx).value();
//     auto answer = fake->invoke("main", "http://vornak.localhost/index.html", "app_window_minimize");
//     EXPECT_TRUE(answer.ok);
//     EXPECT_EQ(fake->state("main"), WindowState::Minimized);
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/host/host.hpp"

namespace vornak::host {

// Thrown where the real host ends the process with this exit code.
struct FakeExit {
    int code = 0;
};
// Thrown where the real host makes a fatal stop (the message it would write to stderr).
struct FakeFatal {
    std::string message;
};

class CommandRouter;

class FakeBackend : public Backend {
public:
    enum class Tasks { Inline, Threads };
    explicit FakeBackend(Tasks mode = Tasks::Inline);
    ~FakeBackend() override;
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // ---------------------------------------------------------------- set-up and run
    // Runs the registered set-up step as run() does, returning its outcome instead of stopping.
    Status run_setup();

    // ---------------------------------------------------------------- windows
    // Every window built so far, in build order (closed ones included).
    std::vector<WindowSettings> built() const;
    // The settings of an open window.
    std::optional<WindowSettings> settings(std::string_view label) const;
    std::optional<WindowState> state(std::string_view label) const;
    // Puts a window into a state, as the user would with the system's frame.
    void set_state(std::string_view label, WindowState state);
    // The window that was last focused (set_focus, or built).
    std::optional<std::string> focused() const;
    // The user closes a window.
    void close_window(std::string_view label);
    // A navigation of the window's webview: what its navigation handler says (true when it has
    // none); none when there is no such window.
    std::optional<bool> navigate(std::string_view label, const url::Url& target);

    struct OpRecord {
        std::string label;
        WindowOp op;
        bool ok = true;
    };
    // Every window operation asked for, in order, failed ones included.
    std::vector<OpRecord> ops() const;
    std::vector<WindowOp> ops_of(std::string_view label) const;

    // ---------------------------------------------------------------- scripted failures
    // Until cleared (nullopt), the operation fails with the text. An empty label means every
    // window.
    void fail_op(WindowOp op, std::optional<std::string> error, std::string label = {});
    void fail_query(WindowQuery query, std::optional<std::string> error, std::string label = {});
    void fail_native_handle(std::optional<std::string> error, std::string label = {});
    void fail_eval(std::optional<std::string> error, std::string label = {});
    void fail_build(std::optional<std::string> error);
    void fail_icon(std::optional<std::string> error);
    void clear_failures();

    // ---------------------------------------------------------------- evaluations
    struct EvalRecord {
        std::string label;
        std::string script;
    };
    // Every successful eval, in the order of issue.
    std::vector<EvalRecord> evals() const;
    std::vector<std::string> evals_in(std::string_view label) const;

    // ---------------------------------------------------------------- page calls
    struct Answer {
        bool ok = false;
        Json value;  // the result, or the error text as a JSON string
        std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
    };
    class PendingCall {
    public:
        bool answered() const;
        std::optional<Answer> answer() const;
        // Waits for the answer (for calls answered from threads).
        Answer wait() const;

    private:
        friend class FakeBackend;
        void deliver(bool ok, Json value);
        mutable std::mutex m_;
        mutable std::condition_variable cv_;
        std::optional<Answer> answer_;
    };
    // A page in the window `label`, showing `page_url`, calls the command with an argument
    // object. Runs the call on the calling thread, as the event loop would.
    std::shared_ptr<PendingCall> call(std::string_view label, std::string_view page_url, std::string_view command,
                                      Json args = Json::object());
    // The same call carrying raw bytes instead of an argument object.
    std::shared_ptr<PendingCall> call_raw(std::string_view label, std::string_view page_url, std::string_view command);
    // call(), then wait_for_idle(); an unanswered call gives ok=false and the text "<no answer>".
    Answer invoke(std::string_view label, std::string_view page_url, std::string_view command,
                  Json args = Json::object());

    // ---------------------------------------------------------------- tasks
    // Waits until no task or blocking job is queued or running (also those they started).
    void wait_for_idle();
    size_t tasks_started() const;
    size_t blocking_jobs_started() const;
    // From now on blocking jobs are not run: their completion gets the text (nullopt: run again).
    void cancel_blocking_jobs(std::optional<std::string> text);

    // ---------------------------------------------------------------- exit
    std::optional<int> exit_code() const;
    // Whether the process was ended through exit_at_once().
    bool exited_at_once() const;

    // ---------------------------------------------------------------- Backend
    Status init(Context context, CommandHandler handler, SetupStep setup, std::shared_ptr<Backend> self) override;
    [[noreturn]] void run() override;
    [[noreturn]] void exit(int code) override;
    [[noreturn]] void exit_at_once(int code) override;
    const Context& context() const override { return context_; }
    Result<std::string> build_window(WindowSettings settings) override;
    std::vector<std::string> window_labels() const override;
    bool has_window(std::string_view label) const override;
    Status window_op(std::string_view label, WindowOp op) override;
    Result<bool> window_query(std::string_view label, WindowQuery query) override;
    Result<NativeHandle> native_handle(std::string_view label) override;
    Status eval(std::string_view label, std::string script) override;
    std::optional<WindowInfo> window_info(std::string_view label) const override;
    Status check_icon(const Icon& icon) override;
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> job, std::function<void(std::optional<std::string>)> cancelled) override;

private:
    struct Window;
    using Failures = std::map<std::pair<int, std::string>, std::string>;
    std::optional<std::string> failure(const Failures& table, int key, std::string_view label) const;
    void run_detached(std::function<void()> fn);
    void finished_one();

    const Tasks mode_;
    Context context_;
    CommandHandler handler_;
    SetupStep setup_;
    std::weak_ptr<Backend> self_;
    std::unique_ptr<CommandRouter> router_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Window>> windows_;  // in build order, closed ones kept
    std::vector<WindowSettings> built_;
    std::optional<std::string> browser_args_;
    std::optional<std::string> focused_;
    std::vector<OpRecord> ops_;
    std::vector<EvalRecord> evals_;
    Failures op_failures_, query_failures_, handle_failures_, eval_failures_;
    std::optional<std::string> build_failure_, icon_failure_;
    std::optional<std::string> blocking_cancelled_;
    size_t in_flight_ = 0;
    size_t tasks_started_ = 0, jobs_started_ = 0;
    std::optional<int> exit_code_;
    bool exited_at_once_ = false;
};

}  // namespace vornak::host
