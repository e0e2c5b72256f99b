#include "held_file.hpp"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace flashmorph::platform::held_file {

namespace {

// Every signal whose default action ends the program and that a handler
// may catch, but SIGPIPE and SIGXFSZ, which report_failed_writes() turns
// into errors. (SIGIO, SIGPWR and SIGSTKFLT end a program on Linux; other
// systems ignore some of them.)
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

State state = State::none;
// The held file's name, for the handler: set and cleared only with the
// fatal signals blocked, so that it sees either no name or a whole one.
std::atomic<const char*> held_name{nullptr};
// The mask to go back to once the held file is let go or handled.
sigset_t mask_before_held;

extern "C" void remove_held_file_and_end(int signal_number)
{
    // Only async-signal-safe calls from here on.
    const char* name = held_name.load();
    if (name != nullptr)
        unlink(name);
    // SA_RESETHAND has restored the default action, so the signal ends
    // the program as it would have without this handler, once the handler
    // returns and the signal is no longer blocked.
    raise(signal_number);
}

// Installed once, with the signals blocked: one that comes while a handler
// is put in place and taken back waits, and an ignored one is then dropped.
void install_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = remove_held_file_and_end;
    action.sa_mask = fatal_signals();
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for_each_fatal_signal([&action](int signal_number) {
        struct sigaction previous {};
        sigaction(signal_number, &action, &previous);
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        if (previous.sa_handler == SIG_IGN)
            sigaction(signal_number, &previous, nullptr);
    });
}

} // namespace

FatalSignalsBlocked::FatalSignalsBlocked() : blocking_(state != State::held_signals_waiting)
{
    if (!blocking_)
        return;
    const sigset_t signals = fatal_signals();
    sigprocmask(SIG_BLOCK, &signals, &previous_);
}

FatalSignalsBlocked::~FatalSignalsBlocked()
{
    if (blocking_)
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void hold(const char* name, FatalSignalsBlocked& blocked)
{
    held_name.store(name);
    // The signals stay blocked after `blocked` has gone.
    mask_before_held = blocked.previous_;
    blocked.blocking_ = false;
    state = State::held_signals_waiting;
}

void handle_fatal_signals()
{
    if (state != State::held_signals_waiting)
        return;
    // Put in place while the signals still wait, so that one that came
    // meanwhile finds it.
    install_handlers();
    state = State::held_and_handled;
    sigprocmask(SIG_SETMASK, &mask_before_held, nullptr);
}

void let_go()
{
    held_name.store(nullptr);
    const bool waiting = state == State::held_signals_waiting;
    state = State::none;
    if (waiting)
        sigprocmask(SIG_SETMASK, &mask_before_held, nullptr);
}

} // namespace flashmorph::platform::held_file
