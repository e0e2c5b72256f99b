#include "run.hpp"

#include "convert.hpp"
#include "replacement_file.hpp"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

constexpr char usage_text[] =
    "flashmorph v1.0 - Tarvelin\n\n"
    "This converts an 83+ 8XK Flash application to TI-73 format (73K).\n\n"
    "Usage: flashmorph [8XK filename]\n"
    "Do not include the extension.";
constexpr char open_failed_text[] = "Could not open 8XK file!";
constexpr char create_failed_text[] = "Could not create 73K file!";
constexpr char read_failed_text[] = "Could not read 8XK file!";
constexpr char write_failed_text[] = "Could not write 73K file!";

constexpr char input_extension[] = ".8xk";
constexpr char output_extension[] = ".73k";

// The extension is appended, never substituted: "app.8xk" names
// "app.8xk.8xk", exactly as the user typed it.
fs::path with_extension(const fs::path& base_name, const char* extension)
{
    fs::path name = base_name;
    name += extension;
    return name;
}

// Every run ends here, so a console that cannot take its text turns the
// status into a failure instead of passing silently.
int finish(std::ostream& console, int status)
{
    console.flush();
    return console ? status : exit_failed;
}

int report(std::ostream& console, const char* text)
{
    console << text;
    return finish(console, exit_failed);
}

bool is_folder(const fs::path& name)
{
    std::error_code error;
    return fs::is_directory(name, error);
}

bool names_one_file(const fs::path& first, const fs::path& second)
{
    std::error_code error; // a name that does not exist is no other's alias
    return fs::equivalent(first, second, error);
}

} // namespace

int run(const std::vector<fs::path>& arguments, std::ostream& console)
{
    if (arguments.size() != 1)
        return report(console, usage_text);

    const fs::path& base_name = arguments.front();
    const fs::path input_name = with_extension(base_name, input_extension);
    const fs::path output_name = with_extension(base_name, output_extension);

    std::ifstream input(input_name, std::ios::binary);
    if (!input || is_folder(input_name))
        return report(console, open_failed_text);

    // Writing the output would replace the input before it was read.
    if (names_one_file(input_name, output_name))
        return report(console, create_failed_text);

    ReplacementFile output(output_name);
    if (!output.is_open())
        return report(console, create_failed_text);

    const Outcome outcome = convert(input, output.stream());
    // Every return without a commit rolls the output back.
    if (outcome == Outcome::read_failed)
        return report(console, read_failed_text);
    if (outcome == Outcome::write_failed)
        return report(console, write_failed_text);
    switch (output.commit()) {
    case ReplacementFile::Commit::committed:
        return finish(console, exit_converted);
    case ReplacementFile::Commit::write_failed:
        return report(console, write_failed_text);
    case ReplacementFile::Commit::refused:
        break;
    }
    return report(console, create_failed_text);
}

} // namespace flashmorph
