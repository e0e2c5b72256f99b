// The operating-system services that the command line needs and the
// standard library lacks, or gives only at a cost: files opened, examined
// and moved between by descriptor or handle, the system's own copy, one
// file replaced by another in one step, standard output, a random draw,
// and removing a half-written file when a signal ends the program.
#ifndef FLASHMORPH_PLATFORM_HPP
#define FLASHMORPH_PLATFORM_HPP

#include "convert.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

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

// What a file that replaces another takes over from it.
struct Attributes {
    // The permission bits, set-ID bits among them (POSIX), or the hidden,
    // system and archive attributes (Windows).
    std::uint32_t bits = 0;
    // Who owns the file (POSIX only).
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// What a name is, its last symbolic link not followed.
struct FileStatus {
    // `unknown`: the name could not be looked at (an I/O error, a folder
    // on the way that may not be searched, a loop of links), which is not
    // the same as there being nothing there.
    enum class Type { missing, regular, link, other, unknown };
    Type type = Type::missing;
    Attributes attributes;
    FileIdentity identity;
    // How many names the file has (hard links).
    std::uint64_t links = 0;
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

// Makes a write past a pipe's reader or past the file size limit fail with
// an error that the program reports, where by default the system would end
// the program silently (SIGPIPE, SIGXFSZ). Called once, first.
void report_failed_writes();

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

    Transfer::Result read(char* data, std::size_t size);

private:
    Native native_{};
    bool open_ = false;
    Kind kind_ = Kind::other;
    FileIdentity identity_;
};

// A file that the program has open for writing: its descriptor (POSIX) or
// handle (Windows) and its name. Filled in where it stands and neither
// copied nor moved, so that one object owns the open file and a signal
// finds it; closed, if still open, when destroyed.
//
// While a temporary is held, a fatal signal (on Windows Ctrl-C, Ctrl-Break
// or closing the console) removes it and then ends the program as that
// signal does: src/held_file.hpp has when and how.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    enum class Purpose {
        // A new, empty file, held, with the mode that any new file gets;
        // fails with errc::file_exists rather than open anything that is
        // already there.
        temporary,
        // The same, open to its owner alone (0600 on POSIX): a file that
        // replaces another, which may be private, until set_attributes().
        owner_only_temporary,
        // An existing regular file, opened as it is, to be rewritten by
        // rewrite() alone. Not held: a signal never removes it.
        rewrite,
        // A device or a pipe, written as it is; not held.
        through,
    };
    std::error_code open(const std::filesystem::path& name, Purpose purpose);
    // A second descriptor of one of the program's own, written through.
    std::error_code open_duplicate(Native descriptor);

    bool is_open() const { return open_; }
    Native native() const { return native_; }
    const std::filesystem::path& name() const { return name_; }

    Transfer::Result write(const char* data, std::size_t size);
    // Gives the open temporary the attributes of `old_file`, the file it
    // replaces: the owner and group where this user may (root may), its
    // access control list and security label where it has them (POSIX),
    // and its mode. A set-user-ID bit stays only with the owner it was set
    // for, a set-group-ID bit only with its group. Fails where an access
    // list could not be kept.
    std::error_code set_attributes(const std::filesystem::path& old_file,
                                   const Attributes& attributes);
    // Closes the file, reporting an error that only shows now.
    std::error_code close();

    // Lets a fatal signal remove the held temporary at once, from here on,
    // where until now it waited for the temporary to go: for a run that may
    // wait (on a pipe, or for a large copy). Nothing on Windows, where that
    // is so from the start.
    void handle_fatal_signals();
    // Renames the closed temporary over `destination`, replacing any file
    // there in one step, and lets go of it. Windows refuses that while
    // another program has the destination open, and scanners and indexers
    // open fresh files all the time, so there a refusal is tried again for
    // about a second. On failure the temporary is still held.
    std::error_code rename_over(const std::filesystem::path& destination);
    // Replaces the content of a file opened to be rewritten with `content`,
    // and closes it. Nothing is changed unless the file size limit allows
    // the content and the space for it could be reserved, where the file
    // system can reserve it; from the first write to the close, no signal
    // can end the program. Only a device failing part-way leaves the file
    // damaged, and that is reported.
    std::error_code rewrite(std::string_view content);
    // Removes the temporary and lets go of it, closing it if still open;
    // where its folder refuses that, leaves it empty.
    void remove();

private:
    Native native_{};
    bool open_ = false;
    std::filesystem::path name_;
};

// Moves at most `size` bytes from `input` to `output` with the system's
// own copy, where it has one: Linux's copy_file_range, which a file system
// that shares blocks answers by sharing them. As Transfer::copy().
Transfer::Result copy(InputFile& input, OutputFile& output, std::size_t size);

// Writes all of `text` to standard output; false if it could not. (On
// Windows, as a console's text: a line ends in CR LF.)
bool write_standard_output(std::string_view text);

// Shows `text`, UTF-8, to the user of a desktop: on Windows in a message
// box, on Linux as a notification through notify-send, where it is
// installed (and nowhere else), with its standard streams on /dev/null and
// the text escaped so that every character shows as itself. Returns once
// the message is shown or could not be.
void show_desktop_message(std::string_view title, std::string_view text);

// One selection in a file manager as one run. Explorer starts a program
// per selected file for a verb like flashmorph-open's, each with one name
// in full: the first of them takes the names of those started right after
// it, until none has come for a moment, and converts and reports them all.
// Returns every name of the selection (`own` first), or nothing where
// `own` went to such a first run, which reports on them. Any other run,
// and every run elsewhere (a desktop's %F names every file in one run),
// is a selection of its own.
std::optional<std::vector<std::filesystem::path>>
gather_selection(const std::vector<std::filesystem::path>& own);

// 32 bits from the system's random generator, for a temporary's name.
std::uint32_t random_draw();

// The longest name, in bytes (POSIX) or UTF-16 units (Windows), that a
// file in a folder can have on the usual file systems.
constexpr std::size_t longest_file_name = 255;

} // namespace flashmorph::platform

#endif
