// flashmorph-open as a file manager runs it: full names of .8xk files, any
// number in one run, each converted as the command line converts its base
// name, and one report of the failures.
#include "cli_harness.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace flashmorph::tests {
namespace {

class Open : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
#ifdef _WIN32
        program = program_path().parent_path() / "flashmorph-open.exe";
#else
        program = program_path().parent_path() / "flashmorph-open";
        fs::create_directories(desktop / "bin");
        fs::create_directories(desktop / "sent");
        write_file(desktop / "input", "a line the notifier must not read\n");
#endif
    }

    // What the desktop's notifier does with a report.
    enum class Notifier { shows, fails, missing };

    // Runs flashmorph-open with a notifier of the test's own (on POSIX) as
    // the only one it can find, whatever this machine has: a stand-in
    // notify-send that records what it is sent, then talks on its streams
    // as the real one does without a session bus. Its standard input is a
    // file with a line in it.
    Result run(const std::vector<std::string>& arguments, Notifier notifier = Notifier::shows,
               const std::string& shell_setup = "")
    {
#ifdef _WIN32
        (void)notifier;
        (void)shell_setup;
        return Cli::run(arguments);
#else
        const fs::path stand_in = desktop / "bin/notify-send";
        fs::remove(stand_in);
        if (notifier != Notifier::missing) {
            // Only the shell's own commands: PATH holds nothing else.
            const std::string sent = quoted(desktop / "sent");
            write_file(stand_in,
                       "#!/bin/sh\n"
                       "n=0\n"
                       "while [ -e " + sent + "/$n ]; do n=$((n + 1)); done\n"
                       "printf '%s\\0' \"$@\" >" + sent + "/$n\n"
                       "if read -r line; then printf '%s' \"$line\" >" + sent + "/$n.input; fi\n"
                       "echo 'Cannot autolaunch D-Bus without X11 $DISPLAY' >&2\n"
                       "echo 'notify-send: its own words'\n" +
                           (notifier == Notifier::fails ? "exit 1\n" : "exit 0\n"));
            fs::permissions(stand_in, fs::perms(0755));
        }
        return Cli::run(arguments, shell_setup + "exec <" + quoted(desktop / "input") +
                                       "; PATH=" + quoted(desktop / "bin") + " ");
#endif
    }

#ifndef _WIN32
    // The arguments of each call of the stand-in, in order; a call that
    // read its standard input is recorded with what it read last.
    std::vector<std::vector<std::string>> notifications() const
    {
        std::vector<std::vector<std::string>> calls;
        for (int call = 0; fs::exists(desktop / "sent" / std::to_string(call)); ++call) {
            const Bytes recorded = read_file(desktop / "sent" / std::to_string(call));
            std::vector<std::string> arguments;
            for (std::size_t start = 0; start < recorded.size();) {
                const std::size_t end = recorded.find('\0', start);
                arguments.push_back(recorded.substr(start, end - start));
                start = end + 1;
            }
            const fs::path input = desktop / "sent" / (std::to_string(call) + ".input");
            if (fs::exists(input))
                arguments.push_back("read: " + read_file(input));
            calls.push_back(arguments);
        }
        return calls;
    }

    const fs::path desktop = root / "desktop";
#endif
};

TEST_F(Open, ConvertsEveryFileNamedAndReportsEachThatFailed)
{
    // A file converted, one missing, one that is no .8xk, one in a folder
    // with a space and a non-ASCII letter, one in upper case, and one whose
    // .73k cannot be created: the old output and the stranger stay.
    const Bytes input = sample_application();
    lay_out({"a.8xk", "notes.txt", "caf\xc3\xa9 cr\xc3\xa8me/c.8xk", "D.8XK", "e.8xk", "e.73k/"},
            input);
    lay_out({"e.73k/kept"}, old_output);
    const Result result = run({"a.8xk", "missing.8xk", "notes.txt",
                               "caf\xc3\xa9 cr\xc3\xa8me/c.8xk", "D.8XK", "e.8xk"});
    const std::string report = "missing.8xk: " + open_failed + "\n" +
                               "notes.txt: Not an 8XK file!\n" + "e.8xk: " + create_failed + "\n";
    EXPECT_EQ(result.out, as_console_shows(report));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, failure_status);
