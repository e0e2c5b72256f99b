// What flashmorph-open shows a desktop user, who has no terminal: one
// message for a whole run, bounded, in valid UTF-8 whatever the names hold.
#ifndef FLASHMORPH_OPEN_DESKTOP_MESSAGE_HPP
#define FLASHMORPH_OPEN_DESKTOP_MESSAGE_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace flashmorph {

// How many of a report's lines a desktop message shows before it says how
// many more there are.
constexpr std::size_t desktop_report_lines = 15;

// `report` as a desktop shows it: its first desktop_report_lines lines and
// "and K more", in valid UTF-8 whatever bytes the names hold (U+FFFD for
// any that are not).
std::string desktop_message(std::string_view report);

// Shows `text`, UTF-8, to the user of a desktop: on Windows in a message
// box, on Linux as a notification through notify-send, where it is
// installed (and nowhere else), with its standard streams on /dev/null and
// the text escaped so that every character shows as itself. Returns once
// the message is shown or could not be.
void show_desktop_message(std::string_view title, std::string_view text);

} // namespace flashmorph

#endif
