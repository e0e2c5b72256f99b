#include "platform.hpp"
#include "held_file.hpp"
#include "platform_shared.hpp"

#include <cerrno>
#include <string>

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <io.h>

namespace flashmorph::platform {

namespace {

// A refused rename is tried again after each of these pauses, about a
// second in all: long enough for a scanner or an indexer to let go of a
// fresh file, short enough not to keep a user waiting on a real refusal.
constexpr DWORD rename_pauses_milliseconds[] = {0, 1, 2, 5, 10, 20, 40, 80, 160, 320, 400};

// What a replacement keeps of the file it replaces.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

using HeldLock = held_file::Lock;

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

HANDLE as_handle(Native native)
{
    return static_cast<HANDLE>(native);
}

// The identity and attributes of an open file.
bool describe(HANDLE handle, FileIdentity& identity, DWORD& attributes, std::uint64_t& links)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information))
        return false;
    identity = {information.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                    information.nFileIndexLow};
    attributes = information.dwFileAttributes;
    links = information.nNumberOfLinks;
    return true;
}

// Gives the file open as `to` the access list that `from` has of its own
// (the entries it inherits, it inherits anew from its folder), and says
// whether the list is protected from inheriting, as `from` says.
std::error_code copy_access_list(const std::filesystem::path& from, HANDLE to)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A file system with no access lists (FAT) has nothing to keep.
    if (GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD set = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
    LocalFree(descriptor);
    return set == ERROR_SUCCESS ? std::error_code()
                                : std::error_code(static_cast<int>(set), std::system_category());
}

FileStatus look_up(const std::filesystem::path& name, bool follow)
{
    FileStatus found;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only a name or a folder on the way that is not there means that
        // nothing is there.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            found.type = FileStatus::Type::unknown;
        return found;
    }
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, error))) {
            found.type = FileStatus::Type::link;
            return found;
        }
    }
    // Opened for nothing but a look at it, a folder too.
    const HANDLE handle = CreateFileW(
        name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD described = attributes;
    if (handle != INVALID_HANDLE_VALUE) {
        const DWORD kind = GetFileType(handle);
        if (!describe(handle, found.identity, described, found.links) || kind != FILE_TYPE_DISK)
            described |= FILE_ATTRIBUTE_DEVICE;
        CloseHandle(handle);
    }
    const bool regular =
        (described & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    found.type = regular ? FileStatus::Type::regular : FileStatus::Type::other;
    found.attributes.bits = described & kept_attributes;
    return found;
}

} // namespace

FileStatus link_status(const std::filesystem::path& name)
{
    return look_up(name, false);
}

FileStatus status(const std::filesystem::path& name)
{
    return look_up(name, true);
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& name)
{
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(name, error);
    if (error)
        return std::nullopt;
    return target;
}

std::optional<Native> standard_descriptor_behind(const std::filesystem::path&)
{
    return std::nullopt; // Windows has no links to open handles
}

bool may_write(const std::filesystem::path& name)
{
    // Fails for a file marked read-only.
    return _waccess(name.c_str(), 2) == 0;
}

void report_failed_writes()
{
    // Windows ends no program for a write to a closed pipe or a large file:
    // such writes fail with an error already.
}

InputFile::~InputFile()
{
    if (open_)
        CloseHandle(as_handle(native_));
}

std::error_code InputFile::open(const std::filesystem::path& name)
{
    // Shared as a C runtime's open shares it: others may read and write.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    native_ = handle;
    open_ = true;
    DWORD attributes = 0;
    std::uint64_t links = 0;
    if (GetFileType(handle) == FILE_TYPE_DISK && describe(handle, identity_, attributes, links))
        kind_ = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::regular;
    return {};
}

Transfer::Result InputFile::read(char* data, std::size_t size)
{
    constexpr std::size_t largest_read = 1u << 30; // ReadFile takes a DWORD
    DWORD got = 0;
    if (!ReadFile(as_handle(native_), data,
                  static_cast<DWORD>(size < largest_read ? size : largest_read), &got, nullptr)) {
        // The writer of a pipe closing it ends the input.
        if (GetLastError() == ERROR_BROKEN_PIPE)
            return {0, {}};
        return {0, last_error()};
    }
    return {got, {}};
}

OutputFile::~OutputFile()
{
    close();
}

std::error_code OutputFile::open(const std::filesystem::path& name, Purpose purpose)
{
    const bool hold = purpose == Purpose::temporary || purpose == Purpose::owner_only_temporary;
    const HeldLock locked;
    name_ = name;
    // A held file takes DELETE access, so that an interruption can mark it
    // to go, and WRITE_DAC, to take over the access list of the file it
    // replaces. A file to be rewritten is opened as it is, attributes and
    // every byte kept until rewrite().
    const DWORD access = hold ? GENERIC_WRITE | DELETE | WRITE_DAC : GENERIC_WRITE;
    const DWORD disposition = hold ? CREATE_NEW
                              : purpose == Purpose::rewrite ? OPEN_EXISTING
                                                            : CREATE_ALWAYS;
    const HANDLE handle = CreateFileW(name_.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    native_ = handle;
    open_ = true;
    if (hold)
        held_file::hold(*this);
    return {};
}

std::error_code OutputFile::open_duplicate(Native descriptor)
{
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), as_handle(descriptor), GetCurrentProcess(),
                         &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return last_error();
    native_ = duplicate;
    open_ = true;
    return {};
}

