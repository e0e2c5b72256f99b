// The command line's write and read errors, where POSIX systems let a test
// reach in: devices and limits, and faults injected by strace into the
// program's own system calls.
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

class CliFaults : public CliPosix {};

TEST_F(CliFaults, WriteErrorIsReportedAndLeavesTheDeviceLinkAlone)
{
    // An empty input fails at its one block, header and zero fill; a large
    // one in the middle of the copy.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1} << 20}) {
        SCOPED_TRACE("input of " + std::to_string(size) + " bytes");
        clear_work();
        lay_out({"app.8xk"}, Bytes(size, 'a'));
        fs::create_symlink("/dev/full", work / "app.73k");
        const Result result = run({"app"});
        EXPECT_EQ(result.out, write_failed);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_TRUE(fs::is_symlink(work / "app.73k"));
        EXPECT_EQ(fs::read_symlink(work / "app.73k"), "/dev/full");
    }
}

// Each failure below strikes after the run has started writing. None may
// cost the user the .73k that an earlier run left, nor leave a temporary
// file behind.

TEST_F(CliFaults, WriteErrorLeavesTheOldOutputAsItWas)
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

} // namespace
} // namespace flashmorph::tests
