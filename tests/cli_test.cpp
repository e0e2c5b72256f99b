// Drives the built program the way a user does: through the shell, in a
// folder of its own, reading back exactly what it printed, the status the
// shell saw and the files it left behind.
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>
#endif

namespace flashmorph::tests {
namespace {

#ifdef _WIN32
constexpr int failure_status = -1; // cmd's ERRORLEVEL for a status of -1
#else
constexpr int failure_status = 255; // -1 as a POSIX shell shows it
#endif

const std::string usage_text =
    "flashmorph v1.0 - Tarvelin\n\n"
    "This converts an 83+ 8XK Flash application to TI-73 format (73K).\n\n"
    "Usage: flashmorph [8XK filename]\n"
    "Do not include the extension.";
const std::string open_failed = "Could not open 8XK file!";
const std::string create_failed = "Could not create 73K file!";
const std::string read_failed = "Could not read 8XK file!";
const std::string write_failed = "Could not write 73K file!";

// The console of Windows ends a line with CR LF.
std::string as_console_shows(const std::string& text)
{
#ifdef _WIN32
    std::string shown;
    for (const char character : text)
        shown += character == '\n' ? std::string("\r\n") : std::string(1, character);
    return shown;
#else
    return text;
#endif
}

// The program is built beside the tests.
fs::path program_path()
{
#ifdef _WIN32
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(
            nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    return fs::path(name).parent_path() / "flashmorph.exe";
#else
    return fs::read_symlink("/proc/self/exe").parent_path() / "flashmorph";
#endif
}

#ifdef _WIN32
using CommandText = std::wstring;

CommandText quoted(const fs::path& text)
{
    return L"\"" + text.wstring() + L"\"";
}

int run_shell(const CommandText& command)
{
    return _wsystem(command.c_str());
}
#else
using CommandText = std::string;

CommandText quoted(const fs::path& text)
{
    std::string result = "'";
    for (const char character : text.string())
        result += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return result + "'";
}

int run_shell(const CommandText& command)
{
    const int status = std::system(command.c_str());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}
#endif

// Shell text from plain ASCII, in the width the shell takes.
CommandText text(const std::string& ascii)
{
    return CommandText(ascii.begin(), ascii.end());
}

fs::path from_utf8(const std::string& text)
{
    return fs::u8path(text);
}

struct Result {
    Bytes out;
    Bytes err;
    int status;
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(work);
        fs::create_directory(capture);
    }

    // Runs the program in the work folder with `arguments` (UTF-8).
    // `shell_setup` is POSIX shell text run first, for limits and traps.
    Result run(const std::vector<std::string>& arguments,
               const std::string& shell_setup = "")
    {
        const fs::path out = capture / "stdout";
        const fs::path err = capture / "stderr";
#ifdef _WIN32
        (void)shell_setup;
        CommandText command = text("cd /d ") + quoted(work) + text(" && ");
#else
        CommandText command = text("cd ") + quoted(work) + text(" && " + shell_setup);
#endif
        static const fs::path program = program_path();
        command += quoted(program);
        for (const std::string& argument : arguments)
            command += text(" ") + quoted(from_utf8(argument));
        command += text(" >") + quoted(out) + text(" 2>") + quoted(err);
        const int status = run_shell(command);
        return {read_file(out), read_file(err), status};
    }

    // Files (and, with a trailing slash, folders) under the work folder.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry :
             fs::recursive_directory_iterator(work)) {
            std::string name = entry.path().lexically_relative(work).generic_u8string();
            if (entry.is_directory() && !entry.is_symlink())
                name += '/';
            names.insert(name);
        }
        return names;
    }

    void clear_work()
    {
        fs::remove_all(work);
        fs::create_directory(work);
    }

