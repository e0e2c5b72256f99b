// How the bytes move and what fails on their way, where POSIX systems let
// a test reach in: the system's own copy, which a file system that shares
// blocks answers by sharing them, and where it stops; read and write
// errors injected by strace into the program's own system calls, at the
// last flush, the close and the rename; a message that cannot be printed;
// memory that runs out.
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

class CliFaults : public CliPosix {};

// How a whole run treats its temporary file, read from a trace of it:
// every open of the temporary, and where the last write() to it and its
// close() come, each counted among all calls of its kind, as strace's
// inject=...:when= counts them.
struct TemporaryFileCalls {
    std::vector<std::string> opens;
    // Whether the signals that end a program were blocked as it was
    // created and its name handed to the signal handler.
    bool created_with_interruptions_blocked = false;
    int last_write = 0;
    int close = 0;
};

// Whether a traced rt_sigprocmask(SIG_BLOCK, ...) blocks the signals that
// end a program: strace writes the set as "[HUP INT ...]", or as
// "~[KILL STOP ...]", all but those.
bool blocks_endings(const std::string& line)
{
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos)
        return false;
    const bool all_but = open > 0 && line[open - 1] == '~';
    const std::string set = " " + line.substr(open + 1, close - open - 1) + " ";
    for (const char* name : {"HUP", "INT", "QUIT", "TERM", "ALRM", "USR1", "USR2"}) {
        const bool listed = set.find(std::string(" ") + name + " ") != std::string::npos;
        if (listed == all_but)
            return false;
    }
    return true;
}

TemporaryFileCalls find_temporary_file_calls(const fs::path& trace)
{
    std::ifstream log(trace);
    std::string line;
    std::string fd;
    int writes = 0;
    int closes = 0;
    TemporaryFileCalls found;
    bool blocked = false;
    while (std::getline(log, line)) {
        const auto starts = [&line](const std::string& prefix) {
            return line.rfind(prefix, 0) == 0;
        };
        if (starts("rt_sigprocmask(")) {
            if (starts("rt_sigprocmask(SIG_BLOCK, "))
                blocked = blocks_endings(line);
            else if (starts("rt_sigprocmask(SIG_SETMASK"))
                blocked = false;
        } else if (starts("open") && line.find(".tmp\"") != std::string::npos) {
            if (found.opens.empty())
                found.created_with_interruptions_blocked = blocked;
            found.opens.push_back(line);
            fd = line.substr(line.rfind('=') + 2);
        } else if (starts("write(")) {
            ++writes;
            if (!fd.empty() && starts("write(" + fd + ","))
                found.last_write = writes;
        } else if (starts("close(")) {
            ++closes;
            if (!fd.empty() && starts("close(" + fd + ")")) {
                found.close = closes;
                break;
            }
        }
    }
    return found;
}

TEST_F(CliFaults, ErrorsAtTheLastFlushTheCloseOrTheRenameLeaveTheOldOutput)
{
    // strace makes one system call fail: the last write to the temporary,
    // its close or the rename.
    if (!test_emulator().empty())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, old_output);
    run({"app"}, traced + "-o " + quoted(capture / "trace") +
                     " -e trace=open,openat,creat,write,close,rt_sigprocmask ");
    const TemporaryFileCalls calls = find_temporary_file_calls(capture / "trace");
    // Written through the descriptor that the exclusive create returned,
    // never opened again by name, where something else could be by then.
    ASSERT_EQ(calls.opens.size(), 1u) << ::testing::PrintToString(calls.opens);
    EXPECT_NE(calls.opens.front().find("O_EXCL"), std::string::npos) << calls.opens.front();
    EXPECT_TRUE(calls.created_with_interruptions_blocked);
    ASSERT_GT(calls.last_write, 0) << "no write to the temporary file in the trace";
    ASSERT_GT(calls.close, 0) << "no close of the temporary file in the trace";

    struct Case {
        const char* name;
        std::string fault;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"last flush", "-e trace=write -e inject=write:error=EIO:when=" +
                           std::to_string(calls.last_write), write_failed},
        {"close", "-e trace=close -e inject=close:error=EIO:when=" +
                      std::to_string(calls.close), write_failed},
        {"rename", "-e trace=rename,renameat,renameat2 -e inject=all:error=EBUSY",
         create_failed},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        const Result result = run({"app"}, traced + "-o /dev/null " + test.fault + " ");
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        expect_left_as_before({"app.73k", "app.8xk"});
    }
}

