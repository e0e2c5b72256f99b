// The command line as a user meets it on any system: the usage text, each
// failure to open, conversions beside the input, and replacing an output.
#include "cli_harness.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace flashmorph::tests {
namespace {

// Each test lays files out in a work folder, runs the program through the Cli fixture and compares
// what it printed, its exit status or the files left with what is expected. Where a test loops
// over different layouts, clear_work comes first in each round, so that one case cannot see the
// files of another. A refused run must leave the list of files as it was, and a successful one may
// only add or replace the .73k output. Expected output bytes come from expected_conversion.
TEST_F(Cli, WrongArgumentCountPrintsUsageAndTouchesNothing)
{
    lay_out({"app.8xk"}, sample_application());
    // One argument is the only accepted count, so none, two and three are tried. An empty list is
    // not the same as one empty argument, which names the input .8xk and is tested further down.
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {"app", "app"}, {"app", "-h", "more"}};
    for (const std::vector<std::string>& arguments : argument_lists) {
        SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
        const Result result = run(arguments);
        // The usage text goes to standard output although the status reports a failure; standard
        // error stays empty.
        EXPECT_EQ(result.out, as_console_shows(usage_text));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), std::set<std::string>{"app.8xk"});
    }
}

TEST_F(Cli, FailuresToOpenPrintTheirMessageAndLeaveFilesAlone)
{
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string argument;
        std::string message;
    };
    // The extension is added to whatever is typed, so app.8xk looks for app.8xk.8xk, -h for -h.8xk
    // and the empty argument for .8xk, none of which is laid out. In the last case the input can
    // be opened, and the folder standing at the output's name is what stops the run.
    const std::vector<Case> cases = {
        {"missing input", {}, "app", open_failed},
        {"extension typed too", {"app.8xk"}, "app.8xk", open_failed},
        {"option-like argument", {"app.8xk"}, "-h", open_failed},
        {"empty argument", {"app.8xk"}, "", open_failed},
        {"folder named like the input", {"app.8xk/"}, "app", open_failed},
        {"folder named like the output", {"app.8xk", "app.73k/"}, "app",
         create_failed},
    };
    const Bytes input = sample_application();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out(test.entries, input);
        // Taken after the layout and before the run, so the later comparison catches a leftover
        // temporary as well as a removed entry.
        const std::set<std::string> before = files();
        const Result result = run({test.argument});
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), before);
        // With a missing input there is no app.8xk to read back, so its bytes are compared only
        // where the listing has that name.
        if (before.count("app.8xk") != 0) {
            EXPECT_EQ(in_work("app.8xk"), input);
        }
    }
}

TEST_F(Cli, ConvertsBesideTheInputSilently)
{
    struct Case {
        const char* name;
        std::string argument;
        std::string input_name;
        std::string output_name;
    };
    // Both file names are spelled out rather than built from the argument, so the table itself
    // states the naming rule. For app.v2 the extension is appended, giving app.v2.73k; nothing
    // after the dot is replaced. Accented and CJK names are escaped UTF-8 bytes, which keeps them
    // independent of the encoding of this source.
    std::vector<Case> cases = {
        {"plain name", "app", "app.8xk", "app.73k"},
        {"directory part", "games/app", "games/app.8xk", "games/app.73k"},
        {"empty argument", "", ".8xk", ".73k"},
        {"option-like name", "-h", "-h.8xk", "-h.73k"},
        {"dot inside the name", "app.v2", "app.v2.8xk", "app.v2.73k"},
        {"spaces", "my first app", "my first app.8xk", "my first app.73k"},
        {"accented letters", "caf\xc3\xa9 cr\xc3\xa8me", "caf\xc3\xa9 cr\xc3\xa8me.8xk",
         "caf\xc3\xa9 cr\xc3\xa8me.73k"},
        {"CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.8xk",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.73k"},
#ifdef _WIN32
        {"backslash directory part", "games\\app", "games/app.8xk", "games/app.73k"},
#endif
        // Too long for a temporary named after the output to fit beside it,
        // up to 255 bytes with the extension, as long as a name can be.
        {"long name", std::string(244, 'n'), std::string(244, 'n') + ".8xk",
         std::string(244, 'n') + ".73k"},
        {"longest name", std::string(251, 'n'), std::string(251, 'n') + ".8xk",
         std::string(251, 'n') + ".73k"},
    };
    // Line-end bytes matter on Windows, where a file opened in text mode has them translated and
    // the output would no longer match.
    const Bytes input = application_with_line_ends();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({test.input_name}, input);
        std::set<std::string> expected_files = files();
        expected_files.insert(test.output_name);
        const Result result = run({test.argument});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        // Stops the whole test on a mismatch, since reading back an output that is not there would
        // tell nothing more.
        ASSERT_EQ(files(), expected_files);
        EXPECT_EQ(in_work(test.output_name), expected_conversion(input));
        EXPECT_EQ(in_work(test.input_name), input);
    }
}

