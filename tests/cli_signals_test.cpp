// The command line interrupted while it waits on a pipe, and two runs at
// once on one output.
#include "cli_posix_harness.hpp"
#include "convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace flashmorph::tests {
namespace {

class CliSignals : public CliPosix {};
TEST_F(CliSignals, InterruptedRunLeavesTheOldOutputAsItWas)
{
    // Fed more than one copy block and then held open, the program is
    // certainly part-way through, waiting for more, when the signal comes.
    // Names so long that no temporary named after the output fits beside
    // it get one of their own, and are kept as safe.
    struct Case {
        const char* name;
        int number;
        bool removes_its_temporary; // a handler can run
    };
    const std::vector<Case> cases = {
        {"INT", SIGINT, true},
        {"TERM", SIGTERM, true},
        {"HUP", SIGHUP, true},
        {"KILL", SIGKILL, false},
    };
    for (const std::string& base : {std::string("app"), std::string(241, 'l'),
                                    std::string(246, 'l'), std::string(251, 'l')}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", a base name of " +
                         std::to_string(base.size()) + " bytes");
            clear_work();
            lay_out({base + ".73k"}, old_output);
            FedRun program(work, capture / "console", 0, base);
            program.feed(Bytes(100000, 'z'));
            ASSERT_TRUE(temporary_reaches(work, copy_block_size));
            program.signal_it(test.number);
            const int status = program.wait_for_end();
            // Ended by the signal itself, as the shell and its user expect.
            EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), test.number);
            EXPECT_EQ(read_file(capture / "console"), "");
            EXPECT_EQ(in_work(base + ".73k"), old_output);
            std::set<std::string> left = files();
            EXPECT_EQ(left.erase(base + ".8xk"), 1u);
            EXPECT_EQ(left.erase(base + ".73k"), 1u);
            if (test.removes_its_temporary)
                EXPECT_EQ(left, std::set<std::string>{});
            else
                EXPECT_EQ(left.size(), 1u) << "the temporary that SIGKILL left";
        }
    }
}

TEST_F(CliSignals, TwoRunsAtOnceOnOneOutputBothConvert)
{
    // The first holds its temporary while it waits for more input; the
    // second, on a link to the same output, must draw another name.
    lay_out({"app.73k"}, old_output);
    FedRun first(work, capture / "console");
    const Bytes first_input(100000, 'f');
    first.feed(first_input);
    ASSERT_TRUE(temporary_reaches(work, copy_block_size));
    const Bytes second_input = sample_application();
    lay_out({"other.8xk"}, second_input);
    fs::create_symlink("app.73k", work / "other.73k");
    const Result second = run({"other"});
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(in_work("app.73k"), expected_conversion(second_input));
    first.finish_input();
    const int status = first.wait_for_end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(in_work("app.73k"), expected_conversion(first_input));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "other.73k", "other.8xk"}));
}

TEST_F(CliSignals, InterruptionIgnoredByTheParentStaysIgnored)
{
    // nohup, or a shell's trap '' HUP: the program must not end by it.
    lay_out({"app.73k"}, old_output);
    FedRun program(work, capture / "console", SIGHUP);
    const Bytes first(100000, 'f');
    const Bytes rest(5000, 'r');
    program.feed(first);
    ASSERT_TRUE(temporary_reaches(work, copy_block_size));
    program.signal_it(SIGHUP);
    program.feed(rest);
    program.finish_input();
    const int status = program.wait_for_end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(in_work("app.73k"), expected_conversion(first + rest));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

} // namespace
} // namespace flashmorph::tests
