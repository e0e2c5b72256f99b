// What the Windows side of the system layer shares: the few errors that
// the program tells apart as portable conditions, and a write through a
// handle.
#ifndef FLASHMORPH_OS_WINDOWS_ERRORS_HPP
#define FLASHMORPH_OS_WINDOWS_ERRORS_HPP

#include "os/files.hpp"

#include <system_error>

#include <windows.h>

namespace flashmorph::os::windows {

inline std::error_code windows_error(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::filename_too_long);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    default:
        return {static_cast<int>(error), std::system_category()};
    }
}

inline std::error_code last_error()
{
    return windows_error(GetLastError());
}

inline HANDLE as_handle(Native native)
{
    return static_cast<HANDLE>(native);
}

inline Moved write(Native native, const char* data, std::size_t size)
{
    constexpr std::size_t largest_write = 1u << 30; // WriteFile takes a DWORD
    DWORD written = 0;
    if (!WriteFile(as_handle(native), data,
                   static_cast<DWORD>(size < largest_write ? size : largest_write), &written,
                   nullptr))
        return {0, last_error()};
    return {written, {}};
}

} // namespace flashmorph::os::windows

#endif
