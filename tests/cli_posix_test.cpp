// The command line where POSIX systems let a test reach in: write and read
// errors from devices and limits, faults injected by strace, signals while
// the program waits on a pipe, links, modes and unprivileged runs.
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

class CliFaults : public Cli {};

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
    run({"app"}, traced_children + "-o " + quoted(capture / "trace") + " -e trace=copy_file_range ");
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
            run({"app"}, traced_children + "-o /dev/null -e trace=copy_file_range -e inject=copy_file_range:" +
                             fault + " ");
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

TEST_F(CliFaults, InterruptedRunLeavesTheOldOutputAsItWas)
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

TEST_F(CliFaults, TwoRunsAtOnceOnOneOutputBothConvert)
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

TEST_F(CliFaults, InterruptionIgnoredByTheParentStaysIgnored)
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

TEST_F(CliFaults, DeviceOrPipeAsTheOutputReceivesExactlyTheConversion)
{
    // A FIFO named as the output, and /dev/stdout when the program's
    // output is a pipe: written in place and strictly forward, never
    // replaced by a file of its own. A short input gets its zero fill.
    for (const std::size_t size : {std::size_t{20}, 3 * copy_block_size + 7}) {
        const Bytes input(size, '\x5a');
        struct Case {
            const char* name;
            std::string setup;   // makes app.73k
            std::string command; // runs the program, its bytes into ../capture/got
        };
        const std::string program = program_command(program_path());
        const std::string got = quoted(capture / "got");
        const std::vector<Case> cases = {
            {"FIFO", "mkfifo app.73k",
             "{ timeout 20 cat app.73k >" + got + " & } && " + program + " app; s=$?; wait; exit $s"},
            {"/dev/stdout into a pipe", "ln -s /dev/stdout app.73k",
             program + " app | cat >" + got + "; exit ${PIPESTATUS[0]}"},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", " + std::to_string(size) + " bytes");
            clear_work();
            lay_out({"app.8xk"}, input);
            const int status = run_shell("exec bash -c " +
                                         quoted(fs::path("cd " + quoted(work) + " && " + test.setup +
                                                         " && " + test.command)));
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(capture / "got"), expected_conversion(input));
            EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
            EXPECT_FALSE(fs::is_regular_file(work / "app.73k"));
        }
    }
}

TEST_F(CliFaults, OutputWhoseNameLeavesNoRoomForATemporaryIsKeptWhenTheRunFails)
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

TEST_F(CliFaults, TemporaryIsMadeBesideTheOutputOnItsOwnFileSystem)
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
            EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);
            EXPECT_EQ(files(), std::set<std::string>{});
        }
    }
    fs::remove_all(elsewhere);
}

TEST_F(CliFaults, ReplacingKeepsModesLinksAndOpenReaders)
{
    const Bytes input = sample_application();
    const Bytes converted = expected_conversion(input);

    // The old file's permission bits stay; a new file gets the umask's.
    struct ModeCase {
        const char* name;
        bool output_existed;
        fs::perms old_mode;
        std::string umask;
        fs::perms expected_mode;
    };
    const std::vector<ModeCase> mode_cases = {
        {"old 0640 kept", true, fs::perms(0640), "022", fs::perms(0640)},
        {"old 0604 kept", true, fs::perms(0604), "077", fs::perms(0604)},
        {"new under umask 027", false, fs::perms::none, "027", fs::perms(0640)},
        {"new under umask 0", false, fs::perms::none, "0", fs::perms(0666)},
    };
    for (const ModeCase& test : mode_cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, input);
        if (test.output_existed) {
            lay_out({"app.73k"}, old_output);
            fs::permissions(work / "app.73k", test.old_mode);
        }
        const Result result = run({"app"}, "umask " + test.umask + "; ");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(in_work("app.73k"), converted);
        EXPECT_EQ(fs::status(work / "app.73k").permissions(), test.expected_mode);
    }

    // A symbolic link stays one, and the file it leads to is replaced,
    // whether it exists yet or not.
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

    // The new file takes the name; other hard links and readers that have
    // the old file open keep the old bytes.
    clear_work();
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

TEST_F(CliFaults, AChainOfLinksLeadsToTheFileReplaced)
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

TEST_F(CliFaults, AFileSystemFullPartWayLeavesTheOldOutput)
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

// Root may write anything, so these run as an unprivileged user when the
// tests run as root.
TEST_F(CliFaults, PermissionsOfTheOutputAndItsFolderAreRespected)
{
    program = program_anyone_may_run(root, program);
    const Bytes input = sample_application();
    // Rewritten in place, an old output longer than the new one must keep
    // no tail.
    struct Case {
        const char* name;
        fs::perms folder_mode;
        fs::perms output_mode;
        Bytes output_before;
        std::string message;
        Bytes output_after;
    };
    const std::vector<Case> cases = {
        {"read-only output", fs::perms(0777), fs::perms(0444), old_output, create_failed,
         old_output},
        {"writable output in a closed folder", fs::perms(0555), fs::perms(0666),
         Bytes(10000, 'o'), "", expected_conversion(input)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, input);
        lay_out({"app.73k"}, test.output_before);
        fs::permissions(work / "app.73k", test.output_mode);
        fs::permissions(work, test.folder_mode);
        fs::permissions(capture, fs::perms(0777));
        const Result result = run({"app"}, as_nobody());
        fs::permissions(work, fs::perms(0755));
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, test.message.empty() ? 0 : failure_status);
        EXPECT_EQ(in_work("app.73k"), test.output_after);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}
} // namespace
} // namespace flashmorph::tests
