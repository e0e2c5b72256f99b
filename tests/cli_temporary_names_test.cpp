// The temporary that a replacement is written to: made beside the output
// on the output's own file system, under a name after it or a short one
// where that would be too long, whatever the length of the output's path,
// and drawn so that two runs at once on one output never share one.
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
#include <algorithm>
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

class TemporaryNames : public CliPosix {};

TEST_F(TemporaryNames, TemporaryIsMadeBesideTheOutputOnItsOwnFileSystem)
{
    // Run from the work folder on an output in another file system, here
    // the memory one: a temporary made anywhere else could not be renamed.
    const fs::path shm = "/dev/shm";
    struct stat work_status {};
    struct stat shm_status {};
    if (stat(work.c_str(), &work_status) != 0 || stat(shm.c_str(), &shm_status) != 0 ||
        work_status.st_dev == shm_status.st_dev || access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no other writable file system at " << shm;
    TempFolder elsewhere_root;
    const fs::path elsewhere = shm / elsewhere_root.path().filename();
    fs::create_directory(elsewhere);
    // A name too long for a temporary named after it gets a short one,
    // beside it all the same.
    const Bytes input = sample_application();
    for (const std::string& base : {std::string("app"), std::string(251, 'n')}) {
        for (const bool output_existed : {false, true}) {
            SCOPED_TRACE((output_existed ? "old output present, " : "no old output, ") +
                         std::to_string(base.size()) + "-byte base name");
            fs::remove_all(elsewhere);
            fs::create_directory(elsewhere);
            write_file(elsewhere / (base + ".8xk"), input);
            if (output_existed)
                write_file(elsewhere / (base + ".73k"), old_output);
            const Result result = run({(elsewhere / base).string()});
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(read_file(elsewhere / (base + ".73k")), expected_conversion(input));
            EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()),
                      2);
            EXPECT_EQ(files(), std::set<std::string>{});
        }
    }
    fs::remove_all(elsewhere);
}

TEST_F(TemporaryNames, OutputWhoseNameLeavesNoRoomForATemporaryIsKeptWhenTheRunFails)
{
    // A name of 255 bytes leaves no room for a temporary named after it:
    // the temporary gets a short name of its own beside it.
    const std::string base(251, 'n');
    for (const bool output_existed : {false, true}) {
        SCOPED_TRACE(output_existed ? "old output present" : "no old output");
        clear_work();
        lay_out({base + ".8xk"}, Bytes(std::size_t{1} << 20, 'a'));
        if (output_existed)
            lay_out({base + ".73k"}, old_output);
        const std::set<std::string> before = files();
        const Result result = run({base}, file_size_limit);
        EXPECT_EQ(result.out, write_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), before);
        if (output_existed) {
            EXPECT_EQ(in_work(base + ".73k"), old_output);
        }
    }
}

TEST_F(TemporaryNames, ANameTooLongForTheTemporaryFallsBackToAShortOne)
{
    // A file system whose names are shorter than most refuses the
    // temporary's long name: strace gives that answer to the program's
    // first try, which must then take the short name beside the output.
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    const Bytes input = sample_application();
    lay_out({"sub/app.8xk"}, input);
    lay_out({"sub/app.73k"}, old_output);
    run({"sub/app"}, traced + "-o " + quoted(capture / "trace") + " -e trace=openat ");
    std::ifstream trace(capture / "trace");
    std::string line;
    int opens = 0;
    int temporary_open = 0;
    while (std::getline(trace, line)) {
        ++opens;
        if (temporary_open == 0 && line.find(".tmp\"") != std::string::npos)
            temporary_open = opens;
    }
    ASSERT_GT(temporary_open, 0) << "no temporary opened";
    clear_work();
    lay_out({"sub/app.8xk"}, input);
    lay_out({"sub/app.73k"}, old_output);
    const Result result =
        run({"sub/app"}, traced + "-o " + quoted(capture / "trace") +
                             " -e trace=openat -e inject=openat:error=ENAMETOOLONG:when=" +
                             std::to_string(temporary_open) + " ");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("sub/app.73k"), expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{"sub/", "sub/app.73k", "sub/app.8xk"}));
    // Made in the output's folder, which it is named relative to.
    EXPECT_NE(read_file(capture / "trace").find(", \"flashmorph-"), std::string::npos)
        << "the short temporary was not made";
}

