#include "open/open.hpp"

#include "convert_file.hpp"
#include "os/files.hpp"
#include "run.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

constexpr char open_usage_text[] =
    "Usage: flashmorph-open FILE.8xk...\n"
    "Converts each TI-83 Plus application named to its TI-73 version (.73k) beside it.\n";
constexpr char not_an_application_text[] = "Not an 8XK file!";
constexpr char same_output_text[] = "Its 73K file was just written from another 8XK file!";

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

// The regular file that `name` leads to, where it is one.
std::optional<os::FileIdentity> regular_file(const fs::path& name)
{
    const os::FileStatus found = os::status(name);
    if (found.type != os::FileStatus::Type::regular)
        return std::nullopt;
    return found.identity;
}

bool among(const std::vector<os::FileIdentity>& files, const std::optional<os::FileIdentity>& file)
{
    return file && std::find(files.begin(), files.end(), *file) != files.end();
}

void append_utf8(std::string& text, char32_t character)
{
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xc0 | character >> 6);
        text += static_cast<char>(0x80 | (character & 0x3f));
    } else if (character < 0x10000) {
        text += static_cast<char>(0xe0 | character >> 12);
        text += static_cast<char>(0x80 | (character >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (character & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | character >> 18);
        text += static_cast<char>(0x80 | (character >> 12 & 0x3f));
        text += static_cast<char>(0x80 | (character >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (character & 0x3f));
    }
}

// UTF-16 as UTF-8, half a surrogate pair as U+FFFD.
[[maybe_unused]] std::string from_utf16(const std::wstring& units)
{
    std::string text;
    for (std::size_t index = 0; index < units.size(); ++index) {
        const auto unit = static_cast<char32_t>(units[index] & 0xffff);
        const bool high = unit >= 0xd800 && unit <= 0xdbff;
        const bool low = unit >= 0xdc00 && unit <= 0xdfff;
        const auto next = index + 1 < units.size()
                              ? static_cast<char32_t>(units[index + 1] & 0xffff)
                              : char32_t{0};
        if (high && next >= 0xdc00 && next <= 0xdfff) {
            append_utf8(text, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
            ++index;
        } else {
            append_utf8(text, high || low ? char32_t{0xfffd} : unit);
        }
    }
    return text;
}

} // namespace

std::string report_name(const fs::path& name)
{
#ifdef _WIN32
    return from_utf16(name.native());
#else
    return name.native();
#endif
}

int open_files(const std::vector<fs::path>& names, std::string& report,
               std::vector<bool>& converted)
{
    converted.assign(names.size(), false);
    if (names.empty()) {
        report += open_usage_text;
        return exit_failed;
    }
    // The files this run has converted, and the .73k files it has written:
    // a.8xk named twice converts once; a.8xk and a.8XK, on a file system
    // that tells them apart, lead to one output, and the second would
    // replace the first's.
    std::vector<os::FileIdentity> inputs;
    std::vector<os::FileIdentity> written;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const fs::path::string_type& text = names[index].native();
        Failure failure = Failure::none;
        const char* said = not_an_application_text;
        if (ends_in_input_extension(text)) {
            // The base name is the name less its extension, as the command
            // line would be given it.
            fs::path output_name(text.substr(0, text.size() - extension_length));
            output_name += output_extension;
            const std::optional<os::FileIdentity> input = regular_file(names[index]);
            if (among(inputs, input)) {
                said = nullptr;
            } else if (among(written, regular_file(output_name))) {
                said = same_output_text;
            } else {
                failure = convert_file(names[index], output_name);
                said = message(failure);
                const std::optional<os::FileIdentity> made = regular_file(output_name);
                if (failure == Failure::none && made) {
                    written.push_back(*made);
                    if (input)
                        inputs.push_back(*input);
                }
            }
        }
        converted[index] = said == nullptr;
        if (said != nullptr)
            report += report_name(names[index]) + ": " + said + "\n";
    }
    return std::all_of(converted.begin(), converted.end(), [](bool done) { return done; })
               ? exit_converted
               : exit_failed;
}

} // namespace flashmorph
