// What the POSIX command-line tests share beyond cli_harness.hpp: runs
// that a test feeds and signals, runs as an unprivileged user and with a
// standard output that nobody reads, strace's view of a run, and file
// systems mounted for one test.
#ifndef FLASHMORPH_TESTS_CLI_POSIX_HARNESS_HPP
#define FLASHMORPH_TESTS_CLI_POSIX_HARNESS_HPP

#include "cli_harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace flashmorph::tests {

// A file size limit of 4 KiB: the disk is "full" for the program after it.
inline const std::string file_size_limit = "ulimit -f 8; ";

// Shell text that runs what follows as nobody when the tests run as root,
// who may write anything.
inline std::string as_nobody()
{
    return geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
}

// A copy of the program that any user may run: the build folder may be
// closed to other users (a clone in a private temporary folder), and an
// emulator must read the program.
inline fs::path program_anyone_may_run(const TempFolder& root, const fs::path& program)
{
    fs::create_directories(root / "bin");
    const fs::path copy = root / "bin/flashmorph";
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    fs::permissions(root / "bin", fs::perms(0755));
    fs::permissions(root.path(), fs::perms(0755));
    return copy;
}

// What is left to read from a file that a test opened before a run.
inline Bytes rest_of(std::ifstream& reader)
{
    return Bytes(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>());
}

// strace runs the program: LeakSanitizer cannot work under a tracer, and
// nothing else changes.
inline const std::string traced = "env ASAN_OPTIONS=detect_leaks=0 strace -qq ";

// The points of a run at which strace can step in, from a trace of it
// (strace -o): each system call as its name and how many calls of that
// name came before it and it, as inject=NAME:...:when=N counts them. Only
// the calls from the first that names `from` on: nothing before it can
// change a file.
inline std::vector<std::pair<std::string, int>> system_call_points(const fs::path& trace,
                                                                   const std::string& from)
{
    std::ifstream log(trace);
    std::string line;
    std::map<std::string, int> counted;
    std::vector<std::pair<std::string, int>> points;
    bool started = false;
    while (std::getline(log, line)) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || paren == 0 || line[0] == '+' || line[0] == '-')
            continue;
        const std::string name = line.substr(0, paren);
        const int count = ++counted[name];
        started = started || line.find(from) != std::string::npos;
        if (started)
            points.emplace_back(name, count);
    }
    return points;
}

// Runs `command` through the shell with SIGPIPE at its default action, as
// a shell started from a terminal has it: a test program that ignores it
// would pass that on, and a shell cannot take it back.
inline int run_shell_as_a_terminal_would(const std::string& command)
{
    const auto previous = signal(SIGPIPE, SIG_DFL);
    const int status = run_shell(command);
    signal(SIGPIPE, previous);
    return status;
}