TEST_F(Cli, ReplacesAnExistingOutputWhole)
{
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, Bytes(100000, 'o'));
    const Result result = run({"app"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("app.73k"), expected_conversion(sample_application()));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

#ifdef _WIN32
TEST_F(Cli, OutputThatMayNotBeReplacedIsLeftAsItWas)
{
    struct Case {
        const char* name;
        bool read_only;       // marked read-only
        bool held_unshared;   // open in another program that shares nothing
    };
    const std::vector<Case> cases = {
        {"read-only output", true, false},
        {"output open elsewhere", false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        const fs::path output = work / "app.73k";
        if (test.read_only)
            fs::permissions(output, fs::perms::owner_write | fs::perms::group_write |
                                        fs::perms::others_write,
                            fs::perm_options::remove);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (test.held_unshared) {
            holder = CreateFileW(output.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        const Result result = run({"app"});
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
        fs::permissions(output, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(result.out, create_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(in_work("app.73k"), old_output);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}
#endif

#ifdef _WIN32
TEST_F(Cli, ReplacingKeepsTheHiddenSystemAndArchiveAttributes)
{
    // As the POSIX program keeps permission bits.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    for (const DWORD attributes :
         {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
          DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
          DWORD{FILE_ATTRIBUTE_NORMAL}}) {
        SCOPED_TRACE(attributes);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        const fs::path output = work / "app.73k";
        ASSERT_TRUE(SetFileAttributesW(output.c_str(), attributes));
        // As the system tells them: wine, say, marks every file for archiving.
        const DWORD before = GetFileAttributesW(output.c_str()) & kept;
        EXPECT_EQ(before & attributes & kept, attributes & kept);
        const Result result = run({"app"});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(in_work("app.73k"), expected_conversion(sample_application()));
        EXPECT_EQ(GetFileAttributesW(output.c_str()) & kept, before);
        SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}
#endif

// Both names lead to the same data, so opening the output for truncation would empty the input
// before a byte of it was copied.
TEST_F(Cli, OutputLinkedToTheInputIsRefusedBeforeTruncating)
{
    const Bytes input = sample_application();
    // Windows reserves symbolic links to privileged users; hard links work
    // on both.
#ifdef _WIN32
    const std::vector<bool> hard_links = {true};
#else
    const std::vector<bool> hard_links = {false, true};
#endif
    for (const bool hard : hard_links) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        clear_work();
        lay_out({"app.8xk"}, input);
        // A hard link is made from full paths, while a relative symbolic link is resolved from the
        // folder that holds it, so its target is the bare name.
        if (hard)
            fs::create_hard_link(work / "app.8xk", work / "app.73k");
        else
            fs::create_symlink("app.8xk", work / "app.73k");
        const Result result = run({"app"});
        EXPECT_EQ(result.out, create_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(in_work("app.8xk"), input);
        // The link has to survive the refusal too, not just the data behind it.
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

} // namespace
} // namespace flashmorph::tests
