#include "convert.hpp"

#include <vector>

namespace flashmorph {

Outcome convert(std::istream& input, std::ostream& output,
                StopRequested stop_requested)
{
    std::vector<char> block(copy_block_size);
    while (input && output) {
        if (stop_requested != nullptr && stop_requested())
            return Outcome::stopped;
        input.read(block.data(), static_cast<std::streamsize>(block.size()));
        output.write(block.data(), input.gcount());
    }
    // The end of the input leaves it failed but not bad; a read error
    // (the stream buffer threw or reported an error) leaves it bad.
    if (input.bad())
        return Outcome::read_failed;

    for (const HeaderPatch& patch : header_patch_table) {
        output.seekp(patch.offset, std::ios::beg);
        output.put(static_cast<char>(patch.byte));
    }
    return output ? Outcome::converted : Outcome::write_failed;
}

} // namespace flashmorph
