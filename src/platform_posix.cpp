#include "platform.hpp"
#include "held_file.hpp"
#include "platform_shared.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

namespace flashmorph::platform {

namespace {

// 0666 less the umask: the mode that creating any file gives.
constexpr mode_t new_file_mode = 0666;
constexpr mode_t owner_only_mode = 0600;

using held_file::FatalSignalsBlocked;

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

// Runs a read, a write or a copy, again where a signal interrupted it.
template <typename Call>
Transfer::Result retried(Call call)
{
    for (;;) {
        const ssize_t bytes = call();
        if (bytes >= 0)
            return {static_cast<std::size_t>(bytes), {}};
        if (errno != EINTR)
            return {0, last_error()};
    }
}

FileStatus status_from(const struct stat& found)
{
    FileStatus status;
    status.type = S_ISREG(found.st_mode)   ? FileStatus::Type::regular
                  : S_ISLNK(found.st_mode) ? FileStatus::Type::link
                                           : FileStatus::Type::other;
    status.attributes = {static_cast<std::uint32_t>(found.st_mode & 07777),
                         static_cast<std::uint32_t>(found.st_uid),
                         static_cast<std::uint32_t>(found.st_gid)};
    status.identity = {static_cast<std::uint64_t>(found.st_dev),
                       static_cast<std::uint64_t>(found.st_ino)};
    status.links = static_cast<std::uint64_t>(found.st_nlink);
    return status;
}

// Only "no such file" means that nothing is there.
FileStatus status_or_why_not(int looked, const struct stat& found)
{
    if (looked == 0)
        return status_from(found);
    FileStatus status;
    if (errno != ENOENT)
        status.type = FileStatus::Type::unknown;
    return status;
}

// Makes sure that rewriting the open file `descriptor` with `size` bytes
// cannot run out of space part-way, before a byte of it changes. Where the
// file system reserves space, that is done; where it cannot (ext2, NFSv3,
// many FUSE file systems), `grow_from` is set to the old end, from which
// the new content must be written first, and a file with holes, whose
// every rewritten byte may need a new block, must fit in the free space.
std::error_code make_room(int descriptor, std::size_t size, std::optional<off_t>& grow_from)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        return std::make_error_code(std::errc::file_too_large);
#ifdef __linux__
    // Beyond the old end, blocks are reserved without changing the size.
    for (;;) {
        if (size == 0 ||
            fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
            return {};
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            break;
        if (errno != EINTR)
            return last_error();
    }
#endif
    struct stat old {};
    if (fstat(descriptor, &old) != 0)
        return last_error();
    if (static_cast<std::uint64_t>(old.st_blocks) * 512 < static_cast<std::uint64_t>(old.st_size)) {
        struct statvfs space {};
        if (fstatvfs(descriptor, &space) != 0 ||
            static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize <
                static_cast<std::uint64_t>(size))
            return std::make_error_code(std::errc::no_space_on_device);
    }
    if (static_cast<std::uint64_t>(old.st_size) < size)
        grow_from = old.st_size;
    return {};
}

// Writes the part of `content` that lies past the old end `from` there,
// and makes sure it reached the disk: a full disk refuses it while every
// old byte is in place, and the file is cut back to what it was.
std::error_code grow_first(OutputFile& file, std::string_view content, off_t from)
{
    std::error_code error;
    if (lseek(file.native(), from, SEEK_SET) < 0)
        error = last_error();
    if (!error)
        error = shared::write_all(file, content.substr(static_cast<std::size_t>(from)));
    if (!error && fsync(file.native()) != 0)
        error = last_error(); // a network share may only say so now
    if (error) {
        // The error is what is told; cutting the file back is all that
        // can be done beside it.
        [[maybe_unused]] const int cut = ftruncate(file.native(), from);
        return error;
    }
    return lseek(file.native(), 0, SEEK_SET) < 0 ? last_error() : std::error_code();
}

// The extended attributes that say who may do what with a file: its
// access control list, and its security label where the system has one.
// (The user's own attributes, user.*, belong to the old content and are
// not kept, as sed -i keeps none.)
std::error_code copy_access_list(const std::filesystem::path& from, int to)
{
#ifdef __linux__
    struct Kept {
        const char* name;
        // A label the system will not give is the system's own rule; a
        // list that cannot be kept would leave the new file wider open.
        bool must_be_kept;
    };
    // Most files carry no attribute at all: one look at their names then
    // settles it. (A list too long for the buffer, or none to be had,
    // and each is asked for by name.)
    char names[1024];
    const ssize_t names_length = listxattr(from.c_str(), names, sizeof names);
    if (names_length == 0)
        return {};
    const auto listed = [&](const char* name) {
        if (names_length < 0)
            return true;
        for (const char* at = names; at < names + names_length; at += std::strlen(at) + 1) {
            if (std::strcmp(at, name) == 0)
                return true;
        }
        return false;
    };
    for (const Kept attribute : {Kept{"system.posix_acl_access", true},
                                 Kept{"security.selinux", false}}) {
        if (!listed(attribute.name))
            continue;
        std::string value(256, '\0');
        ssize_t length = -1;
        for (;;) {
            length = getxattr(from.c_str(), attribute.name, value.data(), value.size());
            if (length >= 0 || errno != ERANGE)
                break;
            value.resize(value.size() * 4);
        }
        // None there, or a file system that has none of them.
        if (length < 0)
            continue;
        value.resize(static_cast<std::size_t>(length));
        if (fsetxattr(to, attribute.name, value.data(), value.size(), 0) != 0 &&
            attribute.must_be_kept)
            return last_error();
    }
#else
    (void)from;
    (void)to;
#endif
    return {};
}

} // namespace


FileStatus link_status(const std::filesystem::path& name)
{
    struct stat found {};
    return status_or_why_not(lstat(name.c_str(), &found), found);
}

FileStatus status(const std::filesystem::path& name)
{
    struct stat found {};
    return status_or_why_not(stat(name.c_str(), &found), found);
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& name)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = readlink(name.c_str(), target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(target);
        }
        target.resize(target.size() * 2); // it may have been cut short
    }
}