TEST_F(TemporaryNames, EveryTemporaryNameOfOneLetterTakenStillLeavesRoomForOne)
{
    // A draw that gave only 36 names would find them all taken.
    const Bytes input = sample_application();
    lay_out({"app.8xk"}, input);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::set<std::string> taken{"app.8xk", "app.73k"};
    for (const char letter : letters) {
        const std::string name = "app.73k." + std::string(6, letter) + ".tmp";
        lay_out({name}, "left by an earlier run");
        taken.insert(name);
    }
    const Result result = run({"app"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("app.73k"), expected_conversion(input));
    EXPECT_EQ(files(), taken);
}

TEST_F(TemporaryNames, TemporaryNamesDifferWhereTheSystemHasNoRandomNumbers)
{
    // Neither getrandom() nor /dev/urandom: two runs still draw two names.
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    lay_out({"app.8xk"}, sample_application());
    const std::string no_getrandom = "-e inject=getrandom:error=ENOSYS ";
    run({"app"}, traced + "-o " + quoted(capture / "opens") + " -e trace=openat,getrandom " +
                     no_getrandom);
    const auto opens = system_call_points(capture / "opens", "/dev/urandom");
    ASSERT_FALSE(opens.empty()) << "no look at /dev/urandom";
    const std::string no_urandom = "-e inject=openat:error=ENOENT:when=" +
                                   std::to_string(opens.front().second) + " ";
    std::set<std::string> names;
    for (int run_number = 0; run_number < 2; ++run_number) {
        const Result result =
            run({"app"}, traced + "-o " + quoted(capture / "trace") +
                             " -e trace=openat,getrandom " + no_getrandom + no_urandom);
        EXPECT_EQ(result.status, 0);
        const Bytes trace = read_file(capture / "trace");
        EXPECT_NE(trace.find("/dev/urandom\", O_RDONLY|O_CLOEXEC) = -1 ENOENT"), std::string::npos)
            << trace;
        const std::size_t name = trace.find("app.73k.");
        ASSERT_NE(name, std::string::npos) << trace;
        names.insert(trace.substr(name, 18));
    }
    EXPECT_EQ(names.size(), 2u) << *names.begin();
}

TEST_F(TemporaryNames, TwoRunsAtOnceOnOneOutputBothConvert)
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

TEST_F(TemporaryNames, AnOutputPathAsLongAsTheSystemTakesHasATemporaryToo)
{
    // A path of 4,095 bytes, the longest Linux opens, to an output whose
    // own name is short: the input opens by it, and so must the output's
    // temporary, though no name beside the output fits in such a path.
    const std::string last = "a";
    const std::size_t longest = 4095;
    std::string folders;
    while (folders.size() + 1 + last.size() + 4 < longest) {
        const std::size_t room = longest - (folders.size() + 1 + last.size() + 4) - 1;
        if (!folders.empty())
            folders += '/';
        folders += std::string(std::min<std::size_t>(room, 240), 'd');
    }
    const std::string base = folders + "/" + last;
    ASSERT_EQ(base.size() + 4, longest);
    // Only a relative path that long opens, so the shell, in the work
    // folder, makes and reads what is there.
    const std::string in_work = "cd " + quoted(work) + " && ";
    const Bytes input = sample_application();
    write_file(capture / "input", input);
    write_file(capture / "expected", expected_conversion(input));
    ASSERT_EQ(run_shell(in_work + "mkdir -p " + folders + " && cp " + quoted(capture / "input") +
                        " " + base + ".8xk"),
              0);
    for (const bool output_existed : {false, true}) {
        SCOPED_TRACE(output_existed ? "old output present" : "no old output");
        const Result result = run({base});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(run_shell(in_work + "cmp -s " + base + ".73k " + quoted(capture / "expected")),
                  0);
        run_shell(in_work + "ls -A " + folders + " >" + quoted(capture / "left"));
        EXPECT_EQ(read_file(capture / "left"), "a.73k\na.8xk\n");
    }
    // Too deep for the test folder's own removal.
    run_shell(in_work + "rm -rf " + quoted(fs::path(folders.substr(0, folders.find('/')))));
}

} // namespace
} // namespace flashmorph::tests
