// flashmorph's core: turns a TI-83 Plus Flash application (.8xk) into its
// TI-73 version (.73k), a byte-for-byte copy with three header bytes
// replaced. It knows streams only: no files, consoles or browsers, so the
// command line and the web page share it unchanged.
#ifndef FLASHMORPH_CONVERT_HPP
#define FLASHMORPH_CONVERT_HPP

#include <array>
#include <cstddef>
#include <ios>
#include <istream>
#include <ostream>

namespace flashmorph {

// One byte that the conversion writes into the output's header.
struct HeaderPatch {
    std::streamoff offset; // from the first byte of the file
    unsigned char byte;
};

// Applied in this order after the copy. Offsets 12 and 15 lie in the
// revision date (12 the day, 15 the year's low byte); 48 is the
// calculator type, and 0x74 names the TI-73.
constexpr std::array<HeaderPatch, 3> header_patch_table{{
    {12, 0x08},
    {15, 0x01},
    {48, 0x74},
}};

// The output is at least this long: the last patch is its final byte.
constexpr std::size_t minimum_output_size = 49;

// Large enough that the streams hand whole blocks to the system, small
// enough that memory stays flat whatever the size of the application.
constexpr std::size_t copy_block_size = std::size_t{64} * 1024;

enum class Outcome { converted, read_failed, write_failed, stopped };

// Asked between blocks; returning true ends the copy with Outcome::stopped.
using StopRequested = bool (*)();

// Copies every byte of `input` to `output`, then applies the header patch
// table. `output` must be seekable, as a file stream is: a patch beyond the
// end extends it with zero bytes. The copy stops at the first error.
Outcome convert(std::istream& input, std::ostream& output,
                StopRequested stop_requested = nullptr);

} // namespace flashmorph

#endif
