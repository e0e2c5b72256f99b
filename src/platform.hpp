// The operating-system services that the command line needs and the
// standard library lacks, or gives only at a cost: files opened, examined
// and moved between by descriptor or handle, the system's own copy, one
// file replaced by another in one step, standard output, a random draw,
// and removing a half-written file when the user interrupts the program.
#ifndef FLASHMORPH_PLATFORM_HPP
#define FLASHMORPH_PLATFORM_HPP

#include "convert.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace flashmorph::platform {

#ifdef _WIN32
using Native = void*; // a HANDLE
#else
using Native = int;
#endif

// Which file a name leads to: two names with one identity name one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && number == other.number;
    }
};

// What a name is, its last symbolic link not followed.
struct FileStatus {
    enum class Type { missing, regular, link, other };
    Type type = Type::missing;
    // What a file that replaces this one keeps of it: the permission bits
    // (POSIX), or the hidden, system and archive attributes (Windows).
    std::uint32_t kept = 0;
    FileIdentity identity;
};

// What `name` is, its last link not followed; missing where it cannot be
// looked at (a broken folder on the way, say), as a name that does not
// exist.
FileStatus link_status(const std::filesystem::path& name);
// What `name` finally leads to, every link followed by the system itself,
// /proc's links to pipes and terminals too (/dev/stdout).
FileStatus status(const std::filesystem::path& name);
// Where the symbolic link `name` leads, as it says.
std::optional<std::filesystem::path> read_link(const std::filesystem::path& name);
// Whether this user may open the existing file `name` for writing.
bool may_write(const std::filesystem::path& name);

// The input, open for reading, and what it was when it was opened.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::error_code open(const std::filesystem::path& name);
    bool is_folder() const { return folder_; }
    bool is_regular() const { return regular_; }
    const FileIdentity& identity() const { return identity_; }
    Native native() const { return native_; }

    Transfer::Result read(char* data, std::size_t size);

private:
    Native native_{};
    bool open_ = false;
    bool folder_ = false;
    bool regular_ = false;
    FileIdentity identity_;
};

// A file that the program has open for writing: its descriptor (POSIX) or
// handle (Windows) and its name. Filled in where it stands and neither
// copied nor moved, so that one object owns the open file and an
// interruption finds it; closed, if still open, when destroyed.
//
// While the file is held, an interruption (SIGINT, SIGTERM or SIGHUP; on
// Windows Ctrl-C, Ctrl-Break or closing the console) removes it at once
// and ends the program the way that interruption ends it, whatever the
// program is doing.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    enum class Purpose {
        // A new, empty file, held; fails with errc::file_exists rather
        // than open anything that is already there.
        temporary,
        // The regular file, which keeps `kept`, truncated (created if need
        // be) to be written over; held.
        rewrite,
        // A device or a pipe, written as it is; not held.
        through,
    };
    std::error_code open(const std::filesystem::path& name, Purpose purpose,
                         std::uint32_t kept = 0);

    bool is_open() const { return open_; }
    Native native() const { return native_; }
    const std::filesystem::path& name() const { return name_; }

    Transfer::Result write(const char* data, std::size_t size);
    // Gives the open file what it keeps of the one it replaces.
    std::error_code keep(std::uint32_t kept);
    // Closes the file, reporting an error that only shows now.
    std::error_code close();

    // Renames the closed temporary over `destination`, replacing any file
    // there in one step, and lets go of it. Windows refuses that while
    // another program has the destination open, and scanners and indexers
    // open fresh files all the time, so there a refusal is tried again for
    // about a second. On failure the temporary is still held.
    std::error_code rename_over(const std::filesystem::path& destination);
    // Lets go of a file rewritten in place, which stays.
    void let_go();
    // Closes the file if it is still open, removes it and lets go of it.
    void remove();

private:
    Native native_{};
    bool open_ = false;
    std::filesystem::path name_;
};

// The input and the output as the conversion sees them, with the system's
// own copy where it has one: Linux's copy_file_range, which a file system
// that shares blocks answers by sharing them.
class FileTransfer final : public Transfer {
public:
    FileTransfer(InputFile& input, OutputFile& output) : input_(input), output_(output) {}
    Result read(char* data, std::size_t size) override { return input_.read(data, size); }
    Result write(const char* data, std::size_t size) override
    {
        return output_.write(data, size);
    }
    Result copy(std::size_t size) override;

private:
    InputFile& input_;
    OutputFile& output_;
};

// Writes all of `text` to standard output; false if it could not. (On
// Windows, as a console's text: a line ends in CR LF.)
bool write_standard_output(std::string_view text);

// 32 bits from the system's random generator, for a temporary's name.
std::uint32_t random_draw();

// The longest name, in bytes (POSIX) or UTF-16 units (Windows), that a
// file in a folder can have on the usual file systems.
constexpr std::size_t longest_file_name = 255;

} // namespace flashmorph::platform

#endif