    // Creates each entry in the work folder: a name ending in a slash is
    // a folder, any other a file holding `content`.
    void lay_out(const std::vector<std::string>& entries, const Bytes& content)
    {
        for (const std::string& entry : entries) {
            const fs::path name = work / from_utf8(entry);
            if (entry.back() == '/')
                fs::create_directories(name);
            else {
                fs::create_directories(name.parent_path());
                write_file(name, content);
            }
        }
    }

    Bytes in_work(const std::string& name) const
    {
        return read_file(work / from_utf8(name));
    }

    TempFolder root;
    const fs::path work = root / "work";
    const fs::path capture = root / "capture";
};

// An application full of the bytes that a text-mode stream would alter.
Bytes application_with_line_ends()
{
    Bytes bytes = sample_application();
    for (int round = 0; round < 500; ++round)
        bytes += "\r\n\x1a\r\r\n\n\x1a";
    return bytes;
}

// What an earlier run left as the .73k, for the cases that replace it.
const Bytes old_output(100, 'o');

TEST_F(Cli, WrongArgumentCountPrintsUsageAndTouchesNothing)
{
    lay_out({"app.8xk"}, sample_application());
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {"app", "app"}, {"app", "-h", "more"}};
    for (const std::vector<std::string>& arguments : argument_lists) {
        SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
        const Result result = run(arguments);
        EXPECT_EQ(result.out, as_console_shows(usage_text));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), std::set<std::string>{"app.8xk"});
    }
}

TEST_F(Cli, FailuresToOpenPrintTheirMessageAndLeaveFilesAlone)
{
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string argument;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing input", {}, "app", open_failed},
        {"extension typed too", {"app.8xk"}, "app.8xk", open_failed},
        {"option-like argument", {"app.8xk"}, "-h", open_failed},
        {"empty argument", {"app.8xk"}, "", open_failed},
        {"folder named like the input", {"app.8xk/"}, "app", open_failed},
        {"folder named like the output", {"app.8xk", "app.73k/"}, "app",
         create_failed},
    };
    const Bytes input = sample_application();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out(test.entries, input);
        const std::set<std::string> before = files();
        const Result result = run({test.argument});
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), before);
        if (before.count("app.8xk") != 0) {
            EXPECT_EQ(in_work("app.8xk"), input);
        }
    }
}

TEST_F(Cli, ConvertsBesideTheInputSilently)
{
    struct Case {
        const char* name;
        std::string argument;
        std::string input_name;
        std::string output_name;
    };
    std::vector<Case> cases = {
        {"plain name", "app", "app.8xk", "app.73k"},
        {"directory part", "games/app", "games/app.8xk", "games/app.73k"},
        {"empty argument", "", ".8xk", ".73k"},
        {"option-like name", "-h", "-h.8xk", "-h.73k"},
        {"dot inside the name", "app.v2", "app.v2.8xk", "app.v2.73k"},
        {"spaces", "my first app", "my first app.8xk", "my first app.73k"},
        {"accented letters", "caf\xc3\xa9 cr\xc3\xa8me", "caf\xc3\xa9 cr\xc3\xa8me.8xk",
         "caf\xc3\xa9 cr\xc3\xa8me.73k"},
        {"CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.8xk",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.73k"},
#ifdef _WIN32
        {"backslash directory part", "games\\app", "games/app.8xk", "games/app.73k"},
#else
        // 255 bytes with the extension, as long as a name can be: written in
        // place, since no temporary name fits beside it.
        {"longest name", std::string(251, 'n'), std::string(251, 'n') + ".8xk",
         std::string(251, 'n') + ".73k"},
#endif
    };
    const Bytes input = application_with_line_ends();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({test.input_name}, input);
        std::set<std::string> expected_files = files();
        expected_files.insert(test.output_name);
        const Result result = run({test.argument});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(files(), expected_files);
        EXPECT_EQ(in_work(test.output_name), expected_conversion(input));
        EXPECT_EQ(in_work(test.input_name), input);
    }
}

