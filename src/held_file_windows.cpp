#include "held_file.hpp"

#include <windows.h>

namespace flashmorph::platform::held_file {

namespace {

// The state is held_and_handled exactly while `held` names a file: Windows
// has no other.
SRWLOCK lock = SRWLOCK_INIT;
OutputFile* held = nullptr;

// Ctrl-C, Ctrl-Break, closing the console, logging off, shutting down.
// Windows runs it on a thread of its own: it removes the held file at
// once, even while the program is blocked in a read or a write, and ends
// the program as Ctrl-C ends one.
BOOL WINAPI remove_held_file_and_end(DWORD)
{
    AcquireSRWLockExclusive(&lock);
    if (held != nullptr) {
        if (held->is_open()) {
            // Opened with FILE_SHARE_DELETE and DELETE access for this:
            // the file goes as the process's handles close.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            SetFileInformationByHandle(static_cast<HANDLE>(held->native()), FileDispositionInfo,
                                       &disposition, sizeof disposition);
        } else {
            DeleteFileW(held->name().c_str());
        }
    }
    // The lock stays taken: nothing of the program's may run on.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

} // namespace

Lock::Lock()
{
    AcquireSRWLockExclusive(&lock);
}

Lock::~Lock()
{
    ReleaseSRWLockExclusive(&lock);
}

void hold(OutputFile& file)
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        SetConsoleCtrlHandler(remove_held_file_and_end, TRUE);
    }
    held = &file;
}

void let_go()
{
    held = nullptr;
}

} // namespace flashmorph::platform::held_file
