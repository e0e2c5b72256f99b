// The new file that replaces another: made beside it under a name of its
// own, written, then renamed over it in one step, or removed. As git's
// tempfile, it is one object, and a fatal signal (on Windows Ctrl-C,
// Ctrl-Break or closing the console) removes whatever is still held before
// the program ends as that signal ends it. At most one is held at a time,
// the one a run is writing. Its states, on both systems:
//
//              create()                         may_wait()
//    none ────────────────▶ held, signals wait ─────────────▶ held and watched
//     ▲                            │                                │
//     └── rename_over(), remove() ─┴────────────────────────────────┘
//
// - none: nothing is held; a fatal signal ends the program as it would
//   have anyway.
// - held, signals wait (POSIX only): every fatal signal has been blocked
//   since just before the file was created; one that comes waits, and ends
//   the program once the file has been renamed into place or removed. A
//   run that holds its file for a moment only, the usual one, stays here
//   and never starts the watcher.
// - held and watched: a watcher takes the fatal signals and, when one
//   comes, removes the file at once, whatever the run is doing (a read
//   that a slow file system keeps waiting among them), then ends the
//   program as that signal would. On POSIX the program splits in two once
//   the run may wait (its input goes on past the first block): the run
//   goes on in a process of its own, and the program's first process,
//   whose number the shell knows, watches it and ends as it ends; a later
//   temporary of the same run is watched from its creation. On Windows
//   the console handler watches from the first, on a thread of the
//   system's.
//
// A signal that has come to the watcher by the time the file is to be
// renamed into place has it removed instead: an interrupted run leaves the
// old file.
//
// Every change of state, and whatever must not be cut short by a signal
// (a rewrite in place), happens while a SignalsHeldBack lasts: the watcher
// waits for it to end before it acts.
#ifndef FLASHMORPH_OS_TEMPORARY_FILE_HPP
#define FLASHMORPH_OS_TEMPORARY_FILE_HPP

#include "os/files.hpp"

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace flashmorph::os {

// While it lasts, no fatal signal ends the program or removes the held
// file: one that comes waits until it is gone. Never nested.
class SignalsHeldBack {
public:
    SignalsHeldBack();
    ~SignalsHeldBack();
    // Whether a fatal signal has come and waits (POSIX): whatever was to
    // be changed then is better left as it is, for the signal to end the
    // program as the guard goes.
    bool one_waits();
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
    bool interrupted_ = false;
};

class TemporaryFile {
public:
    // A temporary for `destination`, the file it is to replace; created
    // in the same folder.
    explicit TemporaryFile(std::filesystem::path destination);
    // Removes the file if it is still held.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    enum class Access {
        // The mode that any new file gets (0666 less the umask).
        as_any_new_file,
        // Open to its owner alone (0600 on POSIX), for a file that
        // replaces another, which may be private.
        owner_only,
    };
    // Creates `name`, a file name alone, in the destination's folder and
    // holds it: none → held. Fails with errc::file_exists rather than open
    // anything that is already there.
    std::error_code create(const std::filesystem::path& name, Access access);

    bool is_held() const { return held_; }
    // The open file, written through this one descriptor (handle) only.
    Native native() const { return native_; }
    Moved write(const char* data, std::size_t size);

    // held, signals wait → held and watched: for a run that may now wait
    // (on a pipe, or for a large copy). Where the watcher cannot be
    // started, signals go on waiting.
    void may_wait();
    // Closes the file, reporting an error that only shows now; it stays
    // held.
    std::error_code close();
    // Renames the closed file over the destination, replacing any file
    // there in one step, and lets go of it. Windows refuses that while
    // another program has the destination open, and scanners and indexers
    // open fresh files all the time, so there a refusal is tried again for
    // about a second. On failure the file is still held.
    std::error_code rename_over();
    // Removes the file and lets go of it, closing it if still open; where
    // its folder refuses that, leaves it empty.
    void remove();

private:
    void remove_held();

    std::filesystem::path destination_;
    std::filesystem::path name_;
    Native native_{};
    bool open_ = false;
    bool held_ = false;
#ifndef _WIN32
    // The destination's folder, which the file is made, renamed and
    // removed in by name relative to it: an output whose own path is as
    // long as the system allows has a temporary too: the working folder,
    // until another is opened.
    int folder_;
    bool folder_opened_ = false;
#endif
};

} // namespace flashmorph::os

#endif
