// hold_pipe MODE MILLISECONDS: holds the names of flashmorph-open's
// selection (its pipe, and the mark of a first run) for that long, as a
// first run that hangs or another program might, and prints "held" once it
// does. MODE "silent": one instance of the pipe, which takes whatever a
// client writes and never answers; "busy": one instance, connected to a
// client of its own, so that no other client can connect at all.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 3 || (std::wcscmp(argv[1], L"silent") != 0 && std::wcscmp(argv[1], L"busy") != 0)) {
        std::fputs("usage: hold_pipe silent|busy MILLISECONDS\n", stderr);
        return 2;
    }
    const HANDLE first_run = CreateMutexW(nullptr, FALSE, L"Local\\flashmorph-open-selection");
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::wstring name = L"\\\\.\\pipe\\flashmorph-open-selection-" + std::to_wstring(session);
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                         4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot make the pipe: error %lu\n", GetLastError());
        return 1;
    }
    OVERLAPPED connection{};
    connection.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ConnectNamedPipe(pipe, &connection);
    HANDLE own_client = INVALID_HANDLE_VALUE;
    if (std::wcscmp(argv[1], L"busy") == 0)
        own_client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    std::puts("held");
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + std::wcstoul(argv[2], nullptr, 10);
    // Silent: takes what comes, answers nothing.
    while (GetTickCount64() < end) {
        if (WaitForSingleObject(connection.hEvent, 50) == WAIT_OBJECT_0 &&
            own_client == INVALID_HANDLE_VALUE) {
            char taken[128];
            DWORD read = 0;
            OVERLAPPED reading{};
            reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ReadFile(pipe, taken, sizeof taken, &read, &reading);
            WaitForSingleObject(reading.hEvent, static_cast<DWORD>(end - GetTickCount64()));
            CloseHandle(reading.hEvent);
            break;
        }
    }
    while (GetTickCount64() < end)
        Sleep(50);
    if (own_client != INVALID_HANDLE_VALUE)
        CloseHandle(own_client);
    CloseHandle(pipe);
    CloseHandle(first_run);
    return 0;
}