Transfer::Result OutputFile::write(const char* data, std::size_t size)
{
    constexpr std::size_t largest_write = 1u << 30; // WriteFile takes a DWORD
    DWORD written = 0;
    if (!WriteFile(as_handle(native_), data,
                   static_cast<DWORD>(size < largest_write ? size : largest_write), &written,
                   nullptr))
        return {0, last_error()};
    return {written, {}};
}

std::error_code OutputFile::set_attributes(const std::filesystem::path& old_file,
                                           const Attributes& attributes)
{
    if (const std::error_code error = copy_access_list(old_file, as_handle(native_)))
        return error;
    // Zero times leave the file's times as they are.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes.bits != 0 ? attributes.bits : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(as_handle(native_), FileBasicInfo, &basic, sizeof basic)
               ? std::error_code()
               : last_error();
}

std::error_code OutputFile::close()
{
    const HeldLock locked;
    if (!open_)
        return {};
    open_ = false;
    return CloseHandle(as_handle(native_)) ? std::error_code() : last_error();
}

void OutputFile::handle_fatal_signals()
{
    // The console handler, put in place as the temporary was created,
    // removes it at once already.
}

std::error_code OutputFile::rename_over(const std::filesystem::path& destination)
{
    DWORD error = ERROR_SUCCESS;
    for (const DWORD pause : rename_pauses_milliseconds) {
        Sleep(pause); // with the lock free, so that Ctrl-C ends the wait at once
        const HeldLock locked;
        if (MoveFileExW(name_.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            held_file::let_go();
            return {};
        }
        error = GetLastError();
        if (!is_brief_hold(error))
            break;
    }
    return windows_error(error);
}

std::error_code OutputFile::rewrite(std::string_view content)
{
    // Clusters for the whole content before a byte of the old one goes,
    // where it is the larger: the rewrite cannot then run out of space.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(native_), &size))
        return last_error();
    if (content.size() > static_cast<std::uint64_t>(size.QuadPart)) {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(content.size());
        // A file system that cannot reserve is written all the same.
        if (!SetFileInformationByHandle(as_handle(native_), FileAllocationInfo, &allocation,
                                        sizeof allocation) &&
            (GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL))
            return last_error();
    }
    // An interruption waits for the lock until the file is whole again.
    const HeldLock locked;
    std::error_code error = shared::write_all(*this, content);
    // Written over from the start, then cut where the new content ends.
    if (!error && !SetEndOfFile(as_handle(native_)))
        error = last_error();
    open_ = false;
    if (!CloseHandle(as_handle(native_)) && !error)
        error = last_error();
    return error;
}

void OutputFile::remove()
{
    {
        const HeldLock locked;
        if (open_) {
            // Opened with DELETE access: the file goes as its handle closes.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            if (!SetFileInformationByHandle(as_handle(native_), FileDispositionInfo,
                                            &disposition, sizeof disposition)) {
                // Left empty at least, where it may not go.
                FILE_END_OF_FILE_INFO end{};
                SetFileInformationByHandle(as_handle(native_), FileEndOfFileInfo, &end,
                                           sizeof end);
            }
        } else {
            DeleteFileW(name_.c_str());
        }
        held_file::let_go();
    }
    close();
}

Transfer::Result copy(InputFile&, OutputFile&, std::size_t)
{
    return {0, std::make_error_code(std::errc::operation_not_supported)};
}

bool write_standard_output(std::string_view text)
{
    // The C runtime's standard output, in text mode as a console's is: a
    // line break becomes CR LF.
    return !write_all(
        [](const char* data, std::size_t size) -> Transfer::Result {
            const unsigned part = size < (1u << 30) ? static_cast<unsigned>(size) : 1u << 30;
            const int written = _write(1, data, part);
            if (written < 0)
                return {0, std::make_error_code(std::errc::io_error)};
            return {static_cast<std::size_t>(written), {}};
        },
        text);
}
namespace {

std::wstring wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

} // namespace

void show_desktop_message(std::string_view title, std::string_view text)
{
    MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONWARNING);
}

std::uint32_t random_draw()
{
    std::uint32_t draw = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&draw), sizeof draw,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        draw = 0;
    return shared::draw_or_process_number(draw, static_cast<std::uint32_t>(GetCurrentProcessId()));
}

} // namespace flashmorph::platform