std::optional<Native> standard_descriptor_behind(const std::filesystem::path& name)
{
#ifdef __linux__
    // Only /proc's links lead to an open descriptor rather than to a name:
    // /proc/self/fd/1 says "/home/me/log" for a log opened with >>, and
    // following that name would replace the log.
    const std::filesystem::path folder = name.has_parent_path() ? name.parent_path() : ".";
    struct statfs where {};
    if (statfs(folder.c_str(), &where) != 0 || where.f_type != PROC_SUPER_MAGIC)
        return std::nullopt;
    struct stat target {};
    if (stat(name.c_str(), &target) != 0)
        return std::nullopt;
    for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        struct stat open {};
        if (fstat(descriptor, &open) == 0 && open.st_dev == target.st_dev &&
            open.st_ino == target.st_ino)
            return descriptor;
    }
#else
    (void)name;
#endif
    return std::nullopt;
}

bool may_write(const std::filesystem::path& name)
{
    return access(name.c_str(), W_OK) == 0;
}

void report_failed_writes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

InputFile::~InputFile()
{
    if (open_)
        ::close(native_);
}

std::error_code InputFile::open(const std::filesystem::path& name)
{
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return last_error();
    native_ = descriptor;
    open_ = true;
    struct stat found {};
    if (fstat(descriptor, &found) != 0)
        return last_error();
    kind_ = S_ISREG(found.st_mode)   ? Kind::regular
            : S_ISDIR(found.st_mode) ? Kind::folder
                                     : Kind::other;
    identity_ = status_from(found).identity;
    return {};
}

Transfer::Result InputFile::read(char* data, std::size_t size)
{
    return retried([&] { return ::read(native_, data, size); });
}

OutputFile::~OutputFile()
{
    close();
}

std::error_code OutputFile::open(const std::filesystem::path& name, Purpose purpose)
{
    name_ = name;
    // A file to be rewritten is neither created nor truncated: it keeps
    // every byte until rewrite().
    const bool hold = purpose == Purpose::temporary || purpose == Purpose::owner_only_temporary;
    const int flags = hold                         ? O_CREAT | O_EXCL
                      : purpose == Purpose::through ? O_CREAT | O_TRUNC
                                                    : 0;
    const mode_t mode = purpose == Purpose::owner_only_temporary ? owner_only_mode : new_file_mode;
    std::optional<FatalSignalsBlocked> blocked;
    if (hold)
        blocked.emplace();
    const int descriptor = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | flags, mode);
    if (descriptor < 0)
        return last_error();
    native_ = descriptor;
    open_ = true;
    if (hold)
        held_file::hold(name_.c_str(), *blocked);
    return {};
}

std::error_code OutputFile::open_duplicate(Native descriptor)
{
    const int duplicate = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return last_error();
    native_ = duplicate;
    open_ = true;
    return {};
}

Transfer::Result OutputFile::write(const char* data, std::size_t size)
{
    return retried([&] { return ::write(native_, data, size); });
}

