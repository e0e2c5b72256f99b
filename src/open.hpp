// flashmorph-open, the file managers' way in: converts each .8xk file named
// in full (as Explorer's context menu, a drop onto the program or a Linux
// desktop's "Open With" name them) exactly as the command line converts a
// base name, and reports every file that failed at once.
#ifndef FLASHMORPH_OPEN_HPP
#define FLASHMORPH_OPEN_HPP

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace flashmorph {

// Converts every file in `names`, whose names must end in .8xk in any case
// (hello.8xk, HELLO.8XK), to the .73k beside it, and appends to `report` a
// line for each that failed: its name, ": " and the command line's message
// for it. Returns exit_converted when every file converted, exit_failed
// otherwise (and with the usage in `report` when no file is named).
int open_files(const std::vector<std::filesystem::path>& names, std::string& report);

// How many of a report's lines a desktop message shows before it says how
// many more there are.
constexpr std::size_t desktop_report_lines = 15;

// `report` as a desktop shows it: its first desktop_report_lines lines and
// "and K more", in valid UTF-8 whatever bytes the names hold (U+FFFD for
// any that are not).
std::string desktop_message(std::string_view report);

} // namespace flashmorph

#endif