TEST_F(Cli, ReplacesAnExistingOutputWhole)
{
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, Bytes(100000, 'o'));
    const Result result = run({"app"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_work("app.73k"), expected_conversion(sample_application()));
    EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
}

#ifdef _WIN32
TEST_F(Cli, OutputThatMayNotBeReplacedIsLeftAsItWas)
{
    struct Case {
        const char* name;
        bool read_only;       // marked read-only
        bool held_unshared;   // open in another program that shares nothing
    };
    const std::vector<Case> cases = {
        {"read-only output", true, false},
        {"output open elsewhere", false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, old_output);
        const fs::path output = work / "app.73k";
        if (test.read_only)
            fs::permissions(output, fs::perms::owner_write | fs::perms::group_write |
                                        fs::perms::others_write,
                            fs::perm_options::remove);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (test.held_unshared) {
            holder = CreateFileW(output.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        const Result result = run({"app"});
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
        fs::permissions(output, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(result.out, create_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(in_work("app.73k"), old_output);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}
#endif

TEST_F(Cli, OutputLinkedToTheInputIsRefusedBeforeTruncating)
{
    const Bytes input = sample_application();
    // Windows reserves symbolic links to privileged users; hard links work
    // on both.
#ifdef _WIN32
    const std::vector<bool> hard_links = {true};
#else
    const std::vector<bool> hard_links = {false, true};
#endif
    for (const bool hard : hard_links) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        clear_work();
        lay_out({"app.8xk"}, input);
        if (hard)
            fs::create_hard_link(work / "app.8xk", work / "app.73k");
        else
            fs::create_symlink("app.8xk", work / "app.73k");
        const Result result = run({"app"});
        EXPECT_EQ(result.out, create_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(in_work("app.8xk"), input);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}

#ifndef _WIN32
TEST_F(Cli, WriteErrorIsReportedAndLeavesTheDeviceLinkAlone)
{
    // An empty input fails when the first patch byte is flushed by the next
    // seek; a large one fails in the middle of the copy.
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

TEST_F(Cli, WriteErrorLeavesTheOldOutputAsItWas)
{
    // A file size limit of 4 KiB makes the disk "full" for the program;
    // the ignored signal turns the overrun into an ordinary write error.
    const std::string file_size_limit = "trap '' XFSZ; ulimit -f 8; ";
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
        EXPECT_EQ(files(), before);
        if (output_existed) {
            EXPECT_EQ(in_work("app.73k"), old_output);
        }
    }
}

// Where in a whole run the last write() to the finished temporary file
// and its close() come, each counted among all calls of its kind, as
// strace's inject=...:when= counts them. Read from a trace of the run.
struct TemporaryFileCalls {
    int last_write = 0;
    int close = 0;
};

TemporaryFileCalls find_temporary_file_calls(const fs::path& trace)
{
    std::ifstream log(trace);
    std::string line;
    std::string fd;
    int writes = 0;
    int closes = 0;
    TemporaryFileCalls found;
    while (std::getline(log, line)) {
        const auto starts = [&line](const std::string& prefix) {
            return line.rfind(prefix, 0) == 0;
        };
        // The stream opens the temporary a second time, truncating, after
        // creating it exclusively.
        if (starts("openat(") && line.find(".tmp\"") != std::string::npos &&
            line.find("O_TRUNC") != std::string::npos) {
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

TEST_F(Cli, ErrorsAtTheLastFlushTheCloseOrTheRenameLeaveTheOldOutput)
{
    // strace makes one system call fail. The writes to the output are the
    // copied bytes and the first two patch bytes, each flushed by the next
    // seek, then the device byte, flushed only as the file closes.
    lay_out({"app.8xk"}, sample_application());
    lay_out({"app.73k"}, old_output);
    const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -qq ";
    run({"app"}, traced + "-o " + quoted(capture / "trace") + " -e trace=openat,write,close ");
    const TemporaryFileCalls calls = find_temporary_file_calls(capture / "trace");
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
        // LeakSanitizer cannot work under a tracer; nothing else changes.
        const Result result = run({"app"}, traced + "-o /dev/null " + test.fault + " ");
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
        EXPECT_EQ(in_work("app.73k"), old_output);
    }
}

TEST_F(Cli, ReadErrorLeavesTheOldOutputAsItWas)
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
        EXPECT_EQ(files(), before);
        if (output_existed) {
            EXPECT_EQ(in_work("app.73k"), old_output);
        }
    }
}

TEST_F(Cli, InterruptedRunLeavesTheOldOutputAsItWas)
{
    // The input is a pipe that the test feeds with more than one copy
    // block and then holds open, so the program is certainly part-way
    // through, waiting for more, when the signal comes.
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
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.73k"}, old_output);
        // A shell without job control starts background commands with
        // SIGINT ignored; the program keeps it so, as it should. A user's
        // Ctrl-C reaches a foreground program, which is what this emulates.
        const std::string script =
            "cd " + quoted(work) + " && mkfifo app.8xk && "
            "{ env --default-signal=INT " + quoted(program_path()) +
            " app >" + quoted(capture / "stdout") + " 2>&1 & } && "
            "exec 3>app.8xk && head -c 100000 /dev/zero >&3 && "
            "tries=0; until [ \"$(cat app.73k.*.tmp 2>/dev/null | wc -c)\" -ge 65536 ]; do "
            "  tries=$((tries + 1)); [ $tries -lt 500 ] || exit 90; sleep 0.01; done; "
            "kill -" + test.name + " $!; wait $!";
        const int status = run_shell(script);
        EXPECT_EQ(status, 128 + test.number);
        EXPECT_EQ(read_file(capture / "stdout"), "");
        EXPECT_EQ(in_work("app.73k"), old_output);
        std::set<std::string> left = files();
        EXPECT_EQ(left.erase("app.8xk"), 1u);
        EXPECT_EQ(left.erase("app.73k"), 1u);
        if (test.removes_its_temporary)
            EXPECT_EQ(left, std::set<std::string>{});
        else
            EXPECT_EQ(left.size(), 1u) << "the temporary that SIGKILL left";
    }
}

TEST_F(Cli, ReplacingKeepsModesLinksAndOpenReaders)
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
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()),
                  target_existed ? old_output : Bytes());
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk", "store/",
                                                  "store/real.73k"}));
    }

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
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()),
              old_output);
}

