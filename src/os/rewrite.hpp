// What rewriting a file in place asks of the system, where its folder
// takes no new file: how much room its file system has for the new bytes,
// room reserved ahead where it can be, writes and reads at a place, the
// file cut to a length, its bytes sent to the disk. The rewrite itself,
// and what makes it safe, is the command line's (src/rewrite_in_place.hpp).
#ifndef FLASHMORPH_OS_REWRITE_HPP
#define FLASHMORPH_OS_REWRITE_HPP

#include "os/files.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace flashmorph::os {

struct Room {
    // The file's size now, and the bytes of the blocks it has (fewer where
    // it has holes, each of which a rewrite fills with a new block).
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;
    // What this user may still take of its file system; as much as there
    // is where the system cannot say.
    std::uint64_t free = UINT64_MAX;
    // Whether its file system writes every changed block to new space
    // (copy-on-write: btrfs, ZFS), so that even bytes written over old
    // ones need room.
    bool changed_blocks_move = false;
    // The largest file this process may write (ulimit -f), where limited.
    std::optional<std::uint64_t> largest_file;
};

std::error_code measure_room(Native file, Room& room);

// Reserves the blocks for the first `size` bytes of `file` without
// changing its size, its blocks shared with another file (XFS with
// reflink) made its own, so that writing them cannot run out of space.
// errc::operation_not_supported where the file system cannot reserve
// (ext2, NFSv3, many FUSE file systems); errc::no_space_on_device where
// the room is not there.
std::error_code reserve(Native file, std::uint64_t size);

// Reads exactly `size` bytes at `offset` into `data`.
std::error_code read_at(Native file, std::uint64_t offset, char* data, std::size_t size);
// Writes all of `data` at `offset`.
std::error_code write_at(Native file, std::uint64_t offset, std::string_view data);
// Cuts (or extends) the file to `size` bytes.
std::error_code cut_at(Native file, std::uint64_t size);
// Sends the file's bytes to the disk, so that a full one says so now.
std::error_code sync(Native file);

} // namespace flashmorph::os

#endif
