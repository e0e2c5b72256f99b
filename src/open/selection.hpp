// One selection in a file manager as one run of flashmorph-open.
#ifndef FLASHMORPH_OPEN_SELECTION_HPP
#define FLASHMORPH_OPEN_SELECTION_HPP

#include <filesystem>
#include <functional>
#include <vector>

namespace flashmorph {

// Converts the files of one selection, `own` first, with `convert` (which
// says of each whether it converted, and returns whether all did: not
// where none is named), then tells of them with `report`, and returns
// whether this run's own files all converted.
//
// Explorer starts a program per selected file for a verb like
// flashmorph-open's, each with one name in full: the first of them takes
// the names of those started right after it, until none has come for a
// moment, converts them all, tells each run how its own files fared, and
// reports on them all at once; a run whose names it took waits for that,
// and converts (and reports on) them itself where the first run never
// answers. Any other
// run, and every run elsewhere (a desktop's %F names every file in one
// run), is a selection of its own.
using ConvertSelection = std::function<bool(const std::vector<std::filesystem::path>& names,
                                            std::vector<bool>& converted)>;
bool convert_selection(const std::vector<std::filesystem::path>& own,
                       const ConvertSelection& convert, const std::function<void()>& report);

} // namespace flashmorph

#endif
