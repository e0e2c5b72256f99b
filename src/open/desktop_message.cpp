#include "open/desktop_message.hpp"

#include <algorithm>

namespace flashmorph {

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
