#include "open.hpp"

#include "platform.hpp"
#include "run.hpp"

#include <algorithm>
#include <cstddef>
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

} // namespace

int open_files(const std::vector<fs::path>& names, std::string& report)
{
    if (names.empty()) {
        report += open_usage_text;
        return exit_failed;
    }
    bool all_converted = true;
    // The .73k files this run has written: a.8xk and a.8XK, on a file
    // system that tells them apart, lead to one, and the second would
    // replace the first's.
    std::vector<platform::FileIdentity> written;
    for (const fs::path& name : names) {
        const fs::path::string_type& text = name.native();
        const char* failure = not_an_application_text;
        if (ends_in_input_extension(text)) {
            // The base name is the name less its extension, as the command
            // line would be given it.
            fs::path output_name(text.substr(0, text.size() - extension_length));
            output_name += output_extension;
            const platform::FileStatus before = platform::status(output_name);
            if (before.type == platform::FileStatus::Type::regular &&
                std::find(written.begin(), written.end(), before.identity) != written.end()) {
                failure = same_output_text;
            } else {
                failure = convert_file(name, output_name);
                const platform::FileStatus made = platform::status(output_name);
                if (failure == nullptr && made.type == platform::FileStatus::Type::regular)
                    written.push_back(made.identity);
            }
        }
        if (failure != nullptr) {
            all_converted = false;
            report += name.u8string() + ": " + failure + "\n";
        }
    }
    return all_converted ? exit_converted : exit_failed;
}

namespace {

// The length of the UTF-8 sequence at the start of `text` if it is a valid
// one (no overlong form, no surrogate, nothing past U+10FFFF), else 0.
std::size_t valid_sequence(std::string_view text)
{
    const auto byte = [&text](std::size_t index) {
        return static_cast<unsigned char>(text[index]);
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t index = 2; index < length; ++index) {
        if (byte(index) < 0x80 || byte(index) > 0xbf)
            return 0;
    }
    return length;
}

} // namespace

std::string desktop_message(std::string_view report)
{
    std::string message;
    std::size_t lines = 0;
    while (!report.empty() && lines < desktop_report_lines) {
        const std::size_t end = std::min(report.find('\n'), report.size() - 1) + 1;
        message += report.substr(0, end);
        report.remove_prefix(end);
        ++lines;
    }
    const auto more = static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n'));
    if (more > 0)
        message += "and " + std::to_string(more) + " more\n";
    // A desktop refuses a whole message that is not UTF-8 (GLib does).
    std::string valid;
    for (std::string_view rest = message; !rest.empty();) {
        const std::size_t length = valid_sequence(rest);
        valid += length > 0 ? rest.substr(0, length) : std::string_view("\xef\xbf\xbd");
        rest.remove_prefix(length > 0 ? length : 1);
    }
    return valid;
}

} // namespace flashmorph
