// The web page's way into the core. The page passes an application through
// it one block at a time, as the browser reads the file, and takes each
// block back converted: memory stays at one block whatever the file's size.
// The conversion is the command line's own HeaderPatcher; beside it, each
// output's checksum is taken on the way, so that a batch's .zip needs no
// second pass over any output.
#include "convert.hpp"
#include "zip_archive.hpp"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using flashmorph::header_patch_table;
using flashmorph::HeaderPatcher;

// Where the page puts each block, with room behind it for the zero fill
// that a short file gets at its end.
flashmorph::Block block;

// The file passing through now.
struct Conversion {
    HeaderPatcher patcher;
    bool checksummed = true; // for a .zip; one file's download needs none
    flashmorph::web::Crc32 crc;
    std::uint64_t size = 0; // of the output so far
};
Conversion conversion;

// Where the page writes an output's name for the archive, in UTF-8: the
// longest the format can say, and one byte to tell a longer one.
char name[0x10000];

flashmorph::web::ZipArchive archive;
// The bytes last handed to the page, which copies them at once: an entry's
// local header and its central record, one after the other, or the end.
flashmorph::web::ZipArchive::Headers headers;
std::string handed_out;

} // namespace

extern "C" {

// Starts a new file, whose output's checksum is taken where `checksum` is
// not 0; returns where the page writes its blocks, each at most
// copy_block_size bytes.
EMSCRIPTEN_KEEPALIVE char* flashmorph_start(int checksum)
{
    conversion = Conversion();
    conversion.checksummed = checksum != 0;
    return block.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_block_size()
{
    return flashmorph::copy_block_size;
}

// Converts the `size` bytes in the block, which continue the file, in
// place. `last` says that the file has ended (`size` may then be 0).
// Returns how many bytes of the block the page takes as output.
EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_convert_block(std::size_t size, int last)
{
    if (size > flashmorph::copy_block_size)
        return 0;
    conversion.patcher.patch(block.data(), size);
    if (last)
        size = conversion.patcher.finish(block.data(), size);
    if (conversion.checksummed)
        conversion.crc.update(block.data(), size);
    conversion.size += size;
    return size;
}

// From this offset on, a file's bytes come out as they went in (the header
// patches and the zero fill of a short file all lie before it): where no
// checksum is taken, the page need not pass them through.
EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_unchanged_from()
{
    return flashmorph::minimum_output_size;
}

// The header patch table, and what each patch found in the last file: the
// page puts it into words.
EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_patch_count()
{
    return header_patch_table.size();
}

EMSCRIPTEN_KEEPALIVE std::uint32_t flashmorph_patch_offset(std::size_t index)
{
    return index < header_patch_table.size()
               ? static_cast<std::uint32_t>(header_patch_table[index].offset)
               : 0;
}

EMSCRIPTEN_KEEPALIVE int flashmorph_patch_byte(std::size_t index)
{
    return index < header_patch_table.size() ? header_patch_table[index].byte : -1;
}

// The byte that the patch replaced in the last file, or -1 where the file
// ended before its offset.
EMSCRIPTEN_KEEPALIVE int flashmorph_patch_replaced(std::size_t index)
{
    if (index >= header_patch_table.size())
        return -1;
    const auto& replaced = conversion.patcher.replaced()[index];
    return replaced ? *replaced : -1;
}

// What the header says about the last file, as HeaderPatcher::Note counts
// them: 0 nothing, 1 plainly no Flash application, 2 already the TI-73's.
// web/converter.js names them by these numbers.
using Note = flashmorph::HeaderPatcher::Note;
static_assert(static_cast<int>(Note::none) == 0 &&
                  static_cast<int>(Note::not_a_flash_application) == 1 &&
                  static_cast<int>(Note::already_ti73) == 2,
              "the notes' numbers are web/converter.js's too");
EMSCRIPTEN_KEEPALIVE int flashmorph_note()
{
    return static_cast<int>(conversion.patcher.note());
}

// Starts the .zip of a new batch.
EMSCRIPTEN_KEEPALIVE void flashmorph_zip_start()
{
    archive = flashmorph::web::ZipArchive();
}

// Where the page writes an output's name before it adds it to the .zip.
EMSCRIPTEN_KEEPALIVE char* flashmorph_name_buffer()
{
    return name;
}

EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_name_buffer_size()
{
    return sizeof name;
}

// Adds the last file's output to the batch's .zip under the name of
// `name_size` bytes in the name buffer. Returns the size of the entry's
// local header, which flashmorph_zip_bytes() then holds, the output to
// follow it, and after it the entry's central record, of
// flashmorph_zip_central_size() bytes, for the page to keep in order until
// the last output; 0 where the name is longer than the .zip can say.
EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_zip_add(std::size_t name_size)
{
    handed_out.clear();
    if (name_size > sizeof name || !conversion.checksummed ||
        !archive.add(std::string_view(name, name_size), conversion.size, conversion.crc.value(),
                     flashmorph::web::dos_time_now(), headers))
        return 0;
    handed_out = headers.local + headers.central;
    return headers.local.size();
}

EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_zip_central_size()
{
    return handed_out.size() - headers.local.size();
}

// Ends the batch's .zip. Returns the size of what follows the central
// records, which flashmorph_zip_bytes() then holds.
EMSCRIPTEN_KEEPALIVE std::size_t flashmorph_zip_finish()
{
    handed_out = archive.finish();
    return handed_out.size();
}

EMSCRIPTEN_KEEPALIVE const char* flashmorph_zip_bytes()
{
    return handed_out.data();
}

} // extern "C"
