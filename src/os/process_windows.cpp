#include "os/process.hpp"

#include "os/files.hpp"

#include <system_error>

#include <windows.h>

#include <bcrypt.h>
#include <io.h>

namespace flashmorph::os {

void report_failed_writes()
{
    // Windows ends no program for a write to a closed pipe or a large file:
    // such writes fail with an error already.
}

bool write_standard_output(std::string_view text)
{
    // The C runtime's standard output, in text mode as a console's is: a
    // line break becomes CR LF.
    return !flashmorph::write_all(
        [](const char* data, std::size_t size) -> Moved {
            const unsigned part = size < (1u << 30) ? static_cast<unsigned>(size) : 1u << 30;
            const int written = _write(1, data, part);
            if (written < 0)
                return {0, std::make_error_code(std::errc::io_error)};
            return {static_cast<std::size_t>(written), {}};
        },
        text);
}

std::uint32_t random_draw()
{
    std::uint32_t draw = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&draw), sizeof draw,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        draw = 0;
    // Knuth's multiplicative hash spreads neighbouring process numbers.
    return draw != 0 ? draw : static_cast<std::uint32_t>(GetCurrentProcessId()) * 2654435761u;
}

} // namespace flashmorph::os
