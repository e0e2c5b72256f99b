// The process around the program: its standard output, the signals that a
// failed write would end it by, and random numbers from the system.
#ifndef FLASHMORPH_OS_PROCESS_HPP
#define FLASHMORPH_OS_PROCESS_HPP

#include <cstdint>
#include <string_view>

namespace flashmorph::os {

// Makes a write past a pipe's reader or past the file size limit fail with
// an error that the program reports, where by default the system would end
// the program silently (SIGPIPE, SIGXFSZ). Called once, first.
void report_failed_writes();

// Writes all of `text` to standard output; false if it could not. (On
// Windows, as a console's text: a line ends in CR LF.)
bool write_standard_output(std::string_view text);

// 32 bits from the system's random generator, for a temporary's name:
// where the system gives nothing, a number from the process's own, which
// still differs between two runs at once (the exclusive create settles any
// clash).
std::uint32_t random_draw();

} // namespace flashmorph::os

#endif
