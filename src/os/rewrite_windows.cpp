#include "os/rewrite.hpp"

#include "os/windows_errors.hpp"

#include <windows.h>

namespace flashmorph::os {

using windows::as_handle;
using windows::last_error;

namespace {

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

} // namespace

std::error_code measure_room(Native file, Room& room)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(file), &size))
        return last_error();
    room.size = static_cast<std::uint64_t>(size.QuadPart);
    // NTFS writes a file's clusters over where they are; what is free is
    // not asked, as a reservation settles it.
    room.allocated = room.size;
    return {};
}

std::error_code reserve(Native file, std::uint64_t size)
{
    // Clusters for the whole content, where it is the larger: the clusters
    // the file has it keeps.
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(as_handle(file), &now))
        return last_error();
    if (size <= static_cast<std::uint64_t>(now.QuadPart))
        return {};
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(as_handle(file), FileAllocationInfo, &allocation,
                                   sizeof allocation))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return windows::windows_error(error);
    return std::make_error_code(std::errc::operation_not_supported);
}

std::error_code read_at(Native file, std::uint64_t offset, char* data, std::size_t size)
{
    while (size > 0) {
        constexpr std::size_t largest_read = 1u << 30; // ReadFile takes a DWORD
        OVERLAPPED where = at(offset);
        DWORD got = 0;
        if (!ReadFile(as_handle(file), data,
                      static_cast<DWORD>(size < largest_read ? size : largest_read), &got, &where))
            return last_error();
        if (got == 0)
            return std::make_error_code(std::errc::io_error); // it shrank meanwhile
        data += got;
        offset += got;
        size -= got;
    }
    return {};
}

std::error_code write_at(Native file, std::uint64_t offset, std::string_view data)
{
    return flashmorph::write_all(
        [&](const char* part, std::size_t size) -> Moved {
            constexpr std::size_t largest_write = 1u << 30; // WriteFile takes a DWORD
            OVERLAPPED where = at(offset);
            DWORD written = 0;
            if (!WriteFile(as_handle(file), part,
                           static_cast<DWORD>(size < largest_write ? size : largest_write),
                           &written, &where))
                return {0, last_error()};
            offset += written;
            return {written, {}};
        },
        data);
}

std::error_code cut_at(Native file, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(as_handle(file), FileEndOfFileInfo, &end, sizeof end)
               ? std::error_code()
               : last_error();
}

std::error_code sync(Native file)
{
    return FlushFileBuffers(as_handle(file)) ? std::error_code() : last_error();
}

} // namespace flashmorph::os
