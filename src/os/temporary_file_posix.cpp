#include "os/temporary_file.hpp"

#include "os/posix_calls.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#endif

namespace flashmorph::os {

using posix::last_error;
using posix::retried;

namespace {

constexpr mode_t new_file_mode = 0666;
constexpr mode_t owner_only_mode = 0600;
#ifdef O_PATH
// The folder is opened to name files in, not to read: search permission
// is all it takes.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Every signal whose default action ends the program and that a program
// may wait for, but SIGPIPE and SIGXFSZ, which the program turns into
// errors (process.hpp). (SIGIO, SIGPWR and SIGSTKFLT end a program on
// Linux; other systems ignore some of them.)
constexpr int standard_fatal_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef __linux__
    SIGIO, SIGPWR, SIGSTKFLT,
#endif
};

template <typename Each>
void for_each_fatal_signal(Each each)
{
    for (const int signal_number : standard_fatal_signals)
        each(signal_number);
#ifdef SIGRTMIN
    // The real-time signals end a program too; their numbers are known
    // only at run time.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        each(signal_number);
#endif
}

// All of them as one set, made once.
const sigset_t& fatal_signals()
{
    static const sigset_t signals = [] {
        sigset_t all;
        sigemptyset(&all);
        for_each_fatal_signal([&all](int signal_number) { sigaddset(&all, signal_number); });
        return all;
    }();
    return signals;
}

enum class State { none, held_signals_waiting, held_and_watched };

// The held file, by its folder (a descriptor of the program's own, or
// AT_FDCWD) and its name.
struct Held {
    bool named = false;
    int folder = AT_FDCWD;
    char name[NAME_MAX + 1] = {};
};

// What the program and its watcher share, in a page that both map: the
// held file, and whether either is at work on it. The program marks itself
// busy while it changes the held file (or rewrites a file in place); the
// watcher marks itself ending before it removes the file. Each marks
// itself, then looks at the other, so that never both go ahead.
struct Shared {
    std::atomic<int> busy{0};
    std::atomic<int> ending{0};
    Held held;
    pid_t watcher = 0;
    // The signals it watches for, by number: bit N - 1 for signal N.
    std::uint64_t watched = 0;
};

Held own_held;
Held* held = &own_held;
Shared* shared = nullptr;

// The program's own: the state, and its signal mask from before it
// blocked the fatal signals.
State state = State::none;
bool blocked = false;
sigset_t mask_outside;

bool ignored(int signal_number)
{
    struct sigaction now {};
    return sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

[[noreturn]] void end_as(int signal_number)
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t just_it;
    sigemptyset(&just_it);
    sigaddset(&just_it, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_it, nullptr);
    raise(signal_number);
    std::abort();
}

// The first fatal signal that waits for the program and that it does not
// ignore, or 0: nearly always none at all. (sigpending() fills only the
// bits the kernel has.)
int pending_fatal_signal()
{
    sigset_t pending;
    sigset_t none;
    sigemptyset(&pending);
    sigemptyset(&none);
    if (sigpending(&pending) != 0 || std::memcmp(&pending, &none, sizeof pending) == 0)
        return 0;
    int first = 0;
    for_each_fatal_signal([&](int signal_number) {
        if (first == 0 && sigismember(&pending, signal_number) == 1 && !ignored(signal_number))
            first = signal_number;
    });
    return first;
}

#ifdef __linux__
// A name of `process`'s own folder `folder` (a descriptor, or AT_FDCWD),
// as /proc shows it to another process.
std::string folder_of(pid_t process, int folder)
{
    return "/proc/" + std::to_string(process) +
           (folder == AT_FDCWD ? std::string("/cwd") : "/fd/" + std::to_string(folder));
}

// Whether one of the signals that `process` watches for has come to it
// and waits, as /proc tells it to another process.
bool signal_waits_for(pid_t process, std::uint64_t watched)
{
    const int status = ::open(("/proc/" + std::to_string(process) + "/status").c_str(),
                              O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return false;
    std::string text(4096, '\0');
    const ssize_t length = read(status, text.data(), text.size());
    ::close(status);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    for (const char* line : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
        const std::size_t at = text.find(line);
        if (at != std::string::npos &&
            (std::strtoull(text.c_str() + at + std::strlen(line), nullptr, 16) & watched) != 0)
            return true;
    }
    return false;
}

// The watcher: what is left of the program's process once the run may
// wait, while the run goes on in a process of its own that it started.
// It takes every fatal signal that reaches the program (kill, a terminal's
// Ctrl-C): it marks itself ending while the signal still waits, so that
// the run, which looks for either before it changes the held file, never
// goes ahead against it; waits until the run is not busy with the file;
// removes it; ends the run, whatever it waits on (a read that a slow file
// system keeps waiting too); and then itself, as the signal would have.
// Once the run ends of itself, it ends as the run did.
[[noreturn]] void watch(pid_t run, const sigset_t& signals)
{
    const auto end_like_the_run = [run] {
        int status = 0;
        if (waitpid(run, &status, WNOHANG) != run)
            return;
        if (WIFSIGNALED(status))
            end_as(WTERMSIG(status));
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    };
    const int taken = signalfd(-1, &signals, SFD_CLOEXEC);
    for (;;) {
        struct pollfd come {taken, POLLIN, 0};
        if (poll(&come, 1, -1) <= 0)
            continue;
        const int signal_number = pending_fatal_signal();
        if (signal_number == 0) { // the run has ended
            struct signalfd_siginfo child {};
            [[maybe_unused]] const ssize_t read_it = read(taken, &child, sizeof child);
            end_like_the_run();
            continue;
        }
        shared->ending.store(1);
        while (shared->busy.load() != 0) {
            end_like_the_run(); // a run that ended while busy is not busy
            const struct timespec moment {0, 1000000};
            nanosleep(&moment, nullptr);
        }
        if (shared->held.named) {
            const int folder = ::open(folder_of(run, shared->held.folder).c_str(),
                                      O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0)
                unlinkat(folder, shared->held.name, 0);
        }
        kill(run, SIGKILL);
        int status = 0;
        waitpid(run, &status, 0);
        end_as(signal_number);
    }
}

// Splits the program in two: the run goes on in a new process, and this
// one becomes its watcher. False, and nothing changed, where that cannot
// be (no memory, no process to be had). A signal that waits already stays
// with the watcher, which then takes it at once.
bool start_watcher()
{
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
    if (page == MAP_FAILED)
        return false;
    shared = new (page) Shared;
    shared->held = *held;
    shared->watcher = getpid();
    // Those ignored by whoever started the program (nohup, a background
    // job) stay ignored. The run's end is told by SIGCHLD, held back too.
    sigset_t signals;
    sigemptyset(&signals);
    for_each_fatal_signal([&signals](int signal_number) {
        if (!ignored(signal_number)) {
            sigaddset(&signals, signal_number);
            if (signal_number <= 64)
                shared->watched |= std::uint64_t{1} << (signal_number - 1);
        }
    });
    sigaddset(&signals, SIGCHLD);
    sigset_t without_children;
    sigemptyset(&without_children);
    sigaddset(&without_children, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &without_children, &before);
    const pid_t run = fork();
    if (run < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        munmap(page, sizeof(Shared));
        shared = nullptr;
        return false;
    }
    if (run > 0)
        watch(run, signals);
    // The run: it ends with its watcher, even by kill -9.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != shared->watcher)
        raise(SIGKILL);
    held = &shared->held;
    return true;
}
#else
bool start_watcher()
{
    return false; // signals go on waiting
}
#endif

// Back to none, busy with the held file.
void let_go()
{
    held->named = false;
    state = State::none;
}

} // namespace

SignalsHeldBack::SignalsHeldBack()
{
    if (!blocked) {
        sigprocmask(SIG_BLOCK, &fatal_signals(), &mask_outside);
        blocked = true;
    }
    if (shared != nullptr) {
        shared->busy.store(1);
        // The watcher is ending the run: it goes no further.
        while (shared->ending.load() != 0)
            pause();
    }
}

SignalsHeldBack::~SignalsHeldBack()
{
    if (shared != nullptr) {
        shared->busy.store(0);
        // A signal came to the watcher, which now ends the run.
        if (interrupted_)
            for (;;)
                pause();
    }
    // A held file keeps them blocked until it is let go. A signal that
    // waited now ends the program.
    if (state == State::none && blocked) {
        blocked = false;
        sigprocmask(SIG_SETMASK, &mask_outside, nullptr);
    }
}

bool SignalsHeldBack::one_waits()
{
#ifdef __linux__
    // Once there is a watcher, the signals come to it.
    if (shared != nullptr) {
        interrupted_ = shared->ending.load() != 0 ||
                       signal_waits_for(shared->watcher, shared->watched);
        return interrupted_;
    }
#endif
    return pending_fatal_signal() != 0;
}

TemporaryFile::TemporaryFile(std::filesystem::path destination)
    : destination_(std::move(destination)), folder_(AT_FDCWD)
{
}

TemporaryFile::~TemporaryFile()
{
    if (held_)
        remove();
    if (folder_opened_)
        ::close(folder_);
}

std::error_code TemporaryFile::create(const std::filesystem::path& name, Access access)
{
    if (name.native().size() > NAME_MAX)
        return std::make_error_code(std::errc::filename_too_long);
    // The working folder needs no opening: it is there by AT_FDCWD.
    if (!folder_opened_ && destination_.has_parent_path()) {
        const int folder = ::open(destination_.parent_path().c_str(), folder_flags);
        if (folder < 0)
            return last_error();
        folder_ = folder;
        folder_opened_ = true;
    }
    const SignalsHeldBack held_back;
    const int descriptor =
        openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
               access == Access::owner_only ? owner_only_mode : new_file_mode);
    if (descriptor < 0)
        return last_error();
    native_ = descriptor;
    open_ = true;
    held_ = true;
    name_ = name;
    held->folder = folder_;
    const std::string& text = name.native();
    std::copy(text.begin(), text.end(), held->name);
    held->name[text.size()] = '\0';
    held->named = true;
    // A watcher started for an earlier file watches this one from now.
    state = shared != nullptr ? State::held_and_watched : State::held_signals_waiting;
    return {};
}

