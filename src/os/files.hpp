// Files as the system has them: what a name is and where its links lead,
// the input open for reading, an output open for writing, and the system's
// own copy from one to the other. Nothing here decides anything: the rules
// that choose how the output is written are the command line's
// (src/replacement_file.cpp, src/destination.cpp).
#ifndef FLASHMORPH_OS_FILES_HPP
#define FLASHMORPH_OS_FILES_HPP

#include "write_all.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace flashmorph::os {

#ifdef _WIN32
using Native = void*; // a HANDLE
#else
using Native = int;
#endif

// What one read, write or copy moved: at least one byte, none at the end
// of an input, or none and why.
struct Moved {
    std::size_t bytes = 0;
    std::error_code error;
};

// Which file a name leads to: two names with one identity name one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && number == other.number;
    }
};

// What a name is.
struct FileStatus {
    // `unknown`: the name could not be looked at (an I/O error, a folder
    // on the way that may not be searched, a loop of links), which is not
    // the same as there being nothing there.
    enum class Type { missing, regular, link, other, unknown };
    Type type = Type::missing;
    FileIdentity identity;
    // How many names the file has (hard links).
    std::uint64_t links = 0;
    // Its permission bits, set-ID bits among them, and who owns it
    // (POSIX); or its hidden, system and archive attributes (Windows).
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// What `name` is, its last link not followed.
FileStatus link_status(const std::filesystem::path& name);
// What `name` finally leads to, every link followed by the system itself,
// /proc's links to pipes and terminals too (/dev/stdout).
FileStatus status(const std::filesystem::path& name);
// Where the symbolic link `name` leads, as it says.
std::optional<std::filesystem::path> read_link(const std::filesystem::path& name);
// Which of the program's own standard descriptors the symbolic link `name`
// stands for, where it is one of the system's links to an open descriptor
// (/proc/self/fd/1, which /dev/stdout leads to) rather than to a name.
std::optional<Native> standard_descriptor_behind(const std::filesystem::path& name);
// Whether this user may open the existing file `name` for writing.
bool may_write(const std::filesystem::path& name);
// Whether the system opens a device for the last part of `name` in any
// folder (Windows 10's NUL, CON, COM1.8xk...); never on POSIX, whose
// devices have folders of their own.
bool names_a_device(const std::filesystem::path& name);

// The input, open for reading, and what it was when it was opened.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::error_code open(const std::filesystem::path& name);
    // What it is: a regular file, whose end is certain; a folder, which
    // is no input; or anything else (a pipe, a device, a file of /proc).
    enum class Kind { regular, folder, other };
    Kind kind() const { return kind_; }
    const FileIdentity& identity() const { return identity_; }
    Native native() const { return native_; }

    Moved read(char* data, std::size_t size);

private:
    Native native_{};
    bool open_ = false;
    Kind kind_ = Kind::other;
    FileIdentity identity_;
};

// A file that the program has open for writing, and nothing more: closed,
// if still open, when destroyed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // An existing regular file, opened as it is: neither created nor
    // truncated. For reading too where this user may (readable()).
    std::error_code open_existing(const std::filesystem::path& name);
    // A device or a pipe, opened for writing as the system opens it.
    std::error_code open_device(const std::filesystem::path& name);
    // A second descriptor (handle) of one of the program's own.
    std::error_code open_duplicate(Native native);

    bool is_open() const { return open_; }
    bool readable() const { return readable_; }
    Native native() const { return native_; }

    Moved write(const char* data, std::size_t size);
    // All of `data`, in as many writes as it takes.
    std::error_code write_all(std::string_view data)
    {
        return flashmorph::write_all(
            [this](const char* part, std::size_t size) { return write(part, size); }, data);
    }
    // Closes the file, reporting an error that only shows now.
    std::error_code close();

private:
    Native native_{};
    bool open_ = false;
    bool readable_ = false;
};

// Moves at most `size` bytes from `input` to the file open as `output`
// with the system's own copy, where it has one: Linux's copy_file_range,
// which a file system that shares blocks answers by sharing them. As
// Transfer::copy() of the core: an error says only that this way stops.
Moved copy(InputFile& input, Native output, std::size_t size);

} // namespace flashmorph::os

#endif
