#include "os/files.hpp"

#include "os/windows_errors.hpp"

#include <cwctype>
#include <string>

#include <windows.h>

#include <io.h>

namespace flashmorph::os {

using windows::as_handle;
using windows::last_error;

namespace {

// What a replacement keeps of the file it replaces.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The identity of an open file, and whether it is a folder.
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
    found.mode = described & kept_attributes;
    return found;
}

// The names that Windows takes for a device in any folder, whatever
// follows them after a dot or spaces: "nul", "NUL.8xk", "com1 .73k".
bool is_device_name(std::wstring stem)
{
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t& character : stem)
        character = static_cast<wchar_t>(std::towupper(character));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (stem == device)
            return true;
    }
    // COM0 to COM9 and LPT0 to LPT9, and with a superscript digit.
    if (stem.size() != 4 || (stem.compare(0, 3, L"COM") != 0 && stem.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t digit = stem[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
           digit == L'\u00b3';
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

bool names_a_device(const std::filesystem::path& name)
{
    // A name given as \\?\C:\... is taken as it is: there NUL.8xk can be
    // a file like any other.
    if (name.native().rfind(L"\\\\?\\", 0) == 0)
        return false;
    const std::wstring last = name.filename().native();
    return is_device_name(last.substr(0, last.find(L'.')));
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

Moved InputFile::read(char* data, std::size_t size)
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

namespace {

HANDLE open_for(const std::filesystem::path& name, DWORD access, DWORD disposition)
{
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::error_code OutputFile::open_existing(const std::filesystem::path& name)
{
    // Opened as it is, attributes and every byte kept until rewritten;
    // readable too where it may be, so that its old bytes can be put back.
    HANDLE handle = open_for(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    readable_ = handle != INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = open_for(name, GENERIC_WRITE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    native_ = handle;
    open_ = true;
    return {};
}

std::error_code OutputFile::open_device(const std::filesystem::path& name)
{
    const HANDLE handle = open_for(name, GENERIC_WRITE, CREATE_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    native_ = handle;
    open_ = true;
    return {};
}

std::error_code OutputFile::open_duplicate(Native native)
{
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), as_handle(native), GetCurrentProcess(),
                         &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return last_error();
    native_ = duplicate;
    open_ = true;
    return {};
}

Moved OutputFile::write(const char* data, std::size_t size)
{
    return windows::write(native_, data, size);
}

std::error_code OutputFile::close()
{
    if (!open_)
        return {};
    open_ = false;
    return CloseHandle(as_handle(native_)) ? std::error_code() : last_error();
}

Moved copy(InputFile&, Native, std::size_t)
{
    return {0, std::make_error_code(std::errc::operation_not_supported)};
}

} // namespace flashmorph::os
