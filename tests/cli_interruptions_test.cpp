// Every way a signal ends a POSIX run, and what each leaves: each signal
// that ends a program, at every point of a run, while it waits on its
// input before and after its temporary is made, on a read that a slow file
// system keeps waiting, and in a later file of flashmorph-open's; and the
// signals its starter ignored, which stay ignored.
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

class Interruptions : public CliPosix {};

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

TEST_F(Interruptions, EverySignalThatWouldEndTheProgramRemovesItsTemporaryFirst)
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

TEST_F(Interruptions, ASignalAtAnyPointLeavesTheOldOutputOrTheWholeNewOne)
{
    // strace sends the signal as the program enters each of its system
    // calls in turn, from opening the input on. Whenever it comes, the
    // output is the old file or the whole new one, and no temporary stays:
    // a typical application, over in a moment, and one large enough that
    // the program watches for signals while it copies; and both in a
    // folder that takes no new file, where the output is rewritten in
    // place.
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

    // An input shorter than the old output and one longer: the rewrite
    // writes and cuts with the signals held back, so whenever one comes
    // the output is one file or the other, never the new header before
    // the old tail.
    if (const std::string why_not = close_the_folder(); !why_not.empty())
        GTEST_SKIP() << "in a closed folder: " << why_not;
    const Bytes old(10000, 'o');
    for (const Bytes& input : {sample_application(), Bytes(3 * copy_block_size + 5, 'i')}) {
        SCOPED_TRACE(std::to_string(input.size()) + " bytes");
        lay_out_closed(input, "", old);
        // A trace of nobody's own: root's from above is not nobody's to write.
        run_closed("", traced + "-o " + quoted(capture / "closed-points") + " ");
        const auto points = system_call_points(capture / "closed-points", "app.8xk");
        ASSERT_GT(points.size(), 5u);
        ASSERT_EQ(in_work("app.73k"), expected_conversion(input)) << "the run without a signal";
        expect_whole_at_every_point(
            points, {"INT"}, [&] { lay_out_closed(input, "", old); },
            [&](const std::string& strace) { run_closed("", strace); }, old,
            expected_conversion(input));
    }
}

TEST_F(Interruptions, InterruptedRunLeavesTheOldOutputAsItWas)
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

TEST_F(Interruptions, InterruptionIgnoredByTheParentStaysIgnored)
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

TEST_F(Interruptions, AnInterruptionWhileTheFirstBlockIsReadEndsTheRunAtOnce)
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

TEST_F(Interruptions, AnInterruptionDuringASlowReadPastTheFirstBlockEndsTheRunAtOnce)
{
    // The input on a file system of the test's own whose reads past the
    // first block wait until the test lets them go, as a slow share's or a
    // phone's may: Ctrl-C then ends the run while the read still waits,
    // with its temporary removed and the old .73k as it was, as cat ends.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    if (run_shell("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-fusepy is not installed";
    const fs::path mount = root / "slow";
    const fs::path control = root / "control";
    fs::create_directories(mount);
    fs::create_directories(control);
    const fs::path server = fs::path(__FILE__).parent_path() / "slow_file_system.py";
    run_shell("/usr/bin/python3 " + quoted(server) + " " + quoted(mount) + " " +
              quoted(control) + " 300000 >" + quoted(capture / "server") + " 2>&1 &");
    const auto mounted = [&] { return fs::exists(mount / "app.8xk"); };
    for (int tries = 0; tries < 1000 && !mounted(); ++tries)
        usleep(10000);
    ASSERT_TRUE(mounted()) << "the slow file system did not mount: "
                           << read_file(capture / "server");
    // Let go and unmounted however the test ends: lazily, as a run that
    // still waits keeps it busy.
    struct Unmount {
        fs::path mount, control;
        ~Unmount()
        {
            write_file(control / "release", "");
            run_shell("umount -l " + quoted(mount) + " 2>/dev/null");
        }
    } unmount{mount, control};
    lay_out({"app.73k"}, old_output);
    fs::create_symlink(mount / "app.8xk", work / "app.8xk");
    {
        FedRun program(work, capture / "console", program_path(), {"app"}, "");
        for (int tries = 0; tries < 2000 && !fs::exists(control / "waiting"); ++tries)
            usleep(10000);
        ASSERT_TRUE(fs::exists(control / "waiting")) << "the run never reached its slow read";
        ASSERT_TRUE(temporary_reaches(work, copy_block_size));
        program.signal_it(SIGINT);
        const std::optional<int> status = program.end_within(20);
        ASSERT_TRUE(status) << "still running while its read waits";
        EXPECT_FALSE(fs::exists(control / "release"));
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
    }
    EXPECT_EQ(in_work("app.73k"), old_output);
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

TEST_F(Interruptions, ASignalEndsALaterFileOfFlashmorphOpensAsTheFirst)
{
    // flashmorph-open a.8xk b.8xk: a converts in a moment, holding the
    // fatal signals back while it does; then b, a FIFO that is held open,
    // keeps the run waiting with nothing held. SIGTERM ends it then, as it
    // would have before a.
    lay_out({"a.8xk"}, sample_application());
    FedRun program(work, capture / "console", program_path().parent_path() / "flashmorph-open",
                   {"a.8xk", "b.8xk"}, "b.8xk");
    ASSERT_TRUE(program.waits());
    EXPECT_EQ(in_work("a.73k"), expected_conversion(sample_application()));
    program.signal_it(SIGTERM);
    const std::optional<int> status = program.end_within(20);
    ASSERT_TRUE(status) << "SIGTERM did not end the run";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
    EXPECT_EQ(files(), (std::set<std::string>{"a.73k", "a.8xk", "b.8xk"}));
}

} // namespace
} // namespace flashmorph::tests