Moved TemporaryFile::write(const char* data, std::size_t size)
{
    return retried([&] { return ::write(native_, data, size); });
}

void TemporaryFile::may_wait()
{
    if (state != State::held_signals_waiting)
        return;
    const SignalsHeldBack held_back;
    if (start_watcher())
        state = State::held_and_watched;
}

std::error_code TemporaryFile::close()
{
    if (!open_)
        return {};
    open_ = false;
    // The descriptor is gone whatever close() says, so it is never retried.
    return ::close(native_) == 0 ? std::error_code() : last_error();
}

std::error_code TemporaryFile::rename_over()
{
    SignalsHeldBack held_back;
    // A signal that came to the watcher before the file was put in place
    // leaves the old file: the watcher ends the run as the guard goes. (A
    // signal that waits here ends the run once the guard has gone.)
    if (shared != nullptr && held_back.one_waits()) {
        remove_held();
        return std::make_error_code(std::errc::interrupted);
    }
    if (renameat(folder_, name_.c_str(), folder_, destination_.filename().c_str()) != 0)
        return last_error();
    held_ = false;
    let_go();
    return {};
}

void TemporaryFile::remove()
{
    const SignalsHeldBack held_back;
    remove_held();
}

void TemporaryFile::remove_held()
{
    // A folder that takes new files and refuses to let them go
    // (chattr +a) keeps an empty one at least, not a whole copy.
    if (unlinkat(folder_, name_.c_str(), 0) != 0) {
        if (open_) {
            [[maybe_unused]] const int emptied = ftruncate(native_, 0);
        } else {
            const int descriptor = openat(folder_, name_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    close();
    held_ = false;
    let_go();
}

} // namespace flashmorph::os
