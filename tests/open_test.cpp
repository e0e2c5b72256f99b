// flashmorph-open as a file manager runs it: full names of .8xk files, any
// number in one run, each converted as the command line converts its base
// name, and one report of the failures.
#include "cli_harness.hpp"

#include <gtest/gtest.h>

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
#endif
    }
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
    const Result result = run({"a.8xk", "missing.8xk", "notes.txt", "caf\xc3\xa9 cr\xc3\xa8me/c.8xk",
                               "D.8XK", "e.8xk"});
    EXPECT_EQ(result.out, as_console_shows("missing.8xk: " + open_failed + "\n" +
                                           "notes.txt: Not an 8XK file!\n" +
                                           "e.8xk: " + create_failed + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, failure_status);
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
    EXPECT_EQ(in_work("a.73k"), expected_conversion(input));
    EXPECT_EQ(in_work("b.73k"), expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{"a.73k", "a.8xk", "b.73k", "b.8xk"}));
}

TEST_F(Open, NoFileNamedShowsHowToUseIt)
{
    const Result result = run({});
    EXPECT_EQ(result.out,
              as_console_shows("Usage: flashmorph-open FILE.8xk...\n"
                               "Converts each TI-83 Plus application named to its TI-73 version "
                               "(.73k) beside it.\n"));
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(files(), std::set<std::string>{});
}

} // namespace
} // namespace flashmorph::tests
