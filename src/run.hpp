// The command line's front end over the conversion.
#ifndef FLASHMORPH_RUN_HPP
#define FLASHMORPH_RUN_HPP

#include <filesystem>
#include <string_view>
#include <vector>

namespace flashmorph {

// Exit statuses returned by run(); a POSIX shell shows -1 as 255.
constexpr int exit_converted = 0;
constexpr int exit_failed = -1;

// What a base name is followed by: the input's and the output's names.
inline constexpr char input_extension[] = ".8xk";
inline constexpr char output_extension[] = ".73k";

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

// The conversion of one file, with every rule of the command line: writes
// the TI-73 version of `input_name` as `output_name`, which replaces an old
// file only once it is complete. Returns the command line's message for
// what went wrong, or nullptr once converted.
const char* convert_file(const std::filesystem::path& input_name,
                         const std::filesystem::path& output_name);

} // namespace flashmorph

#endif
