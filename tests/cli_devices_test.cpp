// Outputs that are written as they are, never replaced: devices, pipes,
// sockets and the program's own standard descriptors, and the one that
// leads back to the input, which is refused.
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace flashmorph::tests {
namespace {

class Devices : public CliPosix {};

TEST_F(Devices, DeviceOrPipeAsTheOutputReceivesExactlyTheConversion)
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
             "{ timeout 20 cat app.73k >" + got + " & } && " + program +
                 " app; s=$?; wait; exit $s"},
            {"/dev/stdout into a pipe", "ln -s /dev/stdout app.73k",
             program + " app | cat >" + got + "; exit ${PIPESTATUS[0]}"},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", " + std::to_string(size) + " bytes");
            clear_work();
            lay_out({"app.8xk"}, input);
            const int status =
                run_shell("exec bash -c " + quoted(fs::path("cd " + quoted(work) + " && " +
                                                            test.setup + " && " + test.command)));
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(capture / "got"), expected_conversion(input));
            EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
            EXPECT_FALSE(fs::is_regular_file(work / "app.73k"));
        }
    }
}

TEST_F(Devices, WriteErrorIsReportedAndLeavesTheDeviceLinkAlone)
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

TEST_F(Devices, APipeWhoseReaderLeavesIsAWriteFailure)
{
    // The reader takes ten bytes and goes; the program is not ended by
    // SIGPIPE, it says so.
    lay_out({"app.8xk"}, Bytes(std::size_t{1} << 20, 'a'));
    const int status = run_shell_as_a_terminal_would(
        "exec bash -c " +
        quoted(fs::path("cd " + quoted(work) +
                        " && mkfifo app.73k && { head -c 10 app.73k >/dev/null & } && " +
                        program_command(program) + " app >" + quoted(capture / "out") +
                        "; s=$?; wait; exit $s")));
    EXPECT_EQ(status, failure_status);
    EXPECT_EQ(read_file(capture / "out"), write_failed);
}

TEST_F(Devices, TheProgramsOwnStandardOutputNamedAsTheOutputIsWrittenAsItIs)
{
    // app.73k -> /dev/stdout -> /proc/self/fd/1 -> log: the log is written
    // through the program's own descriptor, appended to by >>, and never
    // replaced by a file of the program's.
    const Bytes input = sample_application();
    const Bytes earlier = "earlier lines\n";
    for (const std::string redirection : {">>", ">"}) {
        SCOPED_TRACE(redirection);
        clear_work();
        lay_out({"app.8xk"}, input);
        lay_out({"log"}, earlier);
        fs::create_symlink("/dev/stdout", work / "app.73k");
        struct stat before {};
        ASSERT_EQ(stat((work / "log").c_str(), &before), 0);
        const int status = run_shell("cd " + quoted(work) + " && " + program_command(program) +
                                     " app " + redirection + " log");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(in_work("log"),
                  (redirection == ">>" ? earlier : Bytes()) + expected_conversion(input));
        struct stat after {};
        ASSERT_EQ(stat((work / "log").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the log was replaced";
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "log"}));
    }
}

TEST_F(Devices, AStandardDescriptorThatIsTheInputIsRefused)
{
    // app.73k -> /dev/stdout with `>> app.8xk` would append the input to
    // itself until the disk is full; -> /dev/stdin with `<> app.8xk` would
    // write over it. Refused, as any output that leads back to the input;
    // the message goes where standard output goes.
    const Bytes input = sample_application();
    struct Case {
        const char* link;
        std::string redirection;
        Bytes input_after;
    };
    const std::vector<Case> cases = {
        {"/dev/stdout", ">> app.8xk", input + create_failed},
        {"/dev/stdin", "<> app.8xk >" + quoted(capture / "stdout"), input},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.link);
        clear_work();
        lay_out({"app.8xk"}, input);
        fs::create_symlink(test.link, work / "app.73k");
        fs::remove(capture / "stdout");
        const int status = run_shell("cd " + quoted(work) + " && " + program_command(program) +
                                     " app " + test.redirection);
        EXPECT_EQ(status, failure_status);
        EXPECT_EQ(in_work("app.8xk"), test.input_after);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

TEST_F(Devices, StandardErrorNamedAsTheOutputIsWrittenAsItIs)
{
    // app.73k -> /dev/stderr, run with 2>> log: appended to the log.
    const Bytes input = sample_application();
    lay_out({"app.8xk"}, input);
    lay_out({"log"}, "earlier lines\n");
    fs::create_symlink("/dev/stderr", work / "app.73k");
    const int status =
        run_shell("cd " + quoted(work) + " && " + program_command(program) + " app 2>> log");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(in_work("log"), "earlier lines\n" + expected_conversion(input));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "log"}));
}

