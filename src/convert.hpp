// flashmorph's core: turns a TI-83 Plus Flash application (.8xk) into its
// TI-73 version (.73k), a byte-for-byte copy with three header bytes
// replaced. It knows blocks and an abstract pair of files only: no real
// files, consoles or browsers, so the command line and the web page share
// it unchanged, and tests can hand it files that fail on purpose.
#ifndef FLASHMORPH_CONVERT_HPP
#define FLASHMORPH_CONVERT_HPP

#include "write_all.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace flashmorph {

// One byte that the conversion writes into the output's header.
struct HeaderPatch {
    std::uint64_t offset; // from the first byte of the file
    unsigned char byte;
};

// A Flash file starts with this signature; byte 48 of its header names the
// calculator it is for.
constexpr std::string_view flash_signature = "**TIFL**";
constexpr std::uint64_t calculator_type_offset = 48;
constexpr unsigned char ti73_calculator_type = 0x74;

// Offsets 12 and 15 lie in the revision date (12 the day, 15 the year's
// low byte); the calculator type becomes the TI-73's.
constexpr std::array<HeaderPatch, 3> header_patch_table{{
    {12, 0x08},
    {15, 0x01},
    {calculator_type_offset, ti73_calculator_type},
}};

// The output reaches at least as far as the last patched byte: a shorter
// input is extended with zero bytes up to it.
constexpr std::size_t minimum_output_size = [] {
    std::uint64_t end = 0;
    for (const HeaderPatch& patch : header_patch_table)
        end = patch.offset + 1 > end ? patch.offset + 1 : end;
    return static_cast<std::size_t>(end);
}();

// Large enough that the system moves whole blocks at a time, small enough
// that memory stays flat whatever the size of the application.
constexpr std::size_t copy_block_size = std::size_t{64} * 1024;
static_assert(copy_block_size >= minimum_output_size,
              "the header and the zero fill of a short input must fit in one block");

// Where every block passes, with room behind it for the zero fill of a
// short input. The front end that converts owns it, so that the core keeps
// no state of its own between calls.
using Block = std::array<char, copy_block_size + minimum_output_size>;

// Patches the header as the file passes through it, block after block, so
// that the output is written strictly forward and never sought in.
class HeaderPatcher {
public:
    // `block` holds the next `size` bytes of the file; the patches that fall
    // inside it are applied in place.
    void patch(char* block, std::size_t size);

    // Once the input has ended: appends to `block`, which already holds
    // `size` patched bytes and has room for minimum_output_size more, the
    // zero fill that a short input needs, patched, and returns the block's
    // new size.
    std::size_t finish(char* block, std::size_t size);

    // What each patch of the table found in the input: the byte it
    // replaced, or nothing where the input ended before its offset.
    using ReplacedBytes = std::array<std::optional<unsigned char>, header_patch_table.size()>;
    const ReplacedBytes& replaced() const { return replaced_; }

    // What the header says about the file once it has passed. Every file
    // converts all the same; a front end may tell its user about one that
    // is plainly not a TI-83 Plus application.
    enum class Note { none, not_a_flash_application, already_ti73 };
    Note note() const;

private:
    std::uint64_t position_ = 0; // of the next byte to pass
    ReplacedBytes replaced_{};
    // How many of the file's first bytes matched the signature, in a row.
    std::size_t signature_matched_ = 0;
};

// The input and the output that a conversion moves bytes between: in the
// command line two open files, in its tests doubles that fail on purpose.
class Transfer {
public:
    struct Result {
        std::size_t bytes = 0;
        std::error_code error;
    };

    // Reads at most `size` bytes of the input into `data`: none, and no
    // error, once the input has ended.
    virtual Result read(char* data, std::size_t size) = 0;
    // Writes at most `size` bytes of `data` to the output, at least one
    // unless it fails; the rest is for the next call.
    virtual Result write(const char* data, std::size_t size) = 0;
    // Moves at most `size` bytes from the input to the output without
    // passing them through the program, where the system can. Returns how
    // many it moved: 0 with no error once the input has ended. An error
    // says only that this way stops here: the conversion goes on with
    // read() and write() from where it stopped, and they report a real
    // failure of either file. A system without its own copy fails every
    // call.
    virtual Result copy(std::size_t size) = 0;

protected:
    ~Transfer() = default;
};

enum class Outcome { converted, read_failed, write_failed };

// Copies every byte of the input to the output with the header patched on
// the way. The output is only ever written forward, so any will do: a
// file, a pipe, a device. The first block goes through the program, and
// holds the whole header; the rest is left to the system where it can
// copy it itself, through `block`. The copy stops at the first error.
Outcome convert(Transfer& files, Block& block);

} // namespace flashmorph

#endif
