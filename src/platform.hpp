// The few operating-system services that the standard library lacks:
// writing a file through the very descriptor or handle that created it,
// replacing one file by another in one step, asking whether a file may be
// written, and removing a half-written file when the user interrupts the
// program.
#ifndef FLASHMORPH_PLATFORM_HPP
#define FLASHMORPH_PLATFORM_HPP

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace flashmorph::platform {

// Whether this user may open the existing file `name` for writing.
bool may_write(const std::filesystem::path& name);

// A file that the program has open for writing: its descriptor (POSIX) or
// handle (Windows) and its name. Filled in where it stands and neither
// copied nor moved, so that one object owns the open file and an
// interruption finds it; closed, if still open, when destroyed.
class OutputFile {
public:
#ifdef _WIN32
    using Native = void*; // a HANDLE
#else
    using Native = int;
#endif

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_open() const { return open_; }
    Native native() const { return native_; }
    const std::filesystem::path& name() const { return name_; }

    // Writes all `size` bytes, or fails.
    std::error_code write(const char* data, std::size_t size);
    // Closes the file, reporting an error that only shows now.
    std::error_code close();

private:
    friend std::error_code create_temporary(const std::filesystem::path&, OutputFile&);
    friend std::error_code open_in_place(const std::filesystem::path&, OutputFile&);
    friend std::error_code commit_temporary(OutputFile&, const std::filesystem::path&);
    friend void discard_temporary(OutputFile&);

    Native native_{};
    bool open_ = false;
    std::filesystem::path name_;
};

// Creates `name` as a new, empty file, failing with errc::file_exists
// rather than opening anything that is already there, and opens it for
// writing. Until it is committed or discarded, an interruption (SIGINT,
// SIGTERM or SIGHUP; on Windows Ctrl-C, Ctrl-Break or closing the console)
// removes it at once and ends the program the way that interruption ends
// it, whatever the program is doing.
std::error_code create_temporary(const std::filesystem::path& name, OutputFile& file);

// Opens `name` for writing over its content, creating it if need be: for a
// device or a pipe, or a file that cannot be replaced by a new one.
std::error_code open_in_place(const std::filesystem::path& name, OutputFile& file);

// Renames the closed temporary `file` over `destination`, replacing any
// file there in one step. Windows refuses that while another program has
// the destination open, and scanners and indexers open fresh files all the
// time, so there a refusal is tried again for about a second. On failure
// the temporary is still there, for discard_temporary().
std::error_code commit_temporary(OutputFile& file, const std::filesystem::path& destination);

// Closes the temporary `file` if it is still open and removes it.
void discard_temporary(OutputFile& file);

} // namespace flashmorph::platform

#endif