std::error_code OutputFile::set_attributes(const std::filesystem::path& old_file,
                                           const Attributes& attributes)
{
    struct stat made {};
    if (fstat(native_, &made) != 0)
        return last_error();
    // Only root gives a file away; anyone may give it a group of their own.
    // Where neither is allowed, the new file is this user's, as with sed -i.
    if (made.st_uid != attributes.owner || made.st_gid != attributes.group) {
        if (fchown(native_, attributes.owner, attributes.group) == 0 ||
            fchown(native_, static_cast<uid_t>(-1), attributes.group) == 0) {
            if (fstat(native_, &made) != 0)
                return last_error();
        }
    }
    // A set-ID bit given to another owner or group than its own would let
    // whoever made the old file run a program as this user.
    mode_t mode = attributes.bits;
    if (made.st_uid != attributes.owner)
        mode &= ~static_cast<mode_t>(S_ISUID);
    if (made.st_gid != attributes.group)
        mode &= ~static_cast<mode_t>(S_ISGID);
    // Before the mode, which then sets the list's mask to the old group
    // bits as the old file has it.
    if (const std::error_code error = copy_access_list(old_file, native_))
        return error;
    return fchmod(native_, mode) == 0 ? std::error_code() : last_error();
}

std::error_code OutputFile::close()
{
    if (!open_)
        return {};
    open_ = false;
    // The descriptor is gone whatever close() says, so it is never retried.
    return ::close(native_) == 0 ? std::error_code() : last_error();
}

void OutputFile::handle_fatal_signals()
{
    held_file::handle_fatal_signals();
}

std::error_code OutputFile::rename_over(const std::filesystem::path& destination)
{
    const FatalSignalsBlocked blocked;
    if (std::rename(name_.c_str(), destination.c_str()) != 0)
        return last_error();
    held_file::let_go();
    return {};
}

std::error_code OutputFile::rewrite(std::string_view content)
{
    std::optional<off_t> grow_from;
    std::error_code error = make_room(native_, content.size(), grow_from);
    if (!error) {
        const FatalSignalsBlocked blocked;
        if (grow_from)
            error = grow_first(*this, content, *grow_from);
        // Written over from the start, then cut where the new content ends.
        if (!error)
            error = shared::write_all(*this, content);
        if (!error && ftruncate(native_, static_cast<off_t>(content.size())) != 0)
            error = last_error();
    }
    const std::error_code closed = close();
    return error ? error : closed;
}

void OutputFile::remove()
{
    const FatalSignalsBlocked blocked;
    // A folder that takes new files and refuses to let them go
    // (chattr +a) keeps an empty one at least, not a whole copy.
    if (unlink(name_.c_str()) != 0) {
        [[maybe_unused]] const int emptied =
            open_ ? ftruncate(native_, 0) : truncate(name_.c_str(), 0);
    }
    close();
    held_file::let_go();
}

Transfer::Result copy(InputFile& input, OutputFile& output, std::size_t size)
{
#ifdef __linux__
    // Only a regular file's end is certain here: a file of /proc or /sys
    // says it holds nothing and has bytes all the same.
    if (input.kind() == InputFile::Kind::regular) {
        return retried([&] {
            return copy_file_range(input.native(), nullptr, output.native(), nullptr, size, 0);
        });
    }
#else
    (void)input;
    (void)output;
    (void)size;
#endif
    return {0, std::make_error_code(std::errc::operation_not_supported)};
}

bool write_standard_output(std::string_view text)
{
    return !write_all(
        [](const char* data, std::size_t size) {
            return retried([&] { return ::write(STDOUT_FILENO, data, size); });
        },
        text);
}

void show_desktop_message(std::string_view title, std::string_view text)
{
    // Run directly, not through a shell: the text holds file names.
    // notify-send reads backslashes as escapes, and a server that takes
    // markup reads <, > and &: each stands for itself.
    const std::string title_text(title);
    std::string body;
    for (const char character : text) {
        switch (character) {
        case '\\': body += "\\\\"; break;
        case '&': body += "&amp;"; break;
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        default: body += character;
        }
    }
    char notify_send[] = "notify-send";
    char end_of_options[] = "--";
    char* arguments[] = {notify_send, end_of_options, const_cast<char*>(title_text.c_str()),
                         const_cast<char*>(body.c_str()), nullptr};
    // Without a desktop to reach (no session bus, no display) notify-send
    // says so on its own streams; what it says is not this program's
    // output, and it reads nothing.
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&streams, descriptor, "/dev/null",
                                         descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, notify_send, &streams, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&streams);
    if (spawned != 0)
        return; // not installed
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<std::vector<std::filesystem::path>>
gather_selection(const std::vector<std::filesystem::path>& own)
{
    return own; // a desktop's %F names every file in one run
}

std::uint32_t random_draw()
{
    std::uint32_t draw = 0;
#ifdef __linux__
    if (getrandom(&draw, sizeof draw, 0) == static_cast<ssize_t>(sizeof draw))
        return draw;
#endif
    const int source = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source >= 0) {
        if (::read(source, &draw, sizeof draw) != static_cast<ssize_t>(sizeof draw))
            draw = 0;
        ::close(source);
    }
    return shared::draw_or_process_number(draw, static_cast<std::uint32_t>(getpid()));
}

} // namespace flashmorph::platform
