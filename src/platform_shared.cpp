/*
 * Installs the ending handler once per process, derives a fallback for a zero draw, and repeats
 * partial writes until the content is used up.
 */
#include "platform_shared.hpp"

namespace flashmorph::platform::shared {

void watch_endings()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    install_ending_handler();
}

// The product wraps modulo 2 to the 32nd: process 1 gives 2654435761, process 2 gives 1013904226.
std::uint32_t draw_or_process_number(std::uint32_t draw, std::uint32_t process)
{
    // Knuth's multiplicative hash spreads neighbouring process numbers.
    return draw != 0 ? draw : process * 2654435761u;
}

std::error_code write_all(OutputFile& file, std::string_view content)
{
    while (!content.empty()) {
        const Transfer::Result written = file.write(content.data(), content.size());
        if (written.error)
            return written.error;
        // A count beyond what is left would make remove_prefix undefined.
        if (written.bytes == 0 || written.bytes > content.size())
            return std::make_error_code(std::errc::io_error);
        content.remove_prefix(written.bytes);
    }
    return {};
}

} // namespace flashmorph::platform::shared
