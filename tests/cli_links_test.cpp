// The output's name as links make it: symbolic links and chains of them
// of any length, chains that cannot be followed and names that cannot be
// looked at, other hard links and open readers of the old file, and two
// file systems whose files share an inode number.
#include "cli_posix_harness.hpp"
#include "convert.hpp"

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

class Links : public CliPosix {};

TEST_F(Links, ASymbolicLinkStaysALinkAndTheFileItLeadsToIsReplaced)
{
    // Whether the file it leads to exists yet or not.
    const Bytes input = sample_application();
    const Bytes converted = expected_conversion(input);
    for (const bool target_existed : {true, false}) {
        SCOPED_TRACE(target_existed ? "link to a file" : "dangling link");
        clear_work();
        lay_out({"app.8xk", "store/"}, input);
        if (target_existed)
            lay_out({"store/real.73k"}, old_output);
        fs::create_symlink("store/real.73k", work / "app.73k");
        // Replaced by a new file, not rewritten: a reader keeps the old one.
        std::ifstream reader(work / "store/real.73k", std::ios::binary);
        const Result result = run({"app"});
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(fs::is_symlink(work / "app.73k"));
        EXPECT_EQ(in_work("store/real.73k"), converted);
        EXPECT_EQ(rest_of(reader),
                  target_existed ? old_output : Bytes());
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "store/",
                                                  "store/real.73k"}));
    }

    // A relative link leads on from its own folder, not from the one the
    // program runs in, although a folder of the same name is there too.
    clear_work();
    lay_out({"games/app.8xk", "games/store/", "store/"}, input);
    fs::create_symlink("store/real.73k", work / "games/app.73k");
    const Result through_subfolder = run({"games/app"});
    EXPECT_EQ(through_subfolder.status, 0);
    EXPECT_EQ(in_work("games/store/real.73k"), converted);
    EXPECT_EQ(files(), (std::set<std::string>{"games/", "games/app.73k", "games/app.8xk",
                                              "games/store/", "games/store/real.73k",
                                              "store/"}));

    // A link into a folder that does not exist cannot be created.
    clear_work();
    lay_out({"app.8xk"}, input);
    fs::create_symlink("missing/real.73k", work / "app.73k");
    const Result into_nowhere = run({"app"});
    EXPECT_EQ(into_nowhere.out, create_failed);
    EXPECT_EQ(into_nowhere.status, failure_status);
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

TEST_F(Links, AChainOfLinksLeadsToTheFileReplaced)
{
    // app.73k -> mid.73k -> store/real.73k: the last is replaced by a new
    // file, the links stay, and a failed run leaves it as it was.
    const Bytes large(std::size_t{1} << 20, 'a');
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a failed run" : "a good run");
        clear_work();
        lay_out({"app.8xk"}, large);
        lay_out({"store/real.73k"}, old_output);
        fs::create_symlink("mid.73k", work / "app.73k");
        fs::create_symlink("store/real.73k", work / "mid.73k");
        std::ifstream reader(work / "store/real.73k", std::ios::binary);
        const Result result = run({"app"}, fails ? file_size_limit : "");
        EXPECT_EQ(result.out, fails ? write_failed : "");
        EXPECT_EQ(in_work("store/real.73k"), fails ? old_output : expected_conversion(large));
        // Replaced by a new file, not rewritten: a reader keeps the old one.
        EXPECT_EQ(rest_of(reader),
                  old_output);
        EXPECT_EQ(fs::read_symlink(work / "app.73k"), "mid.73k");
        EXPECT_EQ(fs::read_symlink(work / "mid.73k"), "store/real.73k");
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "mid.73k", "store/",
                                                  "store/real.73k"}));
    }
}

TEST_F(Links, ALinkTargetOfAnyLengthIsFollowedWhole)
{
    // A target longer than a first guess at its size: cut short, it would
    // lead somewhere else.
    const Bytes input = sample_application();
    lay_out({"app.8xk", "store/"}, input);
    lay_out({"store/real.73k"}, old_output);
    std::string target = "store/";
    while (target.size() < 600)
        target += "./";
    target += "real.73k";
    fs::create_symlink(target, work / "app.73k");
    const Result result = run({"app"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("store/real.73k"), expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "store/", "store/real.73k"}));
}