// Runs the program in `work` with `arguments` and its standard output a
// pipe whose reader has gone, as `flashmorph app | head -c0` can leave it.
// Returns the raw status from waitpid().
inline int run_into_closed_pipe(const fs::path& work, const std::vector<std::string>& arguments,
                                const std::string& shell_setup = "")
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe failed");
    close(pipe_ends[0]);
    std::string command = "cd " + quoted(work) + " && " + shell_setup + "exec " +
                          program_command(program_path());
    for (const std::string& argument : arguments)
        command += " " + quoted(fs::path(argument));
    const pid_t child = fork();
    if (child == 0) {
        // As a shell started from a terminal has it, whatever the test's.
        signal(SIGPIPE, SIG_DFL);
        dup2(pipe_ends[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    close(pipe_ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// The program started straight from the test, not through a shell, so that
// waitpid() tells an end by a signal from an exit with 128 plus its number.
// Its input is a FIFO that the test feeds and holds open.
class FedRun {
public:
    // Starts the program on `work`/`base` with `base`.8xk a new FIFO, every
    // signal at its default action but for `ignored`, as a foreground
    // program has them, and waits until it opens the FIFO.
    FedRun(const fs::path& work, const fs::path& console, int ignored = 0,
           const std::string& base = "app")
        : FedRun(work, console, program_path(), {base}, base + ".8xk", ignored)
    {
    }
    // The same for `program` with `arguments`, `fifo` the FIFO it reads
    // (none where empty: then it is only started).
    FedRun(const fs::path& work, const fs::path& console, const fs::path& program,
           const std::vector<std::string>& arguments, const std::string& fifo, int ignored = 0)
    {
        // A program that ended early fails the feeding, not the test run.
        signal(SIGPIPE, SIG_IGN);
        if (!fifo.empty() && mkfifo((work / fifo).c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        // A signal sent on purpose is the program's to meet, not a fault for
        // AddressSanitizer to report (it would catch SEGV, BUS and FPE
        // where the program has no handler of its own yet).
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(sanitizer_options != nullptr ? sanitizer_options : "") +
            ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
        // Under an emulator, it runs the program.
        std::vector<std::string> command;
        if (!test_emulator().empty())
            command.push_back(test_emulator());
        command.push_back(program.string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& part : command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        child_ = fork();
        if (child_ == 0) {
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            for (int signal_number = 1; signal_number < NSIG; ++signal_number)
                signal(signal_number, signal_number == ignored ? SIG_IGN : SIG_DFL);
            // A signal that dumps core leaves no core file among the test's.
            const struct rlimit no_core {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            const int output = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output < 0 || chdir(work.c_str()) != 0)
                _exit(120);
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
            execv(argv.front(), argv.data());
            _exit(121);
        }
        if (!fifo.empty())
            feed_ = open_once_read(work / fifo);
    }
    ~FedRun()
    {
        finish_input();
        if (child_ > 0) {
            kill(child_, SIGKILL);
            wait_for_end();
        }
    }
    FedRun(const FedRun&) = delete;
    FedRun& operator=(const FedRun&) = delete;

    void feed(const Bytes& bytes)
    {
        if (::write(feed_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("feeding the FIFO failed");
    }
    void finish_input()
    {
        if (feed_ >= 0)
            close(feed_);
        feed_ = -1;
    }
    // Sends the signal to the program as a terminal or kill(1) sends one:
    // to the process. Under qemu-user, SEGV, ILL, FPE and BUS go to the
    // program's first thread instead: qemu keeps them open on a helper
    // thread of its own, which may take one sent to the process as a whole
    // and then crash, by SEGV, before the program sees it.
    void signal_it(int signal_number)
    {
        if (emulator_keeps(signal_number))
            syscall(SYS_tgkill, child_, child_, signal_number);
        else
            kill(child_, signal_number);
    }
    // Whether an emulator keeps `signal_number` from a program that holds
    // it blocked, as the watcher of a held temporary does: qemu-user 7.2
    // drops a BUS or SEGV sent then (neither signalfd() nor sigpending()
    // ever shows it) and may crash on an ILL or FPE (see signal_it()).
    static bool emulator_keeps(int signal_number)
    {
        return !test_emulator().empty() &&
               (signal_number == SIGSEGV || signal_number == SIGILL || signal_number == SIGFPE ||
                signal_number == SIGBUS);
    }
    // Waits, up to five seconds, until the program sleeps (in a read of
    // its input, once it has taken all that was fed).
    ::testing::AssertionResult waits() const
    {
        const std::string stat = "/proc/" + std::to_string(child_) + "/stat";
        for (int tries = 0; tries < 500; ++tries) {
            std::ifstream file(stat);
            std::string line;
            std::getline(file, line);
            const std::size_t name_end = line.rfind(')');
            if (name_end != std::string::npos && line.compare(name_end, 3, ") S") == 0)
                return ::testing::AssertionSuccess();
            usleep(10000);
        }
        return ::testing::AssertionFailure() << "the program never waited";
    }
    // The raw status from waitpid().
    int wait_for_end()
    {
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        return status;
    }
    // The same, or nothing where the program is still running after
    // `seconds` (a bound for a run that hangs, not a measure of speed).
    std::optional<int> end_within(int seconds)
    {
        for (int tries = 0; tries < seconds * 100; ++tries) {
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                return status;
            }
            usleep(10000);
        }
        return std::nullopt;
    }

private:
    // The FIFO's writing end, once the program opens it to read: a program
    // that could not start, or ended first, fails the test at once rather
    // than leave it waiting for a reader that never comes.
    int open_once_read(const fs::path& fifo)
    {
        for (;;) {
            const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (end >= 0) {
                fcntl(end, F_SETFL, fcntl(end, F_GETFL) & ~O_NONBLOCK);
                return end;
            }
            const int error = errno;
            int status = 0;
            if (error != ENXIO) {
                kill(child_, SIGKILL);
                waitpid(child_, &status, 0);
                throw std::runtime_error("opening the FIFO failed: " + std::to_string(error));
            }
            if (waitpid(child_, &status, WNOHANG) == child_)
                throw std::runtime_error("the program ended before it read its input, status " +
                                         std::to_string(status));
            usleep(1000);
        }
    }

    pid_t child_ = -1;
    int feed_ = -1;
};

// Waits, up to five seconds, until a temporary in `work` holds at least
// `size` bytes: the program is then part-way through.
inline ::testing::AssertionResult temporary_reaches(const fs::path& work, std::uintmax_t size)
{
    for (int tries = 0; tries < 500; ++tries) {
        for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
            if (entry.path().extension() == ".tmp" && entry.file_size() >= size)
                return ::testing::AssertionSuccess();
        }
        usleep(10000);
    }
    return ::testing::AssertionFailure() << "no temporary of " << size << " bytes appeared";
}


// A file system of its own, mounted for one test at `folder` (as root):
// made by `make`, shell text run on the path of an image file of `size`,
// or a tmpfs of `size` where `make` is empty; mounted by `mount`, shell
// text run on the image and the folder (a loop mount by default).
// Unmounted at the end.
class MountedFileSystem {
public:
    MountedFileSystem(const fs::path& folder, const std::string& size, const std::string& make,
                      const std::string& mount = "mount -o loop")
        : folder_(folder)
    {
        if (geteuid() != 0) {
            why_not_ = "mounting a file system needs root";
            return;
        }
        fs::create_directories(folder);
        const fs::path image = folder.string() + ".image";
        const std::string mount_it =
            make.empty()
                ? "mount -t tmpfs -o size=" + size + " tmpfs " + quoted(folder)
                : "truncate -s " + size + " " + quoted(image) + " && " + make + " " +
                      quoted(image) + " && " + mount + " " + quoted(image) + " " + quoted(folder);
        if (run_shell(mount_it + " >/dev/null 2>&1") != 0)
            why_not_ = "could not make and mount it: " + mount_it;
        else
            mounted_ = true;
        if (!make.empty())
            mount_again_ = "umount " + quoted(folder) + " && " + mount + " " + quoted(image) + " " +
                           quoted(folder);
    }
    ~MountedFileSystem()
    {
        if (mounted_)
            run_shell("umount " + quoted(folder_));
        // A FUSE mount of a loop device of its own leaves it behind.
        run_shell("losetup -j " + quoted(fs::path(folder_.string() + ".image")) +
                  " 2>/dev/null | cut -d: -f1 | xargs -r losetup -d");
    }
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    // Why it is not there, or empty.
    const std::string& why_not() const { return why_not_; }

    // Unmounts it and mounts it again, as after a reboot: what is there
    // then is what reached the disk.
    bool mount_again()
    {
        mounted_ = run_shell(mount_again_) == 0;
        return mounted_;
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    std::string why_not_;
    std::string mount_again_;
};

// What every POSIX command-line suite's fixture builds on: whether strace
// can step in here, the points of a run at which it can, and a signal
// sent at each of them; and a folder that takes no new file.
class CliPosix : public Cli {
protected:
    // Readies a folder closed to the program: run_closed() runs it as
    // nobody, in a folder of root's, on an app.73k of nobody's that
    // lay_out_closed() makes, so that the output can only be rewritten in
    // place. Returns why that cannot be, or nothing.
    std::string close_the_folder()
    {
        if (geteuid() != 0)
            return "a folder closed to the program needs another user than root's";
        program = program_anyone_may_run(root, program);
        fs::permissions(capture, fs::perms(0777));
        return "";
    }

    // Lays out app.73k as nobody's, with `old` content, and `input` (a
    // file's content, or a link where `link_to` is set) as app.8xk.
    void lay_out_closed(const Bytes& input, const std::string& link_to = "",
                        const Bytes& old = old_output)
    {
        fs::permissions(work, fs::perms(0755));
        clear_work();
        if (link_to.empty())
            lay_out({"app.8xk"}, input);
        else
            fs::create_symlink(link_to, work / "app.8xk");
        lay_out({"app.73k"}, old);
        if (chown((work / "app.73k").c_str(), 65534, 65534) != 0)
            throw std::runtime_error("chown failed");
    }

    // Shell text that runs strace as nobody does, with `arguments`, on the
    // program that follows.
    std::string traced_with(const std::string& arguments) const
    {
        return traced + "-o /dev/null " + arguments + " ";
    }

    Result run_closed(const std::string& setup = "", const std::string& before_program = "")
    {
        return run({"app"}, setup + as_nobody() + before_program);
    }

    // Whether strace can step into the program's own system calls here.
    bool can_trace() const { return test_emulator().empty(); }

    // The points of a run of `arguments` after `shell_setup` at which
    // strace can step in, from the first call that names `from`.
    std::vector<std::pair<std::string, int>> points_of_a_run(
        const std::vector<std::string>& arguments, const std::string& from,
        const std::string& shell_setup = "")
    {
        run(arguments, shell_setup + traced + "-o " + quoted(capture / "points") + " ");
        return system_call_points(capture / "points", from);
    }

    // For each of `signals` sent at each of `points` in turn: lays out the
    // run afresh with `lay_out()`, runs it with `run_traced(strace's shell
    // text)`, and expects app.73k to be `old` or `converted` whole, with
    // nothing but it and the input left.
    template <typename LayOut, typename RunTraced>
    void expect_whole_at_every_point(const std::vector<std::pair<std::string, int>>& points,
                                     const std::vector<const char*>& signals, LayOut lay_out,
                                     RunTraced run_traced, const Bytes& old, const Bytes& converted)
    {
        for (const char* signal_name : signals) {
            for (const auto& [call, count] : points) {
                SCOPED_TRACE(std::string(signal_name) + " at " + call + " #" +
                             std::to_string(count));
                lay_out();
                run_traced(traced + "-o /dev/null -e trace=" + call + " -e inject=" + call +
                           ":signal=" + signal_name + ":when=" + std::to_string(count) + " ");
                const Bytes left = in_work("app.73k");
                ASSERT_TRUE(left == old || left == converted)
                    << "the output holds " << left.size() << " bytes";
                ASSERT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
            }
        }
    }
};

} // namespace flashmorph::tests

#endif
