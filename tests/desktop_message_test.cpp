// What flashmorph-open tells a desktop, in-process: a report bounded to its
// first lines and how many more, always valid UTF-8 however the names were
// made; and a name in a report whatever it holds.
#include "open/desktop_message.hpp"
#include "open/open.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flashmorph::tests {
namespace {

std::string lines(std::size_t count)
{
    std::string report;
    for (std::size_t line = 1; line <= count; ++line)
        report += "f" + std::to_string(line) + ".8xk: Could not open 8XK file!\n";
    return report;
}

TEST(DesktopMessage, ShowsItsFirstLinesAndHowManyMore)
{
    struct Case {
        std::size_t failures;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {1, lines(1)},
        {desktop_report_lines - 1, lines(desktop_report_lines - 1)},
        {desktop_report_lines, lines(desktop_report_lines)},
        {desktop_report_lines + 1, lines(desktop_report_lines) + "and 1 more\n"},
        {desktop_report_lines + 2, lines(desktop_report_lines) + "and 2 more\n"},
        {200, lines(desktop_report_lines) + "and 185 more\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.failures) + " failures");
        EXPECT_EQ(desktop_message(lines(test.failures)), test.shown);
    }
}

TEST(DesktopMessage, IsValidUtf8WhateverTheNamesHold)
{
    // Each byte that begins no valid sequence becomes U+FFFD, and what
    // follows is read afresh: a desktop (GLib) refuses a whole message
    // that is not UTF-8.
    const std::string replacement = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"ASCII", "app", "app"},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"the highest character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"a lone continuation byte", "a\x80z", "a" + replacement + "z"},
        {"a byte no sequence starts with", "\xff", replacement},
        {"an encoded surrogate", "\xed\xa0\x80", replacement + replacement + replacement},
        {"a third byte that continues nothing", "\xe4\xb8\x61", replacement + replacement + "a"},
        {"a fourth byte that continues nothing", "\xf0\x9f\x98\x41",
         replacement + replacement + replacement + "A"},
        {"a sequence cut short at the end", "\xe2\x82", replacement + replacement},
        {"an overlong slash", "\xc0\xaf", replacement + replacement},
        {"an overlong three-byte form", "\xe0\x80\xaf", replacement + replacement + replacement},
        {"above U+10FFFF", "\xf4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(desktop_message(test.bytes + ": Not an 8XK file!\n"),
                  test.shown + ": Not an 8XK file!\n");
    }
}

#ifdef _WIN32
TEST(ReportName, AWindowsNameIsUtf8WithHalfASurrogatePairShownAsUFFFD)
{
    // NTFS takes any 16-bit units in a name, half a surrogate pair among
    // them: the report names it, never fails on it.
    struct Case {
        const char* name;
        std::wstring units;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a whole pair", L"a\xd83d\xde00.8xk", "a\xf0\x9f\x98\x80.8xk"},
        {"a high half alone", L"a\xd83d.8xk", "a\xef\xbf\xbd.8xk"},
        {"a low half alone", L"\xde00", "\xef\xbf\xbd"},
        {"a high half at the end", L"a\xd83d", "a\xef\xbf\xbd"},
        {"two high halves", L"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(report_name(std::filesystem::path(test.units)), test.shown);
    }
}
#else
TEST(ReportName, APosixNameIsItsBytesAsTheyAre)
{
    EXPECT_EQ(report_name("\xff-caf\xc3\xa9.8xk"), "\xff-caf\xc3\xa9.8xk");
}
#endif

} // namespace
} // namespace flashmorph::tests
