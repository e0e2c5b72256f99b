#include "os/process.hpp"

#include "os/posix_calls.hpp"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif

namespace flashmorph::os {

void report_failed_writes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool write_standard_output(std::string_view text)
{
    return !flashmorph::write_all(
        [](const char* data, std::size_t size) {
            return posix::retried([&] { return ::write(STDOUT_FILENO, data, size); });
        },
        text);
}

std::uint32_t random_draw()
{
    std::uint32_t draw = 0;
#ifdef __linux__
    if (getrandom(&draw, sizeof draw, 0) == static_cast<ssize_t>(sizeof draw))
        return draw;
#endif
    const int source = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source >= 0) {
        if (::read(source, &draw, sizeof draw) != static_cast<ssize_t>(sizeof draw))
            draw = 0;
        ::close(source);
    }
    // Knuth's multiplicative hash spreads neighbouring process numbers.
    return draw != 0 ? draw : static_cast<std::uint32_t>(getpid()) * 2654435761u;
}

} // namespace flashmorph::os
