#include "platform.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace flashmorph::platform {

namespace {

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the signal handler, so only ever changed with the interruptions
// blocked; the handler sees either no name or a complete one.
std::string held_name;
std::atomic<const char*> held_name_for_handler{nullptr};

extern "C" void remove_held_file_and_end(int signal_number)
{
    // Only async-signal-safe calls from here on.
    const char* name = held_name_for_handler.load();
    if (name != nullptr)
        unlink(name);
    // SA_RESETHAND has restored the default action, so the signal ends
    // the program as it would have without this handler.
    raise(signal_number);
}

void watch_interruptions()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    for (const int signal_number : interruptions) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        // An interruption ignored by whoever started the program (nohup,
        // a background job) stays ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = remove_held_file_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

// Keeps the interruptions waiting while the held file changes hands.
class InterruptionsBlocked {
public:
    InterruptionsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal_number : interruptions)
            sigaddset(&blocked, signal_number);
        sigprocmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~InterruptionsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptionsBlocked(const InterruptionsBlocked&) = delete;
    InterruptionsBlocked& operator=(const InterruptionsBlocked&) = delete;

private:
    sigset_t previous_;
};

void let_go()
{
    held_name_for_handler.store(nullptr);
    held_name.clear();
}

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

} // namespace

bool may_write(const std::filesystem::path& name)
{
    return access(name.c_str(), W_OK) == 0;
}

std::error_code hold_new_file(const std::filesystem::path& name)
{
    watch_interruptions();
    const InterruptionsBlocked blocked;
    // 0666 less the umask: the mode that creating any file gives.
    const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0)
        return last_error();
    held_name = name.native();
    held_name_for_handler.store(held_name.c_str());
    if (close(file) != 0) {
        const std::error_code error = last_error();
        unlink(held_name.c_str());
        let_go();
        return error;
    }
    return {};
}

std::error_code commit_held_file(const std::filesystem::path& destination)
{
    const InterruptionsBlocked blocked;
    if (std::rename(held_name.c_str(), destination.c_str()) != 0)
        return last_error();
    let_go();
    return {};
}

void discard_held_file()
{
    const InterruptionsBlocked blocked;
    if (held_name.empty())
        return;
    unlink(held_name.c_str());
    let_go();
}

bool stop_requested()
{
    return false;
}

void end_as_interrupted()
{
    // Not reached: the signal handler ends the program itself.
    std::abort();
}

} // namespace flashmorph::platform
