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
#include <sys/wait.h>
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
}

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

TEST_F(Cli, WriteErrorRemovesTheIncompleteOutput)
{
    // A file size limit of 4 KiB makes the disk "full" for the program;
    // the ignored signal turns the overrun into an ordinary write error.
    const std::string file_size_limit = "trap '' XFSZ; ulimit -f 8; ";
    for (const bool output_existed : {false, true}) {
        SCOPED_TRACE(output_existed ? "old output truncated" : "new output");
        clear_work();
        lay_out({"app.8xk"}, Bytes(std::size_t{1} << 20, 'a'));
        if (output_existed)
            lay_out({"app.73k"}, Bytes(100, 'o'));
        const Result result = run({"app"}, file_size_limit);
        EXPECT_EQ(result.out, write_failed);
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), std::set<std::string>{"app.8xk"});
    }
}

TEST_F(Cli, ErrorOnlySeenAtTheCloseIsReported)
{
    // strace makes one system call on the output fail. The writes to it
    // are the copied bytes and the first two patch bytes, each flushed by
    // the next seek, then the device byte, flushed only as the file closes.
    struct Case {
        const char* name;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"last flush", "-e trace=write -e inject=write:error=EIO:when=4"},
        {"close", "-e trace=close -e inject=close:error=EIO"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clear_work();
        lay_out({"app.8xk"}, sample_application());
        lay_out({"app.73k"}, Bytes(100, 'o')); // strace follows a path that exists
        // LeakSanitizer cannot work under a tracer; nothing else changes.
        const std::string tracer = "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -P " +
                                   quoted(work / "app.73k") + " " + test.fault + " ";
        const Result result = run({"app"}, tracer);
        EXPECT_EQ(result.out, write_failed);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), std::set<std::string>{"app.8xk"});
    }
}

TEST_F(Cli, ReadErrorIsReportedAndRemovesTheIncompleteOutput)
{
    // The first bytes of a process's address space are never mapped, so
    // reading its memory file from the start fails with an I/O error.
    for (const bool output_existed : {false, true}) {
        SCOPED_TRACE(output_existed ? "old output truncated" : "new output");
        clear_work();
        fs::create_symlink("/proc/self/mem", work / "app.8xk");
        if (output_existed)
            lay_out({"app.73k"}, Bytes(100, 'o'));
        const Result result = run({"app"});
        EXPECT_EQ(result.out, read_failed);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, failure_status);
        EXPECT_EQ(files(), std::set<std::string>{"app.8xk"});
    }
}
#endif

} // namespace
} // namespace flashmorph::tests
