#include "open.hpp"

#include "run.hpp"

#include <cstddef>
#include <string>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

constexpr char open_usage_text[] =
    "Usage: flashmorph-open FILE.8xk...\n"
    "Converts each TI-83 Plus application named to its TI-73 version (.73k) beside it.\n";
constexpr char not_an_application_text[] = "Not an 8XK file!";

constexpr std::size_t extension_length = sizeof input_extension - 1;
static_assert(sizeof output_extension - 1 == extension_length);

// Whether `name` ends in the input's extension, in any case: Windows and
// Explorer keep the case that a file was given.
bool ends_in_input_extension(const fs::path::string_type& name)
{
    if (name.size() < extension_length)
        return false;
    for (std::size_t index = 0; index < extension_length; ++index) {
        auto character = name[name.size() - extension_length + index];
        if (character >= 'A' && character <= 'Z')
            character = static_cast<decltype(character)>(character - 'A' + 'a');
        if (character != static_cast<decltype(character)>(input_extension[index]))
            return false;
    }
    return true;
}

} // namespace

int open_files(const std::vector<fs::path>& names, std::string& report)
{
    if (names.empty()) {
        report += open_usage_text;
        return exit_failed;
    }
    bool all_converted = true;
    for (const fs::path& name : names) {
        const fs::path::string_type& text = name.native();
        const char* failure = not_an_application_text;
        if (ends_in_input_extension(text)) {
            // The base name is the name less its extension, as the command
            // line would be given it.
            fs::path output_name(text.substr(0, text.size() - extension_length));
            output_name += output_extension;
            failure = convert_file(name, output_name);
        }
        if (failure != nullptr) {
            all_converted = false;
            report += name.u8string() + ": " + failure + "\n";
        }
    }
    return all_converted ? exit_converted : exit_failed;
}

} // namespace flashmorph
