// The temporary that a fatal signal removes before it ends the program
// (on Windows Ctrl-C, Ctrl-Break or closing the console): at most one is
// held at a time, the one a run is writing. Its states:
//
//            hold()                     handle_fatal_signals()
//    none ──────────▶ held, signals wait ──────────────────────▶ held and handled
//     ▲                      │                                          │
//     └───── let_go() ───────┴────────────────── let_go() ──────────────┘
//
// - none: nothing is held; a fatal signal ends the program as it would
//   have anyway.
// - held, signals wait (POSIX only): every fatal signal has been blocked
//   since just before the temporary was created; one that comes waits, and
//   ends the program once the file has been let go, renamed into place or
//   removed. A run that holds its temporary for a moment only, the usual
//   one, stays here and never installs a handler.
// - held and handled: a handler is in place, and a fatal signal removes
//   the temporary at once, whatever the program is doing, then ends it as
//   that signal would. A POSIX run gets here once it may wait (its input
//   goes on past the first block); a Windows run at once, as its console
//   handler runs on a thread of its own beside the program.
#ifndef FLASHMORPH_HELD_FILE_HPP
#define FLASHMORPH_HELD_FILE_HPP

#include "platform.hpp"

#ifndef _WIN32
#include <csignal>
#endif

namespace flashmorph::platform::held_file {

enum class State { none, held_signals_waiting, held_and_handled };

#ifdef _WIN32
// The program and the console handler take turns on the held file under
// this lock; the program holds it only for a moment at a time, never while
// it reads, writes or waits.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// none → held and handled, under a Lock: the handler removes `file`.
void hold(OutputFile& file);
#else
// Blocks every fatal signal while it lasts, where they are not waiting
// already: while the held file changes hands, or a file is rewritten in
// place.
class FatalSignalsBlocked {
public:
    FatalSignalsBlocked();
    ~FatalSignalsBlocked();
    FatalSignalsBlocked(const FatalSignalsBlocked&) = delete;
    FatalSignalsBlocked& operator=(const FatalSignalsBlocked&) = delete;

private:
    friend void hold(const char* name, FatalSignalsBlocked& blocked);
    bool blocking_;
    sigset_t previous_;
};

// none → held, signals wait: `name`, just created while `blocked` lasted,
// is removed by a fatal signal; the signals stay blocked after `blocked`.
void hold(const char* name, FatalSignalsBlocked& blocked);

// held, signals wait → held and handled.
void handle_fatal_signals();
#endif

// Back to none, once the held file has been renamed or removed (on POSIX
// with the fatal signals blocked, on Windows under a Lock). A signal that
// waited now ends the program.
void let_go();

} // namespace flashmorph::platform::held_file

#endif
