// Every way a POSIX run can end, and what each leaves: signals at every
// point of a run, a standard output that cannot be written, names that
// cannot be looked at or followed, set-ID bits, and the program's own
// standard output named as the output. Folders that take no new file are
// in cli_closed_folders_test.cpp.
#include "cli_posix_harness.hpp"
#include "convert.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace flashmorph::tests {
namespace {

class CliEndings : public CliPosix {};


// What a run printed, less what an emulator said of the signal that ended
// it ("qemu: uncaught target signal 3 (Quit) - core dumped").
Bytes printed_by_the_program(const Bytes& console)
{
    const std::string emulator_says = "qemu: uncaught target signal ";
    if (test_emulator().empty() || console.rfind(emulator_says, 0) != 0)
        return console;
    const std::size_t end = console.find('\n');
    return end == std::string::npos ? Bytes() : console.substr(end + 1);
}

struct EndingSignal {
    const char* name;
    int number;
};

// Every signal whose default action ends a program and that a program may
// catch, but PIPE and XFSZ, which the program turns into write errors.
const std::vector<EndingSignal>& ending_signals()
{
    static const std::vector<EndingSignal> signals = {
        {"HUP", SIGHUP},       {"INT", SIGINT},   {"QUIT", SIGQUIT},   {"ILL", SIGILL},
        {"TRAP", SIGTRAP},     {"ABRT", SIGABRT}, {"BUS", SIGBUS},     {"FPE", SIGFPE},
        {"USR1", SIGUSR1},     {"SEGV", SIGSEGV}, {"USR2", SIGUSR2},   {"ALRM", SIGALRM},
        {"TERM", SIGTERM},     {"XCPU", SIGXCPU}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
        {"SYS", SIGSYS},       {"IO", SIGIO},     {"PWR", SIGPWR},     {"STKFLT", SIGSTKFLT},
        {"RTMIN", SIGRTMIN},   {"RTMAX", SIGRTMAX},
    };
    return signals;
}

TEST_F(CliEndings, EverySignalThatWouldEndTheProgramRemovesItsTemporaryFirst)
{
    // Fed part of its first block, or more than a block, and held open, the
    // program is waiting for more when the signal comes: with no temporary
    // yet, or with one held. It ends by that signal, as its user expects;
    // PIPE and XFSZ are no ending: the run goes on and converts.
    std::vector<EndingSignal> cases = ending_signals();
    // qemu-user keeps the last real-time signal for itself.
    if (!test_emulator().empty())
        cases.pop_back();
    cases.push_back({"PIPE", SIGPIPE});
    cases.push_back({"XFSZ", SIGXFSZ});
    const Bytes rest(5000, 'r');
    for (const std::size_t fed : {std::size_t{1000}, std::size_t{100000}}) {
        const Bytes first(fed, 'f');
        for (const EndingSignal& test : cases) {
            SCOPED_TRACE(std::string(test.name) + " after " + std::to_string(fed) + " bytes");
            if (fed >= copy_block_size && FedRun::emulator_keeps(test.number))
                continue;
            clear_work();
            lay_out({"app.73k"}, old_output);
            FedRun program(work, capture / "console");
            program.feed(first);
            if (fed < copy_block_size) {
                ASSERT_TRUE(program.waits());
                EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
            } else {
                ASSERT_TRUE(temporary_reaches(work, copy_block_size));
            }
            program.signal_it(test.number);
            const bool ends = test.number != SIGPIPE && test.number != SIGXFSZ;
            if (!ends)
                program.feed(rest);
            program.finish_input();
            const int status = program.wait_for_end();
            EXPECT_EQ(printed_by_the_program(read_file(capture / "console")), "");
            EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
            if (ends) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.number)
                    << "status " << status;
                EXPECT_EQ(in_work("app.73k"), old_output);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "status " << status;
                EXPECT_EQ(in_work("app.73k"), expected_conversion(first + rest));
            }
        }
    }
}

TEST_F(CliEndings, ASignalAtAnyPointLeavesTheOldOutputOrTheWholeNewOne)
{
    // strace sends the signal as the program enters each of its system
    // calls in turn, from opening the input on. Whenever it comes, the
    // output is the old file or the whole new one, and no temporary stays:
    // a typical application, over in a moment, and one large enough that
    // the program watches for signals while it copies.
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    for (const Bytes& input : {sample_application(), Bytes(3 * copy_block_size + 7, 'i')}) {
        clear_work();
        lay_out({"app.8xk"}, input);
        lay_out({"app.73k"}, old_output);
        const auto points = points_of_a_run({"app"}, "app.8xk");
        ASSERT_GT(points.size(), 10u);
        SCOPED_TRACE(std::to_string(input.size()) + " bytes");
        // INT as ever, QUIT for every other signal that ends the program,
        // and the two that must not.
        expect_whole_at_every_point(
            points, {"INT", "QUIT", "PIPE", "XFSZ"},
            [&] {
                clear_work();
                lay_out({"app.8xk"}, input);
                lay_out({"app.73k"}, old_output);
            },
            [&](const std::string& strace) { EXPECT_EQ(run({"app"}, strace).out, ""); },
            old_output, expected_conversion(input));
    }
}

