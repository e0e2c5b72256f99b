#include "platform.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace flashmorph::platform {

namespace {

// How long an interruption waits for the program to put away its held
// file; closing the console gives a program five seconds in all.
constexpr DWORD release_wait_milliseconds = 4000;

std::wstring held_name;
std::atomic<bool> stop{false};
// Set while no file is held; an interruption waits for it.
HANDLE released = nullptr;

// Runs on a thread of its own, beside the program. A file that the program
// has open cannot be removed on Windows, so the program is asked to stop
// and put the file away, and the default handler then ends it.
BOOL WINAPI on_console_event(DWORD)
{
    stop.store(true);
    WaitForSingleObject(released, release_wait_milliseconds);
    return FALSE;
}

void watch_interruptions()
{
    if (released != nullptr)
        return;
    released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (released != nullptr)
        SetConsoleCtrlHandler(on_console_event, TRUE);
}

void let_go()
{
    held_name.clear();
    if (released != nullptr)
        SetEvent(released);
}

} // namespace

bool may_write(const std::filesystem::path& name)
{
    // Fails for a file marked read-only.
    return _waccess(name.c_str(), 2) == 0;
}

std::error_code hold_new_file(const std::filesystem::path& name)
{
    watch_interruptions();
    if (released != nullptr)
        ResetEvent(released);
    int file = -1;
    const errno_t error = _wsopen_s(&file, name.c_str(),
                                    _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        let_go();
        return {error, std::generic_category()};
    }
    held_name = name.native();
    if (_close(file) != 0) {
        const int close_error = errno;
        DeleteFileW(held_name.c_str());
        let_go();
        return {close_error, std::generic_category()};
    }
    return {};
}

std::error_code commit_held_file(const std::filesystem::path& destination)
{
    // Replaces an existing file in one step; refused while another program
    // has the destination open without sharing it.
    if (!MoveFileExW(held_name.c_str(), destination.c_str(),
                     MOVEFILE_REPLACE_EXISTING))
        return {static_cast<int>(GetLastError()), std::system_category()};
    let_go();
    return {};
}

void discard_held_file()
{
    if (held_name.empty())
        return;
    DeleteFileW(held_name.c_str());
    let_go();
}

bool stop_requested()
{
    return stop.load();
}

void end_as_interrupted()
{
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

} // namespace flashmorph::platform
