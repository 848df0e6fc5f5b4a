// A program that takes the clipboard through the X11 desktop and then ends the ordinary way
// (returning from main) when told to on stdin, while its desktop's event pump may be answering
// other programs. Its first exit handler, which runs after every one registered later (the
// desktop's among them) and before the libraries' destructors, checks that it is the last
// thread: exit status 4 if not.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "vornak/win/desktop.hpp"

namespace {

int threads() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

}  // namespace

int main() {
    std::atexit([] {
        // A joined thread leaves the task list a moment after the join returns; a thread still
        // running never does. The bound only keeps a failing run from hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (threads() != 1) {
            if (std::chrono::steady_clock::now() > give_up) ::_exit(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto& d = vornak::win::desktop();
    if (!d.open_clipboard(0) || !d.empty_clipboard() || !d.close_clipboard()) return 2;
    std::puts("owner");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 3;
    return 0;
}
