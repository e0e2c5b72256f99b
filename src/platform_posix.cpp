#include "platform.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace flashmorph::platform {

namespace {

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
// 0666 less the umask: the mode that creating any file gives.
constexpr mode_t new_file_mode = 0666;

// The name of the temporary that an interruption removes: the held file's
// own, set and cleared only with the interruptions blocked, so that the
// handler sees either no name or a complete one.
std::atomic<const char*> held_name{nullptr};

extern "C" void remove_held_file_and_end(int signal_number)
{
    // Only async-signal-safe calls from here on.
    const char* name = held_name.load();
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

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

} // namespace

bool may_write(const std::filesystem::path& name)
{
    return access(name.c_str(), W_OK) == 0;
}

OutputFile::~OutputFile()
{
    close();
}

std::error_code OutputFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(native_, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::error_code OutputFile::close()
{
    if (!open_)
        return {};
    open_ = false;
    // The descriptor is gone whatever close() says, so it is never retried.
    return ::close(native_) == 0 ? std::error_code() : last_error();
}

std::error_code create_temporary(const std::filesystem::path& name, OutputFile& file)
{
    watch_interruptions();
    file.name_ = name;
    const InterruptionsBlocked blocked;
    const int descriptor = open(file.name_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
    if (descriptor < 0)
        return last_error();
    file.native_ = descriptor;
    file.open_ = true;
    held_name.store(file.name_.c_str());
    return {};
}

std::error_code open_in_place(const std::filesystem::path& name, OutputFile& file)
{
    file.name_ = name;
    const int descriptor = open(file.name_.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_file_mode);
    if (descriptor < 0)
        return last_error();
    file.native_ = descriptor;
    file.open_ = true;
    return {};
}

std::error_code commit_temporary(OutputFile& file, const std::filesystem::path& destination)
{
    const InterruptionsBlocked blocked;
    if (std::rename(file.name_.c_str(), destination.c_str()) != 0)
        return last_error();
    held_name.store(nullptr);
    return {};
}

void discard_temporary(OutputFile& file)
{
    const InterruptionsBlocked blocked;
    file.close();
    unlink(file.name_.c_str());
    held_name.store(nullptr);
}

} // namespace flashmorph::platform