#ifndef _WIN32
    EXPECT_EQ(notifications(),
              (std::vector<std::vector<std::string>>{{"--", "flashmorph", report}}));
#endif
    const Bytes converted = expected_conversion(input);
    EXPECT_EQ(in_work("a.73k"), converted);
    EXPECT_EQ(in_work("caf\xc3\xa9 cr\xc3\xa8me/c.73k"), converted);
    EXPECT_EQ(in_work("D.73k"), converted);
    EXPECT_EQ(in_work("notes.txt"), input);
    EXPECT_EQ(in_work("e.73k/kept"), old_output);
    EXPECT_EQ(files(), (std::set<std::string>{"D.73k", "D.8XK", "a.73k", "a.8xk",
                                              "caf\xc3\xa9 cr\xc3\xa8me/",
                                              "caf\xc3\xa9 cr\xc3\xa8me/c.73k",
                                              "caf\xc3\xa9 cr\xc3\xa8me/c.8xk", "e.73k/",
                                              "e.73k/kept", "e.8xk", "notes.txt"}));
}

TEST_F(Open, ConvertsSilentlyWhenEveryFileConverts)
{
    const Bytes input = sample_application();
    lay_out({"a.8xk", "b.8xk"}, input);
    lay_out({"b.73k"}, old_output);
    const Result result = run({"a.8xk", "b.8xk"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
#ifndef _WIN32
    EXPECT_EQ(notifications(), std::vector<std::vector<std::string>>{});
#endif
    EXPECT_EQ(in_work("a.73k"), expected_conversion(input));
    EXPECT_EQ(in_work("b.73k"), expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{"a.73k", "a.8xk", "b.73k", "b.8xk"}));
}

#ifndef _WIN32
TEST_F(Open, ItsOwnOutputAndStatusAreTheSameWhateverTheNotifierDoes)
{
    // A desktop that shows the report, a notifier that cannot reach one
    // (no session bus: it complains and fails), no notifier at all: the
    // report on standard output is the same, nothing reaches standard
    // error, and the notifier never reads the program's standard input.
    const Bytes input = sample_application();
    const std::string report = "missing.8xk: " + open_failed + "\n";
    for (const Notifier notifier : {Notifier::shows, Notifier::fails, Notifier::missing}) {
        SCOPED_TRACE(notifier == Notifier::shows   ? "a notifier that shows it"
                     : notifier == Notifier::fails ? "a notifier that fails"
                                                   : "no notifier");
        clear_work();
        fs::remove_all(desktop / "sent");
        fs::create_directory(desktop / "sent");
        lay_out({"a.8xk"}, input);
        const Result result = run({"a.8xk", "missing.8xk"}, notifier);
        EXPECT_EQ(result.out, report);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(in_work("a.73k"), expected_conversion(input));
        using Calls = std::vector<std::vector<std::string>>;
        const Calls sent = notifier == Notifier::missing ? Calls{}
                                                         : Calls{{"--", "flashmorph", report}};
        EXPECT_EQ(notifications(), sent);
    }
}
#endif

TEST_F(Open, OnlyNamesEndingInTheExtensionAreConverted)
{
    // Every letter of ".8xk" counts, in any case; a name that is nothing
    // but the extension is the command line's empty base name.
    const Bytes input = sample_application();
    lay_out({"app.8xp", "app8xk", ".8xk", "x.8Xk"}, input);
    const Result result = run({"app.8xp", "app8xk", "8xk", ".8xk", "x.8Xk"});
    EXPECT_EQ(result.out, as_console_shows("app.8xp: Not an 8XK file!\n"
                                           "app8xk: Not an 8XK file!\n"
                                           "8xk: Not an 8XK file!\n"));
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(in_work(".73k"), expected_conversion(input));
    EXPECT_EQ(in_work("x.73k"), expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{".73k", ".8xk", "app.8xp", "app8xk", "x.73k",
                                              "x.8Xk"}));
}

