// The few operating-system services that the standard library lacks:
// creating a file only if its name is free, replacing one file by another
// in one step, asking whether a file may be written, and removing a
// half-written file when the user interrupts the program.
#ifndef FLASHMORPH_PLATFORM_HPP
#define FLASHMORPH_PLATFORM_HPP

#include <filesystem>
#include <system_error>

namespace flashmorph::platform {

// Whether this user may open the existing file `name` for writing.
bool may_write(const std::filesystem::path& name);

// The program holds at most one file at a time: a new file it created
// and has not yet put in place. An interruption (SIGINT, SIGTERM or SIGHUP;
// on Windows Ctrl-C, Ctrl-Break or closing the console) removes the held
// file before the program ends the way that interruption ends it.

// Creates `name` as a new, empty file, failing with errc::file_exists
// rather than opening anything that is already there, and holds it.
std::error_code hold_new_file(const std::filesystem::path& name);

// Renames the held file over `destination`, replacing any file there in
// one step, and lets go of it. On failure the file is still held.
std::error_code commit_held_file(const std::filesystem::path& destination);

// Removes the held file, if there is one, and lets go of it.
void discard_held_file();

// Windows runs interruption handlers beside the program rather than inside
// it, so there the program must stop by itself, at the next block: true
// once an interruption asks that. POSIX signal handlers remove the held
// file themselves, so there this is never true.
bool stop_requested();

// Ends the program as the pending interruption would have. Called after
// the held file has been discarded.
[[noreturn]] void end_as_interrupted();

} // namespace flashmorph::platform

#endif
