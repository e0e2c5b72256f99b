// One selection in Explorer as one run of flashmorph-open: the first run
// of a selection opens a named pipe and takes the names that the runs
// started beside it hand over, until none has come for a moment. It
// converts them all with one report, then tells each of those runs how its
// own names fared, so that every run's status is true of its own files.
//
// No name is lost between two runs: a handover is acknowledged, and a run
// whose names were not taken goes on as the first of a selection of its
// own; one whose first run ends before it answers (or never answers)
// converts its names itself. Every wait on the pipe is bounded, so that
// another program that holds its name, or answers nothing, costs seconds.
#include "open/selection.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <windows.h>

namespace flashmorph {

namespace {

// Long enough for Explorer to start every run of a selection, even on a
// busy machine; short enough that the conversion seems to start at once.
constexpr DWORD quiet_milliseconds = 1000;
// How long a handover may take in all (finding the first run, the names,
// their acknowledgement), and each step of the first run's answer, either
// way, before it is given up.
constexpr DWORD handover_milliseconds = 5000;
// How long a run whose names were taken waits for the first run to say how
// they fared: longer than a selection takes to convert, short enough that
// a first run that hangs costs a minute, not the files.
constexpr DWORD answer_milliseconds = 60000;
constexpr char acknowledgement = 'k';
constexpr char converted_mark = '1';
constexpr char failed_mark = '0';
constexpr std::uint32_t end_of_names = 0xffffffff;

// One pipe per desktop session: another user's selection is not this one.
std::wstring pipe_name()
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\flashmorph-open-selection-" + std::to_wstring(session);
}

// Held by the first run of a selection while it takes names: whichever
// run makes it is the first. (A pipe's first instance cannot say so: the
// connections of the last selection stay open until they are answered,
// and wine does not refuse a second "first" instance.)
constexpr wchar_t first_run_name[] = L"Local\\flashmorph-open-selection";

// An instance of the pipe for the next run to connect to; as many as
// there are runs of the selection, each kept until it is answered.
HANDLE make_instance(const std::wstring& name)
{
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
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

// One overlapped read or write of `size` bytes at `data` on `pipe`, done
// whole within `milliseconds` or not at all.
bool moved_whole(HANDLE pipe, HANDLE event, bool writing, char* data, DWORD size,
                 DWORD milliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (DWORD done = 0; done < size;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        OVERLAPPED operation{};
        operation.hEvent = event;
        const BOOL started = writing ? WriteFile(pipe, data + done, size - done, nullptr, &operation)
                                     : ReadFile(pipe, data + done, size - done, nullptr, &operation);
        const std::optional<DWORD> moved =
            finished(pipe, operation, started, static_cast<DWORD>(deadline - now));
        if (!moved || *moved == 0)
            return false;
        done += *moved;
    }
    return true;
}

// A run whose names the first run took: its connection, kept open until
// the first run answers, and where its names stand among the selection's.
struct Handover {
    HANDLE pipe;
    std::size_t first;
    std::size_t count;
};

// Reads the names that one run hands over on the connected `pipe`, and
// acknowledges them once they are all in; false where the run did not
// hand over a whole message in time.
bool take_names(HANDLE pipe, HANDLE event, std::vector<std::filesystem::path>& names)
{
    std::vector<std::filesystem::path> taken;
    for (;;) {
        std::uint32_t length = 0;
        if (!moved_whole(pipe, event, false, reinterpret_cast<char*>(&length), sizeof length,
                         handover_milliseconds))
            return false;
        if (length == end_of_names)
            break;
        std::wstring name(length, L'\0');
        if (!moved_whole(pipe, event, false, reinterpret_cast<char*>(name.data()),
                         length * static_cast<DWORD>(sizeof(wchar_t)), handover_milliseconds))
            return false;
        taken.emplace_back(std::move(name));
    }
    char answer = acknowledgement;
    if (!moved_whole(pipe, event, true, &answer, 1, handover_milliseconds))
        return false;
    names.insert(names.end(), taken.begin(), taken.end());
    return true;
}

// Serves the pipe, run after run, until none comes for quiet_milliseconds:
// each run that hands its names over keeps its connection for the answer.
std::vector<Handover> gather_into(HANDLE listening, const std::wstring& name,
                                  std::vector<std::filesystem::path>& names)
{
    std::vector<Handover> handovers;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (event != nullptr && listening != INVALID_HANDLE_VALUE) {
        OVERLAPPED connection{};
        connection.hEvent = event;
        const BOOL connected_at_once = ConnectNamedPipe(listening, &connection);
        const bool connected = (!connected_at_once && GetLastError() == ERROR_PIPE_CONNECTED) ||
                               finished(listening, connection, connected_at_once,
                                        quiet_milliseconds);
        if (!connected)
            break;
        // The next run finds an instance of its own while this one talks.
        const HANDLE next = make_instance(name);
        const std::size_t first = names.size();
        if (take_names(listening, event, names)) {
            handovers.push_back({listening, first, names.size() - first});
        } else {
            DisconnectNamedPipe(listening);
            CloseHandle(listening);
        }
        listening = next;
    }
    if (listening != INVALID_HANDLE_VALUE)
        CloseHandle(listening);
    if (event != nullptr)
        CloseHandle(event);
    return handovers;
}

// Tells the run of `handover` how each of its names fared, and waits, a
// moment at most, for it to have read that (it closes its end then).
void answer(const Handover& handover, const std::vector<bool>& converted)
{
    std::string marks;
    for (std::size_t index = 0; index < handover.count; ++index)
        marks += converted[handover.first + index] ? converted_mark : failed_mark;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr &&
        moved_whole(handover.pipe, event, true, marks.data(), static_cast<DWORD>(marks.size()),
                    handover_milliseconds)) {
        char rest = 0;
        moved_whole(handover.pipe, event, false, &rest, 1, handover_milliseconds);
    }
    if (event != nullptr)
        CloseHandle(event);
    CloseHandle(handover.pipe);
}

enum class Handed {
    not_taken,  // no first run took the names: this run may be the first
    converted,  // the first run converted every one of them
    failed,     // the first run converted them, and one or more failed
    unanswered, // taken, but the first run ended or hangs: convert alone
};

// Hands `names` to the first run of a selection, by `deadline`, and waits
// for its answer.
Handed hand_over(const std::wstring& name, const std::vector<std::filesystem::path>& names,
                 ULONGLONG deadline)
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const ULONGLONG now = GetTickCount64();
        if (GetLastError() != ERROR_PIPE_BUSY || now >= deadline)
            return Handed::not_taken; // no first run any more, or none free in time
        WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100)));
    }
    Handed handed = Handed::not_taken;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string message = encoded(names);
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    char answer = 0;
    if (event != nullptr &&
        moved_whole(pipe, event, true, message.data(), static_cast<DWORD>(message.size()), left) &&
        moved_whole(pipe, event, false, &answer, 1, handover_milliseconds) &&
        answer == acknowledgement) {
        std::string marks(names.size(), '\0');
        if (!moved_whole(pipe, event, false, marks.data(), static_cast<DWORD>(marks.size()),
                         answer_milliseconds))
            handed = Handed::unanswered;
        else
            handed = marks == std::string(names.size(), converted_mark) ? Handed::converted
                                                                        : Handed::failed;
    }
    if (event != nullptr)
        CloseHandle(event);
    CloseHandle(pipe);
    return handed;
}

} // namespace