TEST_F(CliFaults, WhereTheSystemsCopyFailsTheProgramCopiesOn)
{
    // After the first block the system copies the rest where it can; where
    // it refuses or fails, at once or later, the program copies on from
    // there itself, and a real error names its side as ever.
    if (!test_emulator().empty())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    std::mt19937 generator(7);
    const Bytes input = random_bytes(3 * copy_block_size + 7, generator);
    const std::string traced_children = traced + "-f ";
    lay_out({"app.8xk"}, input);
    run({"app"},
        traced_children + "-o " + quoted(capture / "trace") + " -e trace=copy_file_range ");
    EXPECT_NE(read_file(capture / "trace").find("copy_file_range("), std::string::npos)
        << "the system's copy was never tried";
    for (const std::string& fault : {std::string("error=EIO"), std::string("error=EXDEV"),
                                     std::string("error=ENOSPC"),
                                     std::string("error=EOPNOTSUPP"),
                                     std::string("error=ENOSPC:when=2")}) {
        SCOPED_TRACE(fault);
        clear_work();
        lay_out({"app.8xk"}, input);
        lay_out({"app.73k"}, old_output);
        const Result result =
            run({"app"}, traced_children + "-o /dev/null -e trace=copy_file_range " +
                             "-e inject=copy_file_range:" + fault + " ");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(in_work("app.73k") == expected_conversion(input));
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

TEST_F(CliFaults, AFileSystemThatSharesBlocksSharesTheInputs)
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

TEST_F(CliFaults, ReadErrorLeavesTheOldOutputAsItWas)
{
    // The first bytes of a process's address space are never mapped, so
    // reading its memory file from the start fails with an I/O error.
    for (const bool output_existed : {false, true}) {
        SCOPED_TRACE(output_existed ? "old output present" : "no old output");
        clear_work();
        fs::create_symlink("/proc/self/mem", work / "app.8xk");
        if (output_existed)
            lay_out({"app.73k"}, old_output);
        const std::set<std::string> before = files();
        const Result result = run({"app"});
        EXPECT_EQ(result.out, read_failed);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        expect_left_as_before(before);
    }
}

TEST_F(CliFaults, AMessageThatCannotBePrintedStillFailsTheRunAndLeavesNothing)
{
    // A standard output that is full, or a pipe whose reader has gone: the
    // temporary is removed before the message is tried, and the status
    // says what the conversion earned.
    struct Case {
        const char* name;
        std::string setup;
        int status;
    };
    const std::vector<Case> cases = {
        {"converted", "", 0},
        {"missing input", "rm app.8xk; ", failure_status},
        {"write failure", file_size_limit, failure_status},
    };
    for (const Case& test : cases) {
        for (const bool closed_pipe : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (closed_pipe ? ", closed pipe" : ", /dev/full"));
            clear_work();
            lay_out({"app.8xk"}, Bytes(std::size_t{1} << 20, 'a'));
            lay_out({"app.73k"}, old_output);
            int status = 0;
            if (closed_pipe) {
                const int raw = run_into_closed_pipe(work, {"app"}, test.setup);
                ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
                status = WEXITSTATUS(raw);
            } else {
                status = run_shell("cd " + quoted(work) + " && " + test.setup +
                                   program_command(program) + " app >/dev/full");
            }
            EXPECT_EQ(status, test.status);
            std::set<std::string> expected{"app.73k"};
            if (test.setup.rfind("rm ", 0) != 0)
                expected.insert("app.8xk");
            EXPECT_EQ(files(), expected);
            if (test.status != 0) {
                EXPECT_EQ(in_work("app.73k"), old_output);
            }
        }
    }
}

TEST_F(CliFaults, MemoryThatRunsOutIsAFailureLikeAnyOther)
{
    // 40 MB of address space, and a 20 MB output that can only be
    // rewritten in place, which holds it whole: the program cannot, and
    // says so with its message and status, the old file kept and nothing
    // left. Replaced by rename, the same output takes no more memory than
    // a small one, and converts.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer takes far more address space than the limit leaves";
#endif
    if (!test_emulator().empty())
        GTEST_SKIP() << "the emulator's own memory counts against the limit";
    if (const std::string why_not = close_the_folder(); !why_not.empty())
        GTEST_SKIP() << why_not;
    std::mt19937 generator(71);
    const Bytes input = random_bytes(20000000, generator);
    const std::string little_memory = "ulimit -v 40000; ";
    lay_out_closed(input);
    const Result closed = run_closed(little_memory);
    EXPECT_EQ(closed.out, create_failed);
    EXPECT_EQ(closed.status, failure_status);
    expect_left_as_before({"app.73k", "app.8xk"});

    fs::permissions(work, fs::perms(0777));
    const Result open = run_closed(little_memory);
    EXPECT_EQ(open.out, "");
    EXPECT_EQ(open.status, 0);
    EXPECT_TRUE(in_work("app.73k") == expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

} // namespace
} // namespace flashmorph::tests
