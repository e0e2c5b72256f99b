#include "open/selection.hpp"

namespace flashmorph {

bool convert_selection(const std::vector<std::filesystem::path>& own,
                       const ConvertSelection& convert, const std::function<void()>& report)
{
    // A desktop's %F names every file of a selection in one run.
    std::vector<bool> converted;
    const bool all_converted = convert(own, converted);
    report();
    return all_converted;
}

} // namespace flashmorph
