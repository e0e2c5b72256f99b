#include "os/temporary_file.hpp"

#include "os/posix_calls.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#ifdef __linux__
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

sigset_t fatal_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for_each_fatal_signal([&signals](int signal_number) { sigaddset(&signals, signal_number); });
    return signals;
}

enum class State { none, held_signals_waiting, held_and_watched };

// What the program and the watcher share, under `guard`: the watcher reads
// the held file's folder and name, and takes a signal, only once it has
// the guard.
pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
struct Held {
    bool named = false;
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
Held held;

// The program's own: the state, and the program thread's signal mask from
// before it blocked the fatal signals.
State state = State::none;
bool blocked = false;
sigset_t mask_outside;
bool watching = false;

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
    pthread_sigmask(SIG_UNBLOCK, &just_it, nullptr);
    raise(signal_number); // ends the whole program, whatever its other thread waits on
    std::_Exit(128 + signal_number);
}

#ifdef __linux__
// The watcher: a thread that sees every fatal signal come while the
// program's own thread holds them back, through a signalfd, which it reads
// only once it has the guard: a signal is taken either by the program's
// thread, as it lets it through with the guard taken, or here, never half
// by each. It keeps the guard, so that nothing of the program's changes
// the held file any more, removes the file, and ends the program as the
// signal would have.
int watched = -1;

extern "C" void* watch(void*)
{
    for (;;) {
        struct pollfd signals {watched, POLLIN, 0};
        if (poll(&signals, 1, -1) <= 0)
            continue;
        pthread_mutex_lock(&guard);
        struct signalfd_siginfo came {};
        if (read(watched, &came, sizeof came) == static_cast<ssize_t>(sizeof came)) {
            if (held.named)
                unlinkat(held.folder, held.name, 0);
            end_as(static_cast<int>(came.ssi_signo));
        }
        // The program's thread took it as it let it through.
        pthread_mutex_unlock(&guard);
    }
}

bool start_watcher()
{
    // Those ignored by whoever started the program (nohup, a background
    // job) stay ignored.
    sigset_t signals;
    sigemptyset(&signals);
    for_each_fatal_signal([&signals](int signal_number) {
        if (!ignored(signal_number))
            sigaddset(&signals, signal_number);
    });
    watched = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (watched < 0)
        return false;
    // A thread that only waits needs little room: asked for, not taken,
    // where memory is short.
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setstacksize(&attributes,
                                  std::max<std::size_t>(PTHREAD_STACK_MIN, 256 * 1024));
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        // It starts with the fatal signals blocked, as this thread has them.
        started = pthread_create(&thread, &attributes, watch, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        ::close(watched);
        watched = -1;
    }
    return started;
}
#else
bool start_watcher()
{
    return false; // signals go on waiting
}
#endif

// Back to none, with the guard taken.
void let_go()
{
    held.named = false;
    state = State::none;
}

} // namespace

SignalsHeldBack::SignalsHeldBack()
{
    if (!blocked) {
        const sigset_t signals = fatal_signals();
        pthread_sigmask(SIG_BLOCK, &signals, &mask_outside);
        blocked = true;
    }
    pthread_mutex_lock(&guard);
}

SignalsHeldBack::~SignalsHeldBack()
{
    // A held file keeps them blocked until it is let go. A signal that
    // waited now ends the program, with the guard still taken, so that the
    // watcher cannot take it instead while the program runs on to its end.
    if (state == State::none && blocked) {
        blocked = false;
        pthread_sigmask(SIG_SETMASK, &mask_outside, nullptr);
    }
    pthread_mutex_unlock(&guard);
}

bool SignalsHeldBack::one_waits() const
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    bool waits = false;
    for_each_fatal_signal([&](int signal_number) {
        waits = waits || (sigismember(&pending, signal_number) == 1 && !ignored(signal_number));
    });
    return waits;
}

TemporaryFile::TemporaryFile(std::filesystem::path destination)
    : destination_(std::move(destination))
{
}

TemporaryFile::~TemporaryFile()
{
    if (held_)
        remove();
    if (folder_ >= 0)
        ::close(folder_);
}

std::error_code TemporaryFile::create(const std::filesystem::path& name, Access access)
{
    if (name.native().size() > NAME_MAX)
        return std::make_error_code(std::errc::filename_too_long);
    if (folder_ < 0) {
        const std::filesystem::path folder = destination_.parent_path();
        folder_ = ::open(folder.empty() ? "." : folder.c_str(), folder_flags);
        if (folder_ < 0)
            return last_error();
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
    held.folder = folder_;
    std::memcpy(held.name, name.c_str(), name.native().size() + 1);
    held.named = true;
    // A watcher started for an earlier file watches this one from now.
    state = watching ? State::held_and_watched : State::held_signals_waiting;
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
    if (!watching)
        watching = start_watcher();
    if (watching)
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
    const SignalsHeldBack held_back;
    // Interrupted before it was put in place: the old file stays, and the
    // signal ends the program as the guard goes.
    if (held_back.one_waits()) {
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
