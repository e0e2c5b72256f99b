// The command line in folders that take no new file: as nobody in a folder
// of root's, where the output can only be rewritten in place, and in an
// append-only one (chattr +a), which lets no file go.
#include "cli_posix_harness.hpp"
#include "convert.hpp"
#include "rewrite_in_place.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace flashmorph::tests {
namespace {

// As nobody, in a folder of root's that takes no new file, with a .73k
// that nobody may write: the output can only be rewritten in place.
class ClosedFolder : public CliPosix {
protected:
    void SetUp() override
    {
        CliPosix::SetUp();
        if (const std::string why_not = close_the_folder(); !why_not.empty())
            GTEST_SKIP() << why_not;
    }
};

TEST_F(ClosedFolder, TheOldOutputIsUntouchedUntilTheWholeNewOneIsKnownToFit)
{
    // A read that fails, a file size limit the output would pass, and an
    // input larger than the program holds (one that never ends): each is
    // told, and the old .73k keeps every byte.
    std::mt19937 generator(17);
    const Bytes large = random_bytes(300000, generator);
    struct Case {
        const char* name;
        std::string link_to;
        Bytes input;
        std::string setup;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a read that fails", "/proc/self/mem", "", "", read_failed},
        {"a file size limit", "", large, "ulimit -f 100; ", write_failed},
        {"larger than the program holds", "/dev/zero", "", "", create_failed},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        lay_out_closed(test.input, test.link_to);
        const std::set<std::string> before = files();
        const Result result = run_closed(test.setup);
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.status, failure_status);
        expect_left_as_before(before);
    }
    // And then it fits.
    lay_out_closed(large);
    const Result result = run_closed();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(in_work("app.73k") == expected_conversion(large));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

TEST_F(ClosedFolder, WhatTheSystemSaysOfTheRewriteIsTold)
{
    // Space that cannot be reserved (ext2, NFSv3, FUSE) is no failure;
    // space that is not there is, and so is an error that only the close
    // tells. The first two leave the old file whole.
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    const Bytes input = sample_application();
    const std::string output = quoted(work / "app.73k");
    struct Case {
        const char* name;
        std::string strace;
        std::string message;
        std::optional<Bytes> left; // where it is certain
    };
    const std::vector<Case> cases = {
        {"a file system that cannot reserve",
         "-e trace=fallocate -e inject=fallocate:error=EOPNOTSUPP", "", expected_conversion(input)},
        {"no space to reserve", "-e trace=fallocate -e inject=fallocate:error=ENOSPC", write_failed,
         old_output},
        {"a close that fails", "-P " + output + " -e trace=close -e inject=close:error=EIO",
         write_failed, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        lay_out_closed(input);
        const Result result = run_closed("", traced_with(test.strace));
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.status, test.message.empty() ? 0 : failure_status);
        if (test.left) {
            EXPECT_EQ(in_work("app.73k"), *test.left);
        }
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

TEST_F(ClosedFolder, AnOutputOfExactlyTheLargestSizeHeldIsRewritten)
{
    lay_out_closed(Bytes(largest_rewrite, 'x'));
    const Result result = run_closed();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fs::file_size(work / "app.73k"), largest_rewrite);
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

TEST_F(ClosedFolder, AFileOfSeveralNamesIsNeverRewrittenInPlace)
{
    // Closed by its mode to nobody, or to root by chattr +i (EPERM rather
    // than EACCES): a .73k of one name is rewritten; one with another name
    // as well is refused, or the other name would take the conversion.
    const Bytes input = sample_application();
    for (const bool immutable : {false, true}) {
        for (const bool other_name : {false, true}) {
            SCOPED_TRACE(std::string(immutable ? "chattr +i" : "a folder of root's") +
                         (other_name ? ", another name" : ", one name"));
            lay_out_closed(input);
            if (other_name)
                fs::create_hard_link(work / "app.73k", work / "kept.73k");
            const std::set<std::string> before = files();
            if (immutable && run_shell("chattr +i " + quoted(work) + " 2>/dev/null") != 0)
                GTEST_SKIP() << "this file system has no immutable folders";
            const Result result = immutable ? run({"app"}) : run_closed();
            if (immutable)
                run_shell("chattr -i " + quoted(work));
            EXPECT_EQ(files(), before);
            if (other_name) {
                EXPECT_EQ(result.out, create_failed);
                EXPECT_EQ(result.status, failure_status);
                EXPECT_EQ(in_work("app.73k"), old_output);
                EXPECT_EQ(in_work("kept.73k"), old_output);
            } else {
                EXPECT_EQ(result.out, "");
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(in_work("app.73k"), expected_conversion(input));
            }
        }
    }
}

TEST_F(ClosedFolder, AFolderThatKeepsItsFilesKeepsOnlyAnEmptyTemporary)
{
    // chattr +a: new files may be made, none renamed or removed. The old
    // output stays, and the temporary that cannot go is left empty.
    if (geteuid() != 0)
        GTEST_SKIP() << "chattr +a needs root";
    lay_out({"app.8xk"}, Bytes(100000, 'a'));
    lay_out({"app.73k"}, old_output);
    if (run_shell("chattr +a " + quoted(work) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "this file system has no append-only folders";
    const Result result = run({"app"});
    const std::set<std::string> left = files();
    run_shell("chattr -a " + quoted(work));
    EXPECT_EQ(result.out, create_failed);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(in_work("app.73k"), old_output);
    ASSERT_EQ(left.size(), 3u);
    for (const std::string& name : left) {
        if (name != "app.73k" && name != "app.8xk") {
            EXPECT_EQ(fs::file_size(work / name), 0u) << name;
        }
    }
}

TEST_F(ClosedFolder, AWriteThatFailsPartWayPutsTheOldBytesBack)
{
    // An output shorter than the old one: its bytes go over the old ones,
    // then the file is cut where they end. Where the writing fails, or the
    // cut does after the new bytes are in, the old bytes are put back:
    // never the new start before the old tail.
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    std::mt19937 generator(61);
    const Bytes old = random_bytes(200000, generator);
    const Bytes input = random_bytes(100000, generator);
    for (const char* call : {"pwrite64", "ftruncate"}) {
        SCOPED_TRACE(std::string("a failing ") + call);
        lay_out_closed(input, "", old);
        const Result result = run_closed(
            "", traced_with("-e trace=" + std::string(call) + " -e inject=" + call +
                            ":error=EIO:when=1"));
        EXPECT_EQ(result.out, write_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_TRUE(in_work("app.73k") == old) << "the old output is no longer whole";
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

} // namespace
} // namespace flashmorph::tests
