// What the POSIX side of the system layer shares: errno as an error, and
// a call run again where a signal interrupted it.
#ifndef FLASHMORPH_OS_POSIX_CALLS_HPP
#define FLASHMORPH_OS_POSIX_CALLS_HPP

#include "os/files.hpp"

#include <cerrno>
#include <system_error>

#include <sys/types.h>

namespace flashmorph::os::posix {

inline std::error_code last_error()
{
    return {errno, std::generic_category()};
}

// Runs a read, a write or a copy, again where a signal interrupted it.
template <typename Call>
Moved retried(Call call)
{
    for (;;) {
        const ssize_t bytes = call();
        if (bytes >= 0)
            return {static_cast<std::size_t>(bytes), {}};
        if (errno != EINTR)
            return {0, last_error()};
    }
}

} // namespace flashmorph::os::posix

#endif
