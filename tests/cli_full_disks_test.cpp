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

// The names in `folder`, lost+found aside.
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "lost+found")
            names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_F(FullDisks, ANearlyFullCopyOnWriteDiskNeverPartOverwritesTheOldOutput)
{
    // btrfs writes every changed block to new space, and XFS each block
    // that a file shares with another (cp --reflink, or the kernel's copy
    // of the input), so even bytes written over old ones need room. In a
    // folder that takes no new file (chattr +i), with 1 MiB and 2 MiB free,
    // a 3 MB output is refused before its first byte changes, and stays so
    // once the disk is mounted anew; with room for it, it is rewritten.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system and chattr +i need root";
    std::mt19937 generator(51);
    const Bytes input = random_bytes(3000000, generator);
    const Bytes old = random_bytes(3000000, generator);
    struct Disk {
        const char* name;
        const char* size;
        const char* make;
        bool shared; // the old output shares its blocks with another file
    };
    const std::vector<Disk> disks = {
        {"btrfs", "128M", "mkfs.btrfs -q -f", false},
        {"XFS, its blocks shared", "320M", "mkfs.xfs -q -f -m reflink=1", true},
    };
    std::string not_here;
    for (const Disk& kind : disks) {
        for (const int free_mebibytes : {1, 2, 8}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(free_mebibytes) +
                         " MiB free");
            const fs::path disk = root / "disk";
            const bool fits = free_mebibytes == 8;
            MountedFileSystem mounted(disk, kind.size, kind.make);
            if (!mounted.why_not().empty()) {
                not_here = mounted.why_not();
                break;
            }
            fs::create_directory(disk / "d");
            write_file(disk / "d/app.8xk", input);
            if (kind.shared) {
                write_file(disk / "shared", old);
                ASSERT_EQ(run_shell("cp --reflink=always " + quoted(disk / "shared") + " " +
                                    quoted(disk / "d/app.73k")),
                          0);
            } else {
                write_file(disk / "d/app.73k", old);
            }
            run_shell("dd if=/dev/zero of=" + quoted(disk / "fill") + " bs=64k 2>/dev/null; "
                      "sync; truncate -s -" + std::to_string(free_mebibytes) + "M " +
                      quoted(disk / "fill") + "; sync");
            ASSERT_EQ(run_shell("chattr +i " + quoted(disk / "d")), 0);
            // strace tells whether a byte of the old output was written
            // over, even one put back.
            const std::string watched =
                can_trace() ? traced + "-o " + quoted(capture / "writes") + " -e trace=pwrite64 "
                            : "";
            fs::remove(capture / "writes");
            const int status = run_shell("cd " + quoted(disk / "d") + " && " + watched +
                                         program_command(program) + " app >" +
                                         quoted(capture / "stdout"));
            run_shell("chattr -i " + quoted(disk / "d"));
            EXPECT_EQ(read_file(capture / "stdout"), fits ? "" : write_failed);
            EXPECT_EQ(status, fits ? 0 : failure_status);
            ASSERT_TRUE(mounted.mount_again());
            EXPECT_TRUE(read_file(disk / "d/app.73k") == (fits ? expected_conversion(input) : old))
                << "the old output is no longer whole";
            if (!fits && can_trace()) {
                EXPECT_EQ(read_file(capture / "writes").find("pwrite64("), std::string::npos)
                    << "the old output was written over";
            }
            EXPECT_EQ(names_in(disk / "d"), (std::set<std::string>{"app.73k", "app.8xk"}));
        }
    }
    if (!not_here.empty())
        GTEST_SKIP() << not_here;
}

TEST_F(FullDisks, AnOldOutputWithHolesIsRewrittenOnlyWhereTheFreeSpaceHoldsItAll)
{
    // ext2 reserves no space ahead. An old .73k of 3 MB that is nearly all
    // holes takes no new block past its end, but every hole the new bytes
    // fill needs one: on a disk of 2 MiB, a 1.5 MB output is refused with
    // every old byte in place; a 100 KB one is written.
    if (const std::string why_not = close_the_folder(); !why_not.empty())
        GTEST_SKIP() << why_not;
    std::mt19937 generator(52);
    for (const std::size_t size : {std::size_t{1500000}, std::size_t{100000}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const Bytes input = random_bytes(size, generator);
        const fs::path disk = root / "disk";
        MountedFileSystem mounted(disk, "2M", "mkfs.ext2 -q -F");
        if (!mounted.why_not().empty())
            GTEST_SKIP() << mounted.why_not();
        write_file(disk / "app.8xk", input);
        write_file(disk / "app.73k", "the old output's start");
        fs::resize_file(disk / "app.73k", 3000000);
        const Bytes old = read_file(disk / "app.73k");
        struct stat before {};
        ASSERT_EQ(stat((disk / "app.73k").c_str(), &before), 0);
        ASSERT_EQ(chown((disk / "app.73k").c_str(), 65534, 65534), 0);
        fs::permissions(disk, fs::perms(0755));
        const int status = run_shell("cd " + quoted(disk) + " && " + as_nobody() +
                                     program_command(program) + " app >" +
                                     quoted(capture / "stdout"));
        const bool fits = size == 100000;
        EXPECT_EQ(read_file(capture / "stdout"), fits ? "" : write_failed);
        EXPECT_EQ(status, fits ? 0 : failure_status);
        EXPECT_TRUE(read_file(disk / "app.73k") == (fits ? expected_conversion(input) : old))
            << "the old output is no longer whole";
        if (!fits) {
            // Not a byte written, not even one put back.
            struct stat after {};
            ASSERT_EQ(stat((disk / "app.73k").c_str(), &after), 0);
            EXPECT_EQ(after.st_blocks, before.st_blocks);
        }
        EXPECT_EQ(names_in(disk), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

} // namespace
} // namespace flashmorph::tests
