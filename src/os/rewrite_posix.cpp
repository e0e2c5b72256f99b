#include "os/rewrite.hpp"

#include "os/posix_calls.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace flashmorph::os {

using posix::last_error;
using posix::retried;

namespace {

#ifdef __linux__
// The file systems that write every changed block of a file to new
// space, as statfs() names them.
bool changed_blocks_move(unsigned long type)
{
    constexpr unsigned long zfs = 0x2fc12fc1;
    constexpr unsigned long bcachefs = 0xca451a4e;
    return type == BTRFS_SUPER_MAGIC || type == zfs || type == bcachefs ||
           type == NILFS_SUPER_MAGIC;
}

// fallocate(), again where a signal interrupted it.
int allocate(int file, int mode, std::uint64_t size)
{
    for (;;) {
        const int result = fallocate(file, mode, 0, static_cast<off_t>(size));
        if (result == 0 || errno != EINTR)
            return result;
    }
}

bool cannot_allocate(int error)
{
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}
#endif

} // namespace

std::error_code measure_room(Native file, Room& room)
{
    struct stat found {};
    struct statvfs space {};
    if (fstat(file, &found) != 0 || fstatvfs(file, &space) != 0)
        return last_error();
    room.size = static_cast<std::uint64_t>(found.st_size);
    room.allocated = static_cast<std::uint64_t>(found.st_blocks) * 512;
    room.free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
#ifdef __linux__
    struct statfs kind {};
    if (fstatfs(file, &kind) == 0)
        room.changed_blocks_move = changed_blocks_move(static_cast<unsigned long>(kind.f_type));
#endif
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room.largest_file = limit.rlim_cur;
    return {};
}

std::error_code reserve(Native file, std::uint64_t size)
{
#ifdef __linux__
    if (size == 0)
        return {};
    // Beyond the old end, blocks are reserved without changing the size.
    if (allocate(file, FALLOC_FL_KEEP_SIZE, size) != 0)
        return cannot_allocate(errno) ? std::make_error_code(std::errc::operation_not_supported)
                                      : last_error();
#ifdef FALLOC_FL_UNSHARE_RANGE
    // Over blocks that the file has, reserving does nothing; blocks it
    // shares must be made its own first, or writing them takes new ones.
    // Most file systems share none, and know no such call.
    if (allocate(file, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, size) != 0 &&
        !cannot_allocate(errno))
        return last_error();
#endif
    return {};
#else
    (void)file;
    (void)size;
    return std::make_error_code(std::errc::operation_not_supported);
#endif
}

std::error_code read_at(Native file, std::uint64_t offset, char* data, std::size_t size)
{
    while (size > 0) {
        const Moved got =
            retried([&] { return pread(file, data, size, static_cast<off_t>(offset)); });
        if (got.error)
            return got.error;
        if (got.bytes == 0)
            return std::make_error_code(std::errc::io_error); // it shrank meanwhile
        data += got.bytes;
        offset += got.bytes;
        size -= got.bytes;
    }
    return {};
}

std::error_code write_at(Native file, std::uint64_t offset, std::string_view data)
{
    return flashmorph::write_all(
        [&](const char* part, std::size_t size) {
            const Moved written =
                retried([&] { return pwrite(file, part, size, static_cast<off_t>(offset)); });
            offset += written.bytes;
            return written;
        },
        data);
}

std::error_code cut_at(Native file, std::uint64_t size)
{
    return ftruncate(file, static_cast<off_t>(size)) == 0 ? std::error_code() : last_error();
}

std::error_code sync(Native file)
{
    return fsync(file) == 0 ? std::error_code() : last_error();
}

} // namespace flashmorph::os
