#include "platform.hpp"

#include <cerrno>

#include <windows.h>

#include <io.h>

namespace flashmorph::platform {

namespace {

// A refused rename is tried again after each of these pauses, about a
// second in all: long enough for a scanner or an indexer to let go of a
// fresh file, short enough not to keep a user waiting on a real refusal.
constexpr DWORD rename_pauses_milliseconds[] = {0, 1, 2, 5, 10, 20, 40, 80, 160, 320, 400};

// The temporary that an interruption removes. Windows runs console
// handlers on a thread of their own, beside the program, so the handler
// and the program take turns on it under this lock; the program holds it
// only for a moment at a time, never while it reads, writes or waits.
SRWLOCK held_lock = SRWLOCK_INIT;
OutputFile* held = nullptr;

class HeldLock {
public:
    HeldLock() { AcquireSRWLockExclusive(&held_lock); }
    ~HeldLock() { ReleaseSRWLockExclusive(&held_lock); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
};

// The few errors that the program tells apart, as portable conditions.
std::error_code windows_error(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::filename_too_long);
    default:
        return {static_cast<int>(error), std::system_category()};
    }
}

std::error_code last_error()
{
    return windows_error(GetLastError());
}

bool is_brief_hold(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Ctrl-C, Ctrl-Break, closing the console, logging off, shutting down.
// Removes the temporary at once, even while the program is blocked in a
// read or a write, and ends the program as Ctrl-C ends one.
BOOL WINAPI remove_held_file_and_end(DWORD)
{
    AcquireSRWLockExclusive(&held_lock);
    if (held != nullptr) {
        if (held->is_open()) {
            // Created with FILE_SHARE_DELETE and DELETE access for this:
            // the file goes as the process's handles close.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            SetFileInformationByHandle(static_cast<HANDLE>(held->native()),
                                       FileDispositionInfo, &disposition, sizeof disposition);
        } else {
            DeleteFileW(held->name().c_str());
        }
    }
    // The lock stays taken: nothing of the program's may run on.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

void watch_interruptions()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    SetConsoleCtrlHandler(remove_held_file_and_end, TRUE);
}

HANDLE as_handle(void* native)
{
    return static_cast<HANDLE>(native);
}

std::error_code open_file(const std::filesystem::path& name, DWORD access, DWORD disposition,
                          OutputFile::Native& native)
{
    const HANDLE handle = CreateFileW(name.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    native = handle;
    return {};
}

} // namespace

bool may_write(const std::filesystem::path& name)
{
    // Fails for a file marked read-only.
    return _waccess(name.c_str(), 2) == 0;
}

OutputFile::~OutputFile()
{
    close();
}

std::error_code OutputFile::write(const char* data, std::size_t size)
{
    constexpr std::size_t largest_write = 1u << 30; // WriteFile takes a DWORD
    while (size > 0) {
        const DWORD asked = static_cast<DWORD>(size < largest_write ? size : largest_write);
        DWORD written = 0;
        if (!WriteFile(as_handle(native_), data, asked, &written, nullptr))
            return last_error();
        data += written;
        size -= written;
    }
    return {};
}

std::error_code OutputFile::close()
{
    const HeldLock locked;
    if (!open_)
        return {};
    open_ = false;
    return CloseHandle(as_handle(native_)) ? std::error_code() : last_error();
}

std::error_code create_temporary(const std::filesystem::path& name, OutputFile& file)
{
    watch_interruptions();
    const HeldLock locked;
    file.name_ = name;
    if (const std::error_code error = open_file(name, GENERIC_WRITE | DELETE, CREATE_NEW,
                                                file.native_))
        return error;
    file.open_ = true;
    held = &file;
    return {};
}

std::error_code open_in_place(const std::filesystem::path& name, OutputFile& file)
{
    file.name_ = name;
    if (const std::error_code error = open_file(name, GENERIC_WRITE, CREATE_ALWAYS,
                                                file.native_))
        return error;
    file.open_ = true;
    return {};
}

std::error_code commit_temporary(OutputFile& file, const std::filesystem::path& destination)
{
    DWORD error = ERROR_SUCCESS;
    for (const DWORD pause : rename_pauses_milliseconds) {
        Sleep(pause); // with the lock free, so that Ctrl-C ends the wait at once
        const HeldLock locked;
        if (MoveFileExW(file.name_.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            held = nullptr;
            return {};
        }
        error = GetLastError();
        if (!is_brief_hold(error))
            break;
    }
    return windows_error(error);
}

void discard_temporary(OutputFile& file)
{
    file.close();
    const HeldLock locked;
    DeleteFileW(file.name_.c_str());
    held = nullptr;
}

} // namespace flashmorph::platform
