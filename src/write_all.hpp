// Hands all of a buffer to a call that may take part of what it is given,
// as write() does: shared by the core and the system layer, which include
// nothing of each other.
#ifndef FLASHMORPH_WRITE_ALL_HPP
#define FLASHMORPH_WRITE_ALL_HPP

#include <string_view>
#include <system_error>

namespace flashmorph {

// Hands all of `data` to `write`, which returns how many `bytes` it took
// and an `error`, in as many calls as it takes. A call that takes nothing,
// or says it took more than it was given, is an error, not a reason to
// try again.
template <typename Write>
std::error_code write_all(Write write, std::string_view data)
{
    while (!data.empty()) {
        const auto written = write(data.data(), data.size());
        if (written.error)
            return written.error;
        if (written.bytes == 0 || written.bytes > data.size())
            return std::make_error_code(std::errc::io_error);
        data.remove_prefix(written.bytes);
    }
    return {};
}

} // namespace flashmorph

#endif
