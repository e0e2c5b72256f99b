// What the command-line tests share: the built program run through the
// shell, in a folder of its own, with exactly what it printed, the status
// the shell saw and the files it left behind read back.
#ifndef FLASHMORPH_TESTS_CLI_HARNESS_HPP
#define FLASHMORPH_TESTS_CLI_HARNESS_HPP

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
#include <unistd.h>
#endif

namespace flashmorph::tests {

#ifdef _WIN32
inline constexpr int failure_status = -1; // cmd's ERRORLEVEL for a status of -1
#else
inline constexpr int failure_status = 255; // -1 as a POSIX shell shows it
#endif

inline const std::string usage_text =
    "flashmorph v1.0 - Tarvelin\n\n"
    "This converts an 83+ 8XK Flash application to TI-73 format (73K).\n\n"
    "Usage: flashmorph [8XK filename]\n"
    "Do not include the extension.";
inline const std::string open_failed = "Could not open 8XK file!";
inline const std::string create_failed = "Could not create 73K file!";
inline const std::string read_failed = "Could not read 8XK file!";
inline const std::string write_failed = "Could not write 73K file!";

// The console of Windows ends a line with CR LF.
inline std::string as_console_shows(const std::string& text)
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
inline fs::path program_path()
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

inline CommandText quoted(const fs::path& text)
{
    return L"\"" + text.wstring() + L"\"";
}

inline int run_shell(const CommandText& command)
{
    return _wsystem(command.c_str());
}
#else
using CommandText = std::string;

inline CommandText quoted(const fs::path& text)
{
    std::string result = "'";
    for (const char character : text.string())
        result += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return result + "'";
}

inline int run_shell(const CommandText& command)
{
    const int status = std::system(command.c_str());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}
#endif

// A program built for another machine runs under the emulator that CTest
// names in FLASHMORPH_TEST_EMULATOR (qemu-user, say); empty where it runs
// natively.
inline std::string test_emulator()
{
    const char* emulator = std::getenv("FLASHMORPH_TEST_EMULATOR");
    return emulator != nullptr ? emulator : "";
}

// Shell text from plain ASCII, in the width the shell takes.
inline CommandText text(const std::string& ascii)
{
    return CommandText(ascii.begin(), ascii.end());
}

// The shell text that starts `program`, under the emulator if there is one.
inline CommandText program_command(const fs::path& program)
{
    const std::string emulator = test_emulator();
    const CommandText under =
        emulator.empty() ? CommandText() : quoted(fs::path(emulator)) + text(" ");
    return under + quoted(program);
}

inline fs::path from_utf8(const std::string& text)
{
    return fs::u8path(text);
}

// What an earlier run left as the .73k, for the cases that replace it.
inline const Bytes old_output(100, 'o');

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
        command += program_command(program);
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
            std::error_code unfollowable; // a link loop is a name too
            if (entry.is_directory(unfollowable) && !entry.is_symlink())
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

    // What a failed or interrupted run must leave: exactly the files that
    // were there before it, no temporary among them, and an old .73k byte
    // for byte as it was.
    void expect_left_as_before(const std::set<std::string>& before) const
    {
        EXPECT_EQ(files(), before);
        if (before.count("app.73k") != 0) {
            EXPECT_EQ(in_work("app.73k"), old_output);
        }
    }

    TempFolder root;
    const fs::path work = root / "work";
    const fs::path capture = root / "capture";
    // The program that run() starts; a test may start a copy of it.
    fs::path program = program_path();
};

// An application full of the bytes that a text-mode stream would alter.
inline Bytes application_with_line_ends()
{
    Bytes bytes = sample_application();
    for (int round = 0; round < 500; ++round)
        bytes += "\r\n\x1a\r\r\n\n\x1a";
    return bytes;
}

} // namespace flashmorph::tests

#endif
