// The command line's front end over the conversion.
#ifndef FLASHMORPH_RUN_HPP
#define FLASHMORPH_RUN_HPP

#include <filesystem>
#include <ostream>
#include <vector>

namespace flashmorph {

// Exit statuses returned by run(); a POSIX shell shows -1 as 255.
constexpr int exit_converted = 0;
constexpr int exit_failed = -1;

// The whole program: `arguments` are the command-line arguments after the
// program name, `console` receives every text. Returns the exit status.
int run(const std::vector<std::filesystem::path>& arguments,
        std::ostream& console);

} // namespace flashmorph

#endif
