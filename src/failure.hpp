// Why a conversion of one file failed, from the moment its output is
// chosen to the message that tells it: each failure has exactly one
// message, the same in the command line and in flashmorph-open's report.
#ifndef FLASHMORPH_FAILURE_HPP
#define FLASHMORPH_FAILURE_HPP

namespace flashmorph {

enum class Failure {
    none,
    // The input is missing, unreadable, a folder or a device.
    input_not_opened,
    // The output may not or cannot be made (read-only, the input itself,
    // a name that cannot be looked at or followed, no temporary beside
    // it, too large to rewrite in place, its old attributes not to be
    // kept), or could not be put in place: nothing of the old one changed.
    output_refused,
    // Reading the input failed part-way.
    input_not_read,
    // Writing the output failed, at any point up to its close.
    output_not_written,
};

// The message that tells `failure`; nullptr for none.
constexpr const char* message(Failure failure)
{
    switch (failure) {
    case Failure::input_not_opened:
        return "Could not open 8XK file!";
    case Failure::output_refused:
        return "Could not create 73K file!";
    case Failure::input_not_read:
        return "Could not read 8XK file!";
    case Failure::output_not_written:
        return "Could not write 73K file!";
    case Failure::none:
        break;
    }
    return nullptr;
}

} // namespace flashmorph

#endif
