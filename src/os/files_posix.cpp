#include "os/files.hpp"

#include "os/posix_calls.hpp"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace flashmorph::os {

using posix::last_error;
using posix::retried;

namespace {

// 0666 less the umask: the mode that creating any file gives.
constexpr mode_t new_file_mode = 0666;

FileStatus status_from(const struct stat& found)
{
    FileStatus status;
    status.type = S_ISREG(found.st_mode)   ? FileStatus::Type::regular
                  : S_ISLNK(found.st_mode) ? FileStatus::Type::link
                                           : FileStatus::Type::other;
    status.identity = {static_cast<std::uint64_t>(found.st_dev),
                       static_cast<std::uint64_t>(found.st_ino)};
    status.links = static_cast<std::uint64_t>(found.st_nlink);
    status.mode = static_cast<std::uint32_t>(found.st_mode & 07777);
    status.owner = static_cast<std::uint32_t>(found.st_uid);
    status.group = static_cast<std::uint32_t>(found.st_gid);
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

bool names_a_device(const std::filesystem::path&)
{
    return false;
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

Moved InputFile::read(char* data, std::size_t size)
{
    return retried([&] { return ::read(native_, data, size); });
}

OutputFile::~OutputFile()
{
    close();
}

std::error_code OutputFile::open_existing(const std::filesystem::path& name)
{
    // Neither created nor truncated: it keeps every byte until rewritten.
    // Readable too where it may be, so that its old bytes can be put back.
    int descriptor = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    readable_ = descriptor >= 0;
    if (descriptor < 0 && errno == EACCES)
        descriptor = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return last_error();
    native_ = descriptor;
    open_ = true;
    return {};
}

std::error_code OutputFile::open_device(const std::filesystem::path& name)
{
    const int descriptor =
        ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC, new_file_mode);
    if (descriptor < 0)
        return last_error();
    native_ = descriptor;
    open_ = true;
    return {};
}

std::error_code OutputFile::open_duplicate(Native native)
{
    const int duplicate = fcntl(native, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return last_error();
    native_ = duplicate;
    open_ = true;
    return {};
}

Moved OutputFile::write(const char* data, std::size_t size)
{
    return retried([&] { return ::write(native_, data, size); });
}

std::error_code OutputFile::close()
{
    if (!open_)
        return {};
    open_ = false;
    // The descriptor is gone whatever close() says, so it is never retried.
    return ::close(native_) == 0 ? std::error_code() : last_error();
}

Moved copy(InputFile& input, Native output, std::size_t size)
{
#ifdef __linux__
    // Only a regular file's end is certain here: a file of /proc or /sys
    // says it holds nothing and has bytes all the same.
    if (input.kind() == InputFile::Kind::regular) {
        return retried([&] {
            return copy_file_range(input.native(), nullptr, output, nullptr, size, 0);
        });
    }
#else
    (void)input;
    (void)output;
    (void)size;
#endif
    return {0, std::make_error_code(std::errc::operation_not_supported)};
}

} // namespace flashmorph::os
