#include "platform.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif

namespace flashmorph::platform {

namespace {

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
// 0666 less the umask: the mode that creating any file gives.
constexpr mode_t new_file_mode = 0666;

// The name of the file that an interruption removes: the held file's own,
// set and cleared only with the interruptions blocked, so that the handler
// sees either no name or a complete one.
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

// Called with the interruptions blocked: one that comes while a handler is
// put in place and taken back waits, and an ignored one is then dropped.
void watch_interruptions()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    struct sigaction action {};
    action.sa_handler = remove_held_file_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal_number : interruptions) {
        struct sigaction previous {};
        sigaction(signal_number, &action, &previous);
        // An interruption ignored by whoever started the program (nohup,
        // a background job) stays ignored.
        if (previous.sa_handler == SIG_IGN)
            sigaction(signal_number, &previous, nullptr);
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

// Runs a read, a write or a copy, again where a signal interrupted it.
template <typename Call>
Transfer::Result retried(Call call)
{
    for (;;) {
        const ssize_t bytes = call();
        if (bytes >= 0)
            return {static_cast<std::size_t>(bytes), {}};
        if (errno != EINTR)
            return {0, last_error()};
    }
}

FileStatus status_from(const struct stat& found)
{
    FileStatus status;
    status.type = S_ISREG(found.st_mode)   ? FileStatus::Type::regular
                  : S_ISLNK(found.st_mode) ? FileStatus::Type::link
                                           : FileStatus::Type::other;
    status.kept = found.st_mode & 07777;
    status.identity = {static_cast<std::uint64_t>(found.st_dev),
                       static_cast<std::uint64_t>(found.st_ino)};
    return status;
}

} // namespace

FileStatus link_status(const std::filesystem::path& name)
{
    struct stat found {};
    return lstat(name.c_str(), &found) == 0 ? status_from(found) : FileStatus();
}

FileStatus status(const std::filesystem::path& name)
{
    struct stat found {};
    return stat(name.c_str(), &found) == 0 ? status_from(found) : FileStatus();
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& name)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = readlink(name.c_str(), target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(target);
        }
        target.resize(target.size() * 2); // it may have been cut short
    }
}

bool may_write(const std::filesystem::path& name)
{
    return access(name.c_str(), W_OK) == 0;
}

InputFile::~InputFile()
{
    if (open_)
        ::close(native_);
}

std::error_code InputFile::open(const std::filesystem::path& name)
{
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return last_error();
    native_ = descriptor;
    open_ = true;
    struct stat found {};
    if (fstat(descriptor, &found) != 0)
        return last_error();
    folder_ = S_ISDIR(found.st_mode);
    regular_ = S_ISREG(found.st_mode);
    identity_ = status_from(found).identity;
    return {};
}

Transfer::Result InputFile::read(char* data, std::size_t size)
{
    return retried([&] { return ::read(native_, data, size); });
}

OutputFile::~OutputFile()
{
    close();
}

Transfer::Result OutputFile::write(const char* data, std::size_t size)
{
    return retried([&] { return ::write(native_, data, size); });
}

std::error_code OutputFile::keep(std::uint32_t kept)
{
    return fchmod(native_, static_cast<mode_t>(kept)) == 0 ? std::error_code() : last_error();
}

std::error_code OutputFile::close()
{
    if (!open_)
        return {};
    open_ = false;
    // The descriptor is gone whatever close() says, so it is never retried.
    return ::close(native_) == 0 ? std::error_code() : last_error();
}

Transfer::Result FileTransfer::copy(std::size_t size)
{
#ifdef __linux__
    // Only a regular file's end is certain here: a file of /proc or /sys
    // says it holds nothing and has bytes all the same.
    if (input_.is_regular()) {
        return retried([&] {
            return copy_file_range(input_.native(), nullptr, output_.native(), nullptr, size, 0);
        });
    }
#else
    (void)size;
#endif
    return {0, std::make_error_code(std::errc::operation_not_supported)};
}

bool write_standard_output(std::string_view text)
{
    while (!text.empty()) {
        const Transfer::Result written =
            retried([&] { return ::write(STDOUT_FILENO, text.data(), text.size()); });
        if (written.error || written.bytes == 0)
            return false;
        text.remove_prefix(written.bytes);
    }
    return true;
}

std::uint32_t random_draw()
{
    std::uint32_t draw = 0;
#ifdef __linux__
    if (getrandom(&draw, sizeof draw, 0) == static_cast<ssize_t>(sizeof draw))
        return draw;
#endif
    const int source = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source >= 0) {
        if (::read(source, &draw, sizeof draw) != static_cast<ssize_t>(sizeof draw))
            draw = 0;
        ::close(source);
    }
    // Nothing at all: the process's own number still differs between two
    // runs at once, and the exclusive create settles any clash.
    return draw != 0 ? draw : static_cast<std::uint32_t>(getpid()) * 2654435761u;
}

std::error_code OutputFile::open(const std::filesystem::path& name, Purpose purpose,
                                 std::uint32_t)
{
    const bool hold = purpose != Purpose::through;
    name_ = name;
    const InterruptionsBlocked blocked;
    if (hold)
        watch_interruptions();
    const int flags = purpose == Purpose::temporary ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    const int descriptor = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | flags, new_file_mode);
    if (descriptor < 0)
        return last_error();
    native_ = descriptor;
    open_ = true;
    if (hold)
        held_name.store(name_.c_str());
    return {};
}

std::error_code OutputFile::rename_over(const std::filesystem::path& destination)
{
    const InterruptionsBlocked blocked;
    if (std::rename(name_.c_str(), destination.c_str()) != 0)
        return last_error();
    held_name.store(nullptr);
    return {};
}

void OutputFile::let_go()
{
    const InterruptionsBlocked blocked;
    held_name.store(nullptr);
}

void OutputFile::remove()
{
    const InterruptionsBlocked blocked;
    close();
    unlink(name_.c_str());
    held_name.store(nullptr);
}

} // namespace flashmorph::platform
