#include "run.hpp"

#include "convert_file.hpp"

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

constexpr char usage_text[] =
    "flashmorph v1.0 - Tarvelin\n\n"
    "This converts an 83+ 8XK Flash application to TI-73 format (73K).\n\n"
    "Usage: flashmorph [8XK filename]\n"
    "Do not include the extension.";

// The extension is appended, never substituted: "app.8xk" names
// "app.8xk.8xk", exactly as the user typed it.
fs::path with_extension(const fs::path& base_name, const char* extension)
{
    fs::path name = base_name;
    name += extension;
    return name;
}

// Every failure is told, and the status says so whether or not the
// console could take the text.
int report(Console& console, const char* text)
{
    console.write(text);
    return exit_failed;
}

} // namespace

int run(const std::vector<fs::path>& arguments, Console& console)
{
    if (arguments.size() != 1)
        return report(console, usage_text);
    const fs::path& base_name = arguments.front();
    const Failure failure = convert_file(with_extension(base_name, input_extension),
                                         with_extension(base_name, output_extension));
    return failure != Failure::none ? report(console, message(failure)) : exit_converted;
}

} // namespace flashmorph
