// What the POSIX and the Windows platform files share.
#ifndef FLASHMORPH_PLATFORM_SHARED_HPP
#define FLASHMORPH_PLATFORM_SHARED_HPP

#include "platform.hpp"

#include <cstdint>
#include <string_view>
#include <system_error>

namespace flashmorph::platform::shared {

// `draw` where the system gave one; where it gave nothing at all, a number
// from the process's own, which still differs between two runs at once
// (the exclusive create settles any clash).
std::uint32_t draw_or_process_number(std::uint32_t draw, std::uint32_t process);

// Writes all of `content` to `file`, in as many writes as it takes; a write
// that takes nothing is an error, not a reason to try again.
std::error_code write_all(OutputFile& file, std::string_view content);

} // namespace flashmorph::platform::shared

#endif
