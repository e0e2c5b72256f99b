// flashmorph-open, the file managers' way in: converts each .8xk file named
// in full (as Explorer's context menu, a drop onto the program or a Linux
// desktop's "Open With" name them) exactly as the command line converts a
// base name, and reports every file that failed at once.
#ifndef FLASHMORPH_OPEN_OPEN_HPP
#define FLASHMORPH_OPEN_OPEN_HPP

#include <filesystem>
#include <string>
#include <vector>

namespace flashmorph {

// Converts every file in `names`, whose names must end in .8xk in any case
// (hello.8xk, HELLO.8XK), to the .73k beside it, and appends to `report` a
// line for each that failed: its report_name(), ": "
// and the command line's message for it. A file named twice converts once.
// `converted` gets whether each name's file converted. Returns
// exit_converted when every file converted, exit_failed otherwise (and
// with the usage in `report` when no file is named).
int open_files(const std::vector<std::filesystem::path>& names, std::string& report,
               std::vector<bool>& converted);

// `name` as a report's line gives it, never failing: a POSIX name's bytes
// as they are (desktop_message() makes a message valid UTF-8), a Windows
// name in UTF-8, where half a surrogate pair, which NTFS allows, becomes
// U+FFFD.
std::string report_name(const std::filesystem::path& name);

} // namespace flashmorph

#endif
