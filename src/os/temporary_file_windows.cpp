#include "os/temporary_file.hpp"

#include "os/windows_errors.hpp"

#include <string>
#include <utility>

#include <windows.h>

namespace flashmorph::os {

using windows::as_handle;
using windows::last_error;
using windows::windows_error;

namespace {

// A refused rename is tried again after each of these pauses, about a
// second in all: long enough for a scanner or an indexer to let go of a
// fresh file, short enough not to keep a user waiting on a real refusal.
constexpr DWORD rename_pauses_milliseconds[] = {0, 1, 2, 5, 10, 20, 40, 80, 160, 320, 400};

bool is_brief_hold(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// What the program and the console handler share, under `guard`. The
// state is held and watched exactly while `named` is set: Windows has no
// other.
SRWLOCK guard = SRWLOCK_INIT;
struct Held {
    bool named = false;
    bool open = false;
    HANDLE handle = nullptr;
    std::wstring name;
};
Held held;

// Opened with DELETE access and shared for deleting: the file goes as its
// last handle closes. False where the system refuses.
bool mark_for_deletion(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Ctrl-C, Ctrl-Break, closing the console, logging off, shutting down.
// Windows runs it on a thread of its own: it removes the held file at
// once, even while the program is blocked in a read or a write, and ends
// the program as Ctrl-C ends one.
BOOL WINAPI remove_held_file_and_end(DWORD)
{
    AcquireSRWLockExclusive(&guard);
    if (held.named) {
        if (held.open)
            mark_for_deletion(held.handle);
        else
            DeleteFileW(held.name.c_str());
    }
    // The guard stays taken: nothing of the program's may run on.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

void let_go()
{
    held.named = false;
    held.open = false;
    held.handle = nullptr;
}

} // namespace

SignalsHeldBack::SignalsHeldBack()
{
    AcquireSRWLockExclusive(&guard);
}

SignalsHeldBack::~SignalsHeldBack()
{
    ReleaseSRWLockExclusive(&guard);
}

bool SignalsHeldBack::one_waits()
{
    return false; // the console handler removes the file itself
}

TemporaryFile::TemporaryFile(std::filesystem::path destination)
    : destination_(std::move(destination))
{
}

TemporaryFile::~TemporaryFile()
{
    if (held_)
        remove();
}

std::error_code TemporaryFile::create(const std::filesystem::path& name, Access)
{
    static bool handler_installed = false;
    if (!handler_installed)
        handler_installed = SetConsoleCtrlHandler(remove_held_file_and_end, TRUE) != 0;
    const std::filesystem::path full_name = destination_.parent_path() / name;
    const SignalsHeldBack held_back;
    // DELETE access, so that an interruption can mark it to go, and
    // WRITE_DAC, to take over the access list of the file it replaces.
    const HANDLE handle = CreateFileW(full_name.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    native_ = handle;
    open_ = true;
    held_ = true;
    name_ = full_name;
    held.name = full_name.native();
    held.handle = handle;
    held.open = true;
    held.named = true;
    return {};
}

Moved TemporaryFile::write(const char* data, std::size_t size)
{
    return windows::write(native_, data, size);
}

void TemporaryFile::may_wait()
{
    // The console handler, put in place as the file was created, removes
    // it at once already.
}

std::error_code TemporaryFile::close()
{
    const SignalsHeldBack held_back;
    if (!open_)
        return {};
    open_ = false;
    held.open = false;
    return CloseHandle(as_handle(native_)) ? std::error_code() : last_error();
}

std::error_code TemporaryFile::rename_over()
{
    DWORD error = ERROR_SUCCESS;
    for (const DWORD pause : rename_pauses_milliseconds) {
        Sleep(pause); // with the guard free, so that Ctrl-C ends the wait at once
        const SignalsHeldBack held_back;
        if (MoveFileExW(name_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            held_ = false;
            let_go();
            return {};
        }
        error = GetLastError();
        if (!is_brief_hold(error))
            break;
    }
    return windows_error(error);
}

void TemporaryFile::remove()
{
    {
        const SignalsHeldBack held_back;
        remove_held();
    }
    close();
}

void TemporaryFile::remove_held()
{
    if (open_) {
        // Left empty at least, where it may not go.
        if (!mark_for_deletion(as_handle(native_))) {
            FILE_END_OF_FILE_INFO end{};
            SetFileInformationByHandle(as_handle(native_), FileEndOfFileInfo, &end, sizeof end);
        }
    } else {
        DeleteFileW(name_.c_str());
    }
    held_ = false;
    let_go();
}

} // namespace flashmorph::os
