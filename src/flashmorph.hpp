// flashmorph: turns a TI-83 Plus Flash application (.8xk) into its TI-73
// version (.73k), a byte-for-byte copy with three header bytes replaced.
#ifndef FLASHMORPH_FLASHMORPH_HPP
#define FLASHMORPH_FLASHMORPH_HPP

#include <array>
#include <cstddef>
#include <filesystem>
#include <ios>
#include <vector>

namespace flashmorph {

// Exit statuses returned by run(); a POSIX shell shows -1 as 255.
constexpr int exit_converted = 0;
constexpr int exit_failed = -1;

// One byte that the conversion writes into the output's header.
struct HeaderPatch {
    std::streamoff offset; // from the first byte of the file
    unsigned char byte;
};

// Applied in this order after the copy. Offsets 12 and 15 lie in the
// signing date; 48 is the target-device byte, and 0x74 names the TI-73.
constexpr std::array<HeaderPatch, 3> header_patch_table{{
    {12, 0x08},
    {15, 0x01},
    {48, 0x74},
}};

// Large enough that the streams hand whole blocks to the system, small
// enough that memory stays flat whatever the size of the application.
constexpr std::size_t copy_block_size = std::size_t{64} * 1024;

enum class Outcome { converted, read_failed, write_failed };

// Copies every byte of `input` to `output`, then applies the header patch
// table. `output` must be seekable, as a file stream is: a patch beyond the
// end extends it with zero bytes. The copy stops at the first error.
Outcome convert(std::istream& input, std::ostream& output);

// The whole program: `arguments` are the command-line arguments after the
// program name, `console` receives every text. Returns the exit status.
int run(const std::vector<std::filesystem::path>& arguments,
        std::ostream& console);

} // namespace flashmorph

#endif