TEST_F(Links, ALinkChainThatCannotBeFollowedToItsEndIsRefused)
{
    // 42 links, more than any system follows, to a file; and a loop. The
    // input is one that cannot be read, so that a run that opened the
    // output for writing would show it by truncating the file.
    struct Case {
        const char* name;
        int links;
        bool loop;
    };
    for (const Case& test : {Case{"42 links", 42, false}, Case{"a loop", 3, true}}) {
        SCOPED_TRACE(test.name);
        clear_work();
        fs::create_symlink("/proc/self/mem", work / "p.8xk");
        lay_out({"p.final"}, old_output);
        for (int link = 1; link <= test.links; ++link) {
            const std::string target = link == 1 ? (test.loop ? "l" + std::to_string(test.links)
                                                              : std::string("p.final"))
                                                 : "l" + std::to_string(link - 1);
            fs::create_symlink(target, work / ("l" + std::to_string(link)));
        }
        fs::create_symlink("l" + std::to_string(test.links), work / "p.73k");
        const std::set<std::string> before = files();
        const Result result = run({"p"});
        EXPECT_EQ(result.out, create_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), before);
        EXPECT_EQ(in_work("p.final"), old_output);
    }
}

TEST_F(Links, AnOutputThatCannotBeLookedAtIsRefused)
{
    // strace makes every look at the output's name fail: that is no sign
    // that nothing is there, and nothing may be written.
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    for (const char* error : {"EIO", "EACCES", "ELOOP", "ENOMEM", "EOVERFLOW"}) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(error) + (link ? ", a link" : ", a file"));
            clear_work();
            lay_out({"app.8xk"}, sample_application());
            if (link) {
                lay_out({"real.73k"}, old_output);
                fs::create_symlink("real.73k", work / "app.73k");
            } else {
                lay_out({"app.73k"}, old_output);
                fs::permissions(work / "app.73k", fs::perms(0640));
            }
            const std::set<std::string> before = files();
            const Result result =
                run({"app"}, traced + "-o /dev/null -P app.73k -e trace=%%stat " +
                                 "-e inject=%%stat:error=" + std::string(error) + " ");
            EXPECT_EQ(result.out, create_failed);
            EXPECT_EQ(result.status, failure_status);
            EXPECT_EQ(files(), before);
            EXPECT_EQ(fs::is_symlink(work / "app.73k"), link);
            EXPECT_EQ(in_work(link ? "real.73k" : "app.73k"), old_output);
            if (!link) {
                EXPECT_EQ(fs::status(work / "app.73k").permissions(), fs::perms(0640));
            }
        }
    }
}

TEST_F(Links, OtherNamesAndOpenReadersOfTheOldFileKeepItsBytes)
{
    // The new file takes the name; other hard links and readers that have
    // the old file open keep the old bytes.
    const Bytes input = sample_application();
    const Bytes converted = expected_conversion(input);
    lay_out({"app.8xk"}, input);
    lay_out({"app.73k"}, old_output);
    fs::create_hard_link(work / "app.73k", work / "backup.73k");
    std::ifstream reader(work / "app.73k", std::ios::binary);
    const Result replaced = run({"app"});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(in_work("app.73k"), converted);
    EXPECT_EQ(in_work("backup.73k"), old_output);
    EXPECT_EQ(rest_of(reader),
              old_output);
}

TEST_F(Links, TwoFileSystemsThatShareAnInodeNumberHoldTwoFiles)
{
    // Two fresh tmpfs mounts hand out the same inode numbers: the input in
    // one and the output in the other are two files, not one.
    const fs::path first = root / "first";
    const fs::path second = root / "second";
    MountedFileSystem first_mount(first, "1M", "");
    MountedFileSystem second_mount(second, "1M", "");
    if (!first_mount.why_not().empty() || !second_mount.why_not().empty())
        GTEST_SKIP() << first_mount.why_not() << second_mount.why_not();
    const Bytes input = sample_application();
    write_file(first / "app.8xk", input);
    write_file(second / "real.73k", old_output);
    fs::create_symlink(second / "real.73k", first / "app.73k");
    struct stat input_status {};
    struct stat output_status {};
    ASSERT_EQ(stat((first / "app.8xk").c_str(), &input_status), 0);
    ASSERT_EQ(stat((second / "real.73k").c_str(), &output_status), 0);
    if (input_status.st_ino != output_status.st_ino)
        GTEST_SKIP() << "these tmpfs mounts gave different inode numbers";
    const Result result = run({(first / "app").string()});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(second / "real.73k"), expected_conversion(input));
}

} // namespace
} // namespace flashmorph::tests