bool convert_selection(const std::vector<std::filesystem::path>& own,
                       const ConvertSelection& convert, const std::function<void()>& report)
{
    std::vector<bool> converted;
    const auto alone = [&] {
        const bool all_converted = convert(own, converted);
        report();
        return all_converted;
    };
    // Explorer's verb names one file, in full. Any other run (a command
    // line of its own, names relative to its own folder, files dropped
    // onto the program, which all go to one run) is a selection by itself,
    // so that runs started at once from scripts never mix.
    if (own.size() != 1 || !own.front().is_absolute())
        return alone();
    const std::wstring name = pipe_name();
    // Whichever comes first: this run is the first of its selection, or
    // one is listening already. Between two selections, both may fail for
    // a moment; past the deadline, the run converts alone.
    const ULONGLONG deadline = GetTickCount64() + handover_milliseconds;
    do {
        HANDLE first_run = CreateMutexW(nullptr, FALSE, first_run_name);
        if (first_run != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
            // Another program that holds the pipe's name leaves this run
            // to convert alone, as its selection's other runs soon will.
            std::vector<std::filesystem::path> names = own;
            const HANDLE listening = make_instance(name);
            const std::vector<Handover> handovers =
                listening != INVALID_HANDLE_VALUE ? gather_into(listening, name, names)
                                                  : std::vector<Handover>();
            // The next run is the first of a selection of its own.
            CloseHandle(first_run);
            convert(names, converted);
            // Before the report, which a message box may keep on the screen.
            for (const Handover& handover : handovers)
                answer(handover, converted);
            report();
            return converted.front(); // this run's own one file
        }
        if (first_run != nullptr)
            CloseHandle(first_run);
        switch (hand_over(name, own, deadline)) {
        case Handed::converted:
            return true;
        case Handed::failed:
            return false;
        case Handed::unanswered:
            return alone();
        case Handed::not_taken:
            break;
        }
        Sleep(10); // the first run of the last selection may be letting go
    } while (GetTickCount64() < deadline);
    return alone();
}

} // namespace flashmorph