// Root may write anything, so these run as an unprivileged user when the
// tests run as root.
TEST_F(Cli, PermissionsOfTheOutputAndItsFolderAreRespected)
{
    const std::string as_user = geteuid() == 0
        ? "setpriv --reuid=nobody --regid=nogroup --clear-groups "
        : "";
    const Bytes input = sample_application();
    struct Case {
        const char* name;
        fs::perms folder_mode;
        fs::perms output_mode;
        std::string message;
        Bytes output_after;
    };
    const std::vector<Case> cases = {
        {"read-only output", fs::perms(0777), fs::perms(0444), create_failed, old_output},
        {"writable output in a closed folder", fs::perms(0555), fs::perms(0666), "",
         expected_conversion(input)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, input);
        lay_out({"app.73k"}, old_output);
        fs::permissions(work / "app.73k", test.output_mode);
        fs::permissions(work, test.folder_mode);
        fs::permissions(root.path(), fs::perms(0755));
        fs::permissions(capture, fs::perms(0777));
        const Result result = run({"app"}, as_user);
        fs::permissions(work, fs::perms(0755));
        EXPECT_EQ(result.out, test.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, test.message.empty() ? 0 : failure_status);
        EXPECT_EQ(in_work("app.73k"), test.output_after);
        EXPECT_EQ(files(), (std::set<std::string>{"app.73k", "app.8xk"}));
    }
}
#endif

} // namespace
} // namespace flashmorph::tests
