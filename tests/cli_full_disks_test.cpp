// A disk that is full for the program, however it is full: the file size
// limit, a file system that fills up part-way, a full disk under a folder
// that takes no new file, with room reserved or not.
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

class FullDisks : public CliPosix {};

TEST_F(FullDisks, WriteErrorLeavesTheOldOutputAsItWas)
{
    // A file size limit of 4 KiB makes the disk "full" for the program;
    // the ignored signal turns the overrun into an ordinary write error.
    for (const bool output_existed : {false, true}) {
        SCOPED_TRACE(output_existed ? "old output present" : "no old output");
        clear_work();
        lay_out({"app.8xk"}, Bytes(std::size_t{1} << 20, 'a'));
        if (output_existed)
            lay_out({"app.73k"}, old_output);
        const std::set<std::string> before = files();
        const Result result = run({"app"}, file_size_limit);
        EXPECT_EQ(result.out, write_failed);
        EXPECT_EQ(result.status, failure_status);
        expect_left_as_before(before);
    }
}

TEST_F(FullDisks, AFileSystemFullPartWayLeavesTheOldOutput)
{
    // 3 MiB: the input of 2 MiB fits, its conversion does not.
    const fs::path mounted = root / "small";
    MountedFileSystem small(mounted, "3M", "");
    if (!small.why_not().empty())
        GTEST_SKIP() << small.why_not();
    write_file(mounted / "app.8xk", Bytes(std::size_t{2} << 20, 'a'));
    write_file(mounted / "app.73k", old_output);
    const Result result = run({(mounted / "app").string()});
    EXPECT_EQ(result.out, write_failed);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(read_file(mounted / "app.73k"), old_output);
    EXPECT_EQ(std::distance(fs::directory_iterator(mounted), fs::directory_iterator()), 2);
}

TEST_F(FullDisks, AFullDiskNeverCostsTheOldOutputAByte)
{
    // A full ext2, which cannot reserve space, and a full ext4, which can:
    // a conversion longer than the old .73k is refused with every old byte
    // in place; a shorter one takes no new block and is written.
    if (const std::string why_not = close_the_folder(); !why_not.empty())
        GTEST_SKIP() << why_not;
    std::mt19937 generator(32);
    const Bytes longer = random_bytes(60000, generator);
    const Bytes old(20000, 'o');
    const Bytes shorter = sample_application();
    for (const char* make : {"mkfs.ext2 -q -F", "mkfs.ext4 -q -F -O ^has_journal"}) {
        for (const Bytes* input : {&longer, &shorter}) {
            SCOPED_TRACE(std::string(make) + ", " + std::to_string(input->size()) + " bytes");
            const fs::path disk = root / "disk";
            MountedFileSystem mounted(disk, "2M", make);
            if (!mounted.why_not().empty())
                GTEST_SKIP() << mounted.why_not();
            write_file(disk / "app.8xk", *input);
            write_file(disk / "app.73k", old);
            ASSERT_EQ(chown((disk / "app.73k").c_str(), 65534, 65534), 0);
            fs::permissions(disk, fs::perms(0755));
            // Full to the last block, root's reserve too.
            run_shell("dd if=/dev/zero of=" + quoted(disk / "filler") + " bs=4096 2>/dev/null; "
                      "dd if=/dev/zero of=" + quoted(disk / "last") + " bs=1 2>/dev/null; sync");
            const int status = run_shell("cd " + quoted(disk) + " && " + as_nobody() +
                                         program_command(program) + " app >" +
                                         quoted(capture / "stdout"));
            const Bytes printed = read_file(capture / "stdout");
            if (input == &longer) {
                EXPECT_EQ(printed, write_failed);
                EXPECT_EQ(status, failure_status);
                EXPECT_EQ(read_file(disk / "app.73k"), old);
            } else {
                EXPECT_EQ(printed, "");
                EXPECT_EQ(status, 0);
                EXPECT_EQ(read_file(disk / "app.73k"), expected_conversion(shorter));
            }
            std::set<std::string> left;
            for (const fs::directory_entry& entry : fs::directory_iterator(disk))
                left.insert(entry.path().filename().string());
            EXPECT_EQ(left, (std::set<std::string>{"app.73k", "app.8xk", "filler", "last",
                                                   "lost+found"}));
        }
    }
}

} // namespace
} // namespace flashmorph::tests