TEST_F(Devices, StandardOutputNamedAsAnOutputStaysOpenForTheReport)
{
    // flashmorph-open writes a.73k through a duplicate of its standard
    // output, so that the report of the next file still reaches the log.
    program = program_path().parent_path() / "flashmorph-open";
    const Bytes input = sample_application();
    lay_out({"a.8xk"}, input);
    fs::create_symlink("/dev/stdout", work / "a.73k");
    const int status = run_shell("cd " + quoted(work) + " && PATH=/nonexistent " +
                                 program_command(program) + " a.8xk missing.8xk > log");
    EXPECT_EQ(status, failure_status);
    EXPECT_EQ(in_work("log"), expected_conversion(input) + "missing.8xk: " + open_failed + "\n");
}

TEST_F(Devices, AnOutputThatLeadsBackToAPipeInputIsRefusedAtOnce)
{
    // A FIFO as the input with the output a link to it, and both names
    // links to /dev/stdin with standard input a pipe: opened for writing,
    // the output would keep its own input from ever ending. Refused at
    // once, as any output that leads back to its input (the bound is for
    // a run that hangs, not a measure of speed).
    const Bytes input = sample_application();
    struct Case {
        const char* name;
        std::string setup;   // makes app.8xk and app.73k
        std::string command; // runs the program with the input fed
    };
    const std::string program_run = "timeout 20 " + program_command(program) + " app >" +
                                    quoted(capture / "stdout");
    const std::string feed = "cat " + quoted(capture / "input");
    const std::vector<Case> cases = {
        {"a FIFO", "mkfifo app.8xk && ln -s app.8xk app.73k",
         "{ " + feed + " >app.8xk & } && " + program_run + "; s=$?; wait; exit $s"},
        {"/dev/stdin a pipe", "ln -s /dev/stdin app.8xk && ln -s /dev/stdin app.73k",
         feed + " | " + program_run},
    };
    write_file(capture / "input", input);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        const std::set<std::string> before = {"app.73k", "app.8xk"};
        const int status = run_shell("exec bash -c " +
                                     quoted(fs::path("cd " + quoted(work) + " && " + test.setup +
                                                     " && " + test.command)));
        EXPECT_EQ(status, failure_status) << "124 is a run that never ended";
        EXPECT_EQ(read_file(capture / "stdout"), create_failed);
        EXPECT_EQ(files(), before);
    }
}

TEST_F(Devices, StandardOutputThatIsASocketTakesTheConversion)
{
    // app.73k -> /dev/stdout, with standard output a socket as socat's
    // EXEC:, inetd and a socket-activated service give it: the conversion
    // goes into it as into a pipe, and nothing else is made.
    for (const std::size_t size : {std::size_t{20}, 3 * copy_block_size + 7}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        clear_work();
        const Bytes input(size, '\x5a');
        lay_out({"app.8xk"}, input);
        fs::create_symlink("/dev/stdout", work / "app.73k");
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const std::string command = "cd " + quoted(work) + " && exec " + program_command(program) +
                                    " app";
        const pid_t child = fork();
        if (child == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(121);
        }
        close(ends[1]);
        Bytes received;
        char buffer[65536];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(received, expected_conversion(input));
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
        EXPECT_TRUE(fs::is_symlink(work / "app.73k"));
    }
}

} // namespace
} // namespace flashmorph::tests
