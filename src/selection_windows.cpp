// One selection in Explorer as one run of flashmorph-open: the first run
// of a selection opens a named pipe and takes the names that the runs
// started beside it hand over, until none has come for a moment; each of
// those then ends at once, leaving the conversion and its one report to
// the first.
//
// A handover is acknowledged: a run whose names were not taken (the first
// stopped listening just then) goes on as the first of a selection of its
// own, so no name is ever lost between two runs.
#include "platform.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include <windows.h>

namespace flashmorph::platform {

namespace {

// Long enough for Explorer to start every run of a selection, even on a
// busy machine; short enough that the conversion seems to start at once.
constexpr DWORD quiet_milliseconds = 1000;
// How long one handover may take, either way, before it is given up.
constexpr DWORD handover_milliseconds = 5000;
constexpr char acknowledgement = 'k';
constexpr std::uint32_t end_of_names = 0xffffffff;

// One pipe per desktop session: another user's selection is not this one.
std::wstring pipe_name()
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\flashmorph-open-selection-" + std::to_wstring(session);
}

// Each name as its length in UTF-16 units and the units, then end_of_names.
std::string encoded(const std::vector<std::filesystem::path>& names)
{
    std::string message;
    const auto append_length = [&message](std::uint32_t length) {
        message.append(reinterpret_cast<const char*>(&length), sizeof length);
    };
    for (const std::filesystem::path& name : names) {
        const std::wstring& text = name.native();
        append_length(static_cast<std::uint32_t>(text.size()));
        message.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    }
    append_length(end_of_names);
    return message;
}

// Waits for an overlapped operation on `pipe` for up to `milliseconds`;
// one that has not finished by then is cancelled. The bytes it moved, or
// nothing where it failed or was cancelled.
std::optional<DWORD> finished(HANDLE pipe, OVERLAPPED& operation, BOOL started, DWORD milliseconds)
{
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return std::nullopt;
    if (WaitForSingleObject(operation.hEvent, milliseconds) != WAIT_OBJECT_0)
        CancelIoEx(pipe, &operation);
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe, &operation, &moved, TRUE))
        return std::nullopt;
    return moved;
}

// Reads the names that one run hands over on the connected `pipe`, and
// acknowledges them once they are all in; false where the run did not
// hand over a whole message in time.
bool take_names(HANDLE pipe, HANDLE event, std::vector<std::filesystem::path>& names)
{
    std::string message;
    std::vector<std::filesystem::path> taken;
    std::size_t position = 0;
    const auto next = [&](std::size_t size, std::string& into) {
        while (message.size() < position + size) {
            char buffer[4096];
            OVERLAPPED operation{};
            operation.hEvent = event;
            const BOOL started = ReadFile(pipe, buffer, sizeof buffer, nullptr, &operation);
            const std::optional<DWORD> got =
                finished(pipe, operation, started, handover_milliseconds);
            if (!got || *got == 0)
                return false;
            message.append(buffer, *got);
        }
        into = message.substr(position, size);
        position += size;
        return true;
    };
    for (;;) {
        std::string field;
        if (!next(sizeof(std::uint32_t), field))
            return false;
        std::uint32_t length = 0;
        std::memcpy(&length, field.data(), sizeof length);
        if (length == end_of_names)
            break;
        if (!next(std::size_t{length} * sizeof(wchar_t), field))
            return false;
        taken.emplace_back(std::wstring(reinterpret_cast<const wchar_t*>(field.data()), length));
    }
    OVERLAPPED operation{};
    operation.hEvent = event;
    const BOOL started = WriteFile(pipe, &acknowledgement, 1, nullptr, &operation);
    if (finished(pipe, operation, started, handover_milliseconds) != DWORD{1})
        return false;
    // Taken only once the other run has its acknowledgement: it closes
    // its end when it has read it.
    char rest = 0;
    OVERLAPPED closing{};
    closing.hEvent = event;
    finished(pipe, closing, ReadFile(pipe, &rest, 1, nullptr, &closing), handover_milliseconds);
    names.insert(names.end(), taken.begin(), taken.end());
    return true;
}

// Serves the pipe's one instance, run after run, until none comes for
// quiet_milliseconds.
void gather_into(HANDLE pipe, std::vector<std::filesystem::path>& names)
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return;
    for (;;) {
        OVERLAPPED connection{};
        connection.hEvent = event;
        const BOOL connected_at_once = ConnectNamedPipe(pipe, &connection);
        const bool connected = (!connected_at_once && GetLastError() == ERROR_PIPE_CONNECTED) ||
                               finished(pipe, connection, connected_at_once, quiet_milliseconds);
        if (!connected)
            break;
        take_names(pipe, event, names);
        DisconnectNamedPipe(pipe);
    }
    CloseHandle(event);
}

// Hands `message` to the first run of a selection; true once it has taken
// it.
bool hand_over(const std::wstring& name, const std::string& message)
{
    const ULONGLONG deadline = GetTickCount64() + handover_milliseconds;
    while (GetTickCount64() < deadline) {
        const HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_PIPE_BUSY)
                return false; // no first run any more
            WaitNamedPipeW(name.c_str(), 100);
            continue;
        }
        DWORD written = 0;
        char answer = 0;
        DWORD read = 0;
        const bool taken = WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()),
                                     &written, nullptr) &&
                           written == message.size() &&
                           ReadFile(pipe, &answer, 1, &read, nullptr) && read == 1 &&
                           answer == acknowledgement;
        CloseHandle(pipe);
        return taken;
    }
    return false;
}

} // namespace

std::optional<std::vector<std::filesystem::path>>
gather_selection(const std::vector<std::filesystem::path>& own)
{
    // Explorer's verb names one file, in full. Any other run (a command
    // line of its own, names relative to its own folder, files dropped
    // onto the program, which all go to one run) is a selection by itself,
    // so that runs started at once from scripts never mix.
    if (own.size() != 1 || !own.front().is_absolute())
        return own;
    const std::wstring name = pipe_name();
    const std::string message = encoded(own);
    // Whichever comes first: this run is the first of its selection, or
    // one is listening already. Between two selections, both may fail for
    // a moment.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const HANDLE pipe = CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
            4096, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            std::vector<std::filesystem::path> names = own;
            gather_into(pipe, names);
            CloseHandle(pipe);
            return names;
        }
        if (hand_over(name, message))
            return std::nullopt;
    }
    return own;
}

} // namespace flashmorph::platform