TEST_F(Open, TwoNamesOfOneOutputConvertOnlyTheFirst)
{
    // a.8xk and a.8XK both lead to a.73k: on POSIX they are two files, and
    // the second would replace the first's output, so it is told instead;
    // on Windows they are one. One file named twice (the verb chosen twice
    // on one selection) converts once, and nothing is said of it.
    std::mt19937 generator(33);
    const Bytes first = sample_application() + random_bytes(100, generator);
    lay_out({"a.8xk"}, first);
#ifndef _WIN32
    lay_out({"a.8XK"}, sample_application());
    const std::string told = "a.8XK: Its 73K file was just written from another 8XK file!\n";
#else
    const std::string told;
#endif
    const Result result = run({"a.8xk", "a.8XK", "a.8xk"});
    EXPECT_EQ(result.out, as_console_shows(told));
    EXPECT_EQ(result.status, told.empty() ? 0 : failure_status);
    EXPECT_EQ(in_work("a.73k"), expected_conversion(first));
}

#ifndef _WIN32
TEST_F(Open, AFileSizeLimitIsAWriteFailureNotAnEnd)
{
    // ulimit -f: the write fails and is told; nothing is left behind.
    lay_out({"big.8xk"}, Bytes(200000, 'b'));
    const Result result = run({"big.8xk"}, Notifier::shows, "ulimit -f 100; ");
    EXPECT_EQ(result.out, "big.8xk: " + write_failed + "\n");
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(files(), std::set<std::string>{"big.8xk"});
}

TEST_F(Open, TheDesktopIsSentEveryNameAsItIsInABoundedMessage)
{
    // Names the desktop would read otherwise: bytes that are not UTF-8
    // (GLib refuses the whole message), backslashes (notify-send reads
    // escapes), markup. And more failures than one argument of a program
    // may hold: the terminal gets every line, the desktop the first ones
    // and how many more.
    const std::vector<std::string> odd = {"\xff-missing.8xk", "back\\nslash.8xk",
                                          "one\\slash.8xk", "<b>&amp;.8xk"};
    std::vector<std::string> names = odd;
    for (int index = 0; index < 3121; ++index)
        names.push_back("m" + std::to_string(index) + ".8xk");
    const Result result = run(names);
    std::string report;
    for (const std::string& name : names)
        report += name + ": " + open_failed + "\n";
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.status, failure_status);
    std::string shown = "\xef\xbf\xbd-missing.8xk: " + open_failed + "\n" +
                        "back\\\\nslash.8xk: " + open_failed + "\n" +
                        "one\\\\slash.8xk: " + open_failed + "\n" +
                        "&lt;b&gt;&amp;amp;.8xk: " + open_failed + "\n";
    for (int index = 0; index < 11; ++index)
        shown += "m" + std::to_string(index) + ".8xk: " + open_failed + "\n";
    shown += "and 3110 more\n";
    EXPECT_EQ(notifications(),
              (std::vector<std::vector<std::string>>{{"--", "flashmorph", shown}}));
}
#endif

TEST_F(Open, NoFileNamedShowsHowToUseIt)
{
    const Result result = run({});
    EXPECT_EQ(result.out,
              as_console_shows("Usage: flashmorph-open FILE.8xk...\n"
                               "Converts each TI-83 Plus application named to its TI-73 version "
                               "(.73k) beside it.\n"));
    EXPECT_EQ(result.status, failure_status);
#ifndef _WIN32
    // Started from a menu with no file, it shows the same on the desktop.
    EXPECT_EQ(notifications().size(), 1u);
#endif
    EXPECT_EQ(files(), std::set<std::string>{});
}

#ifdef _WIN32
TEST_F(Open, ANameWithHalfASurrogatePairIsReportedNotACrash)
{
    // NTFS takes any 16-bit units in a name, half a surrogate pair among
    // them, which no UTF-8 can say: the report shows it as U+FFFD, and the
    // run goes on to the next file.
    lay_out({"next.8xk"}, sample_application());
    const std::wstring odd = L"lone\xd800half.8xk";
    const CommandText command = text("cd /d ") + quoted(work) + text(" && ") +
                                program_command(program) + L" \"" + odd + L"\" next.8xk >" +
                                quoted(capture / "stdout") + text(" 2>") +
                                quoted(capture / "stderr");
    const int status = run_shell(command);
    EXPECT_EQ(status, failure_status) << read_file(capture / "stderr");
    EXPECT_EQ(read_file(capture / "stdout"),
              as_console_shows("lone\xef\xbf\xbdhalf.8xk: " + open_failed + "\n"));
    EXPECT_EQ(read_file(capture / "stderr"), "");
    EXPECT_EQ(in_work("next.73k"), expected_conversion(sample_application()));
}
#endif

} // namespace
} // namespace flashmorph::tests
