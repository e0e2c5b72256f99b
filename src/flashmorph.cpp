#include "flashmorph.hpp"

#include <cstddef>
#include <fstream>
#include <istream>
#include <ostream>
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

// A full disk may only show when the last buffered bytes reach the file.
bool close_checked(std::ofstream& stream)
{
    stream.close();
    return !stream.fail();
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

// Only a regular file that this run creates or truncates is ours to remove
// after a failure; a device, a pipe or the target of a link is the user's.
bool removable_on_failure(const fs::path& output_name)
{
    std::error_code error;
    const fs::file_type type = fs::symlink_status(output_name, error).type();
    return type == fs::file_type::not_found || type == fs::file_type::regular;
}

void remove_incomplete(const fs::path& output_name)
{
    // The failure has been reported already; a file that cannot be removed
    // changes neither the message nor the status.
    std::error_code error;
    fs::remove(output_name, error);
}

} // namespace

Outcome convert(std::istream& input, std::ostream& output)
{
    std::vector<char> block(copy_block_size);
    while (input && output) {
        input.read(block.data(), static_cast<std::streamsize>(block.size()));
        output.write(block.data(), input.gcount());
    }
    // The end of the input leaves it failed but not bad; a read error
    // (the stream buffer threw or reported an error) leaves it bad.
    if (input.bad())
        return Outcome::read_failed;

    for (const HeaderPatch& patch : header_patch_table) {
        output.seekp(patch.offset, std::ios::beg);
        output.put(static_cast<char>(patch.byte));
    }
    return output ? Outcome::converted : Outcome::write_failed;
}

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

    // Opening the output truncates it, so an output name that leads back
    // to the input through a link would destroy the input unread.
    if (names_one_file(input_name, output_name))
        return report(console, create_failed_text);

    const bool output_is_ours = removable_on_failure(output_name);
    std::ofstream output(output_name, std::ios::binary | std::ios::trunc);
    if (!output)
        return report(console, create_failed_text);

    Outcome outcome = convert(input, output);
    if (!close_checked(output) && outcome == Outcome::converted)
        outcome = Outcome::write_failed;
    input.close();

    if (outcome == Outcome::converted)
        return finish(console, exit_converted);
    // A cut-off .73k looks finished to the user; leave none behind.
    if (output_is_ours)
        remove_incomplete(output_name);
    return report(console, outcome == Outcome::read_failed ? read_failed_text
                                                           : write_failed_text);
}

} // namespace flashmorph
