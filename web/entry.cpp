// The web page's way into the core. The page passes an application through
// it one block at a time, as the browser reads the file, and takes each
// block back converted: memory stays at one block whatever the file's size.
// The conversion is the command line's own HeaderPatcher.
#include "convert.hpp"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace {

using flashmorph::header_patch_table;

// Where the page puts each block, with room behind it for the zero fill
// that a short file gets at its end.
char block[flashmorph::copy_block_size + flashmorph::minimum_output_size];
flashmorph::HeaderPatcher patcher;
std::string patch_report;

} // namespace

extern "C" {

// Starts a new file; returns where the page writes its blocks, each at
// most copy_block_size bytes.
EMSCRIPTEN_KEEPALIVE char* flashmorph_start()
{
    patcher = flashmorph::HeaderPatcher();
    return block;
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
    patcher.patch(block, size);
    return last ? patcher.finish(block, size) : size;
}

// What the last file's header patches did, one line each, as
// "12: 22 → 08" (offset, then old and new byte in hex; "none" where the
// file ended before the offset).
EMSCRIPTEN_KEEPALIVE const char* flashmorph_patch_report()
{
    patch_report.clear();
    for (std::size_t index = 0; index < header_patch_table.size(); ++index) {
        const auto& replaced = patcher.replaced()[index];
        char line[32];
        char old_byte[8] = "none";
        if (replaced)
            std::snprintf(old_byte, sizeof old_byte, "%02X", *replaced);
        std::snprintf(line, sizeof line, "%u: %s \u2192 %02X\n",
                      static_cast<unsigned>(header_patch_table[index].offset), old_byte,
                      header_patch_table[index].byte);
        patch_report += line;
    }
    return patch_report.c_str();
}

} // extern "C"
