#include "platform_shared.hpp"

namespace flashmorph::platform::shared {

// The product wraps modulo 2 to the 32nd: process 1 gives 2654435761, process 2 gives 1013904226.
std::uint32_t draw_or_process_number(std::uint32_t draw, std::uint32_t process)
{
    // Knuth's multiplicative hash spreads neighbouring process numbers.
    return draw != 0 ? draw : process * 2654435761u;
}

std::error_code write_all(OutputFile& file, std::string_view content)
{
    return flashmorph::write_all(
        [&file](const char* data, std::size_t size) { return file.write(data, size); }, content);
}

} // namespace flashmorph::platform::shared
