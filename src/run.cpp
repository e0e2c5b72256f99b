#include "run.hpp"

#include "convert.hpp"
#include "platform.hpp"
#include "replacement_file.hpp"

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
    const fs::path input_name = with_extension(base_name, input_extension);
    const fs::path output_name = with_extension(base_name, output_extension);

    platform::InputFile input;
    if (input.open(input_name) || input.is_folder())
        return report(console, open_failed_text);

    ReplacementFile output(output_name, input.identity());
    if (!output.is_open())
        return report(console, create_failed_text);

    platform::FileTransfer files(input, output.file());
    const Outcome outcome = convert(files);
    // Every return without a commit rolls the output back.
    if (outcome == Outcome::read_failed)
        return report(console, read_failed_text);
    if (outcome == Outcome::write_failed)
        return report(console, write_failed_text);
    switch (output.commit()) {
    case ReplacementFile::Commit::committed:
        return exit_converted;
    case ReplacementFile::Commit::write_failed:
        return report(console, write_failed_text);
    case ReplacementFile::Commit::refused:
        break;
    }
    return report(console, create_failed_text);
}

} // namespace flashmorph
