// The command line on file systems of their own: another one than the
// working folder's, one that shares blocks, one that fills up, and two
// that hand out the same inode numbers.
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

class CliMounted : public CliPosix {};
TEST_F(CliMounted, TemporaryIsMadeBesideTheOutputOnItsOwnFileSystem)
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

TEST_F(CliMounted, AFileSystemThatSharesBlocksSharesTheInputs)
{
    // XFS with reflink, as btrfs does by default: after the first block,
    // which the program patches, the output is the input's own blocks.
    const fs::path mounted = root / "xfs";
    MountedFileSystem xfs(mounted, "320M", "mkfs.xfs -q -m reflink=1");
    if (!xfs.why_not().empty())
        GTEST_SKIP() << xfs.why_not();
    std::mt19937 generator(4096);
    const Bytes input = random_bytes(3 * 1024 * 1024 + 5, generator);
    write_file(mounted / "app.8xk", input);
    write_file(mounted / "app.73k", old_output);
    const Result result = run({(mounted / "app").string()});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_file(mounted / "app.73k") == expected_conversion(input));
    ASSERT_EQ(run_shell("filefrag -v " + quoted(mounted / "app.73k") + " >" +
                        quoted(capture / "extents")), 0);
    // "  1:   16..   767:   40..   791:   752:   16: last,shared,eof"
    std::ifstream extents(capture / "extents");
    std::string line;
    std::uintmax_t shared_blocks = 0;
    std::uintmax_t blocks_after_the_first = 0;
    const std::uintmax_t block_size = 4096;
    while (std::getline(extents, line)) {
        unsigned index = 0;
        unsigned long long start = 0;
        unsigned long long end = 0;
        if (std::sscanf(line.c_str(), " %u: %llu.. %llu:", &index, &start, &end) != 3 ||
            end < copy_block_size / block_size)
            continue;
        const std::uintmax_t counted =
            end + 1 - std::max<std::uintmax_t>(start, copy_block_size / block_size);
        blocks_after_the_first += counted;
        if (line.find("shared") != std::string::npos)
            shared_blocks += counted;
    }
    EXPECT_GT(blocks_after_the_first, 0u);
    EXPECT_EQ(shared_blocks, blocks_after_the_first) << read_file(capture / "extents");
}

TEST_F(CliMounted, AFileSystemFullPartWayLeavesTheOldOutput)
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

TEST_F(CliMounted, TwoFileSystemsThatShareAnInodeNumberHoldTwoFiles)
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
