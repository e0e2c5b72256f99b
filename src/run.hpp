// The command line: its one argument, its usage, its message and status.
#ifndef FLASHMORPH_RUN_HPP
#define FLASHMORPH_RUN_HPP

#include <filesystem>
#include <string_view>
#include <vector>

namespace flashmorph {

// Exit statuses returned by run(); a POSIX shell shows -1 as 255.
constexpr int exit_converted = 0;
constexpr int exit_failed = -1;

// Where run() writes its texts: standard output, or a test's double.
class Console {
public:
    // Writes all of `text`; false if it could not.
    virtual bool write(std::string_view text) = 0;

protected:
    ~Console() = default;
};

// The whole program: `arguments` are the command-line arguments after the
// program name, `console` receives every text. Returns the exit status.
int run(const std::vector<std::filesystem::path>& arguments, Console& console);

} // namespace flashmorph

#endif
