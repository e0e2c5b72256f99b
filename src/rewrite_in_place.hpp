// The output rewritten in place, where its folder takes no new file: the
// one way of writing an existing file that changes its own bytes, so it
// goes ahead only once the whole new content is in memory and known to
// fit, and puts the old bytes back where a write fails after all.
#ifndef FLASHMORPH_REWRITE_IN_PLACE_HPP
#define FLASHMORPH_REWRITE_IN_PLACE_HPP

#include "os/files.hpp"
#include "os/rewrite.hpp"

#include <cstdint>
#include <string_view>
#include <system_error>

namespace flashmorph {

// The largest output that can be rewritten in place: it is held in memory
// whole before the old file loses a byte. A TI-83 Plus application is a
// few hundred KiB.
constexpr std::size_t largest_rewrite = std::size_t{64} << 20;

// The room that writing `size` bytes over a file takes on a file system
// that writes every changed block to new space: the bytes, and the records
// that each written block costs beside them (checksums, extents), rounded
// well up.
std::uint64_t copy_on_write_room(std::uint64_t size);

// Replaces the content of the regular file open as `file` with `content`,
// and closes it. Nothing is changed unless the file size limit allows the
// content and the room for it is there: reserved where the file system
// can reserve; where it cannot, the part past the old end written there
// first and sent to the disk, and a file with holes, whose every rewritten
// byte may need a new block, only where the free space holds it all; on a
// file system whose changed blocks move, only where the free space holds
// copy_on_write_room(). From the first write to the last, no signal ends
// the program. A write that fails then has the old bytes put back, where
// the file could be read.
std::error_code rewrite_in_place(os::OutputFile& file, std::string_view content);

} // namespace flashmorph

#endif