TEST_F(CliEndings, AMessageThatCannotBePrintedStillFailsTheRunAndLeavesNothing)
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

TEST_F(CliEndings, AnOutputThatCannotBeLookedAtIsRefused)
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

TEST_F(CliEndings, ALinkChainThatCannotBeFollowedToItsEndIsRefused)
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

TEST_F(CliEndings, APipeWhoseReaderLeavesIsAWriteFailure)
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

TEST_F(CliEndings, TheProgramsOwnStandardOutputNamedAsTheOutputIsWrittenAsItIs)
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

TEST_F(CliEndings, AStandardDescriptorThatIsTheInputIsRefused)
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

TEST_F(CliEndings, StandardErrorNamedAsTheOutputIsWrittenAsItIs)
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

TEST_F(CliEndings, StandardOutputNamedAsAnOutputStaysOpenForTheReport)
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

TEST_F(CliEndings, AnInterruptionWhileTheFirstBlockIsReadEndsTheRunAtOnce)
{
    // A small input read slowly (a network share, a phone, a FUSE file
    // system; here strace holds the read for two seconds): SIGTERM, or
    // Ctrl-C, then ends the run as it comes, before any temporary is made,
    // and the old .73k is as it was. (A job the shell puts in the
    // background ignores SIGINT.)
    if (!can_trace())
        GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, old_output);
    const std::string slow_read = traced + "-o /dev/null -P " + quoted(work / "app.8xk") +
                                  " -e trace=read -e inject=read:delay_enter=2000000:when=1 ";
    // The program is strace's one child; it is signalled, not strace.
    const int status = run_shell(
        "cd " + quoted(work) + " && { " + slow_read + program_command(program) + " app & } && "
        "sleep 0.5 && kill -TERM $(cat /proc/$!/task/$!/children) && wait $!");
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(in_work("app.73k"), old_output);
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

TEST_F(CliEndings, SetIdBitsStayOnlyWithTheOwnerTheyWereSetFor)
{
    // As root, the new file keeps the old one's owner and group, and so its
    // set-ID bits. As nobody, replacing a file of root's in a folder of its
    // own, the new file is nobody's, and a set-ID bit for root or root's
    // group would hand nobody's bytes root's rights: it goes, and so do
    // the rights of root's group, which nogroup does not inherit.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    program = program_anyone_may_run(root, program);
    struct Case {
        const char* name;
        bool as_root;
        fs::perms old_mode;
        fs::perms new_mode;
    };
    const std::vector<Case> cases = {
        {"root over nobody's 4755", true, fs::perms(04755), fs::perms(04755)},
        {"root over nobody's 2755", true, fs::perms(02755), fs::perms(02755)},
        {"root over nobody's 6755", true, fs::perms(06755), fs::perms(06755)},
        {"nobody over root's 6777", false, fs::perms(06777), fs::perms(0707)},
        {"nobody over root's 4666", false, fs::perms(04666), fs::perms(0606)},
    };
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        const uid_t old_owner = test.as_root ? nobody : 0;
        const gid_t old_group = test.as_root ? nogroup : 0;
        ASSERT_EQ(chown((work / "app.73k").c_str(), old_owner, old_group), 0);
        ASSERT_EQ(chmod((work / "app.73k").c_str(), static_cast<mode_t>(test.old_mode)), 0);
        if (!test.as_root) {
            ASSERT_EQ(chown(work.c_str(), nobody, nogroup), 0);
            ASSERT_EQ(chown((work / "app.8xk").c_str(), nobody, nogroup), 0);
            fs::permissions(capture, fs::perms(0777));
        }
        const Result result = run({"app"}, test.as_root ? "" : as_nobody());
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
        struct stat made {};
        ASSERT_EQ(stat((work / "app.73k").c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, test.as_root ? old_owner : nobody);
        EXPECT_EQ(made.st_gid, test.as_root ? old_group : nogroup);
        EXPECT_EQ(fs::perms(made.st_mode & 07777), test.new_mode);
        EXPECT_EQ(in_work("app.73k"), expected_conversion(sample_application()));
    }
}

} // namespace
} // namespace flashmorph::tests
