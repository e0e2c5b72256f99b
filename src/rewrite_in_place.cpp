#include "rewrite_in_place.hpp"

#include "os/temporary_file.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

namespace flashmorph {

namespace {

// The room that the file needs beyond what it has, or why it is not there;
// `grow_from`, where the new content must be written past the old end
// first, as nothing could be reserved.
std::error_code make_room(os::Native file, const os::Room& room, std::uint64_t size,
                          std::optional<std::uint64_t>& grow_from)
{
    if (room.largest_file && size > *room.largest_file)
        return std::make_error_code(std::errc::file_too_large);
    // Asked before anything is reserved, which would take of it.
    if (room.changed_blocks_move && room.free < copy_on_write_room(size))
        return std::make_error_code(std::errc::no_space_on_device);
    const std::error_code reserved = os::reserve(file, size);
    if (!reserved)
        return {};
    if (reserved != std::errc::operation_not_supported)
        return reserved;
    if (room.allocated < room.size && room.free < size)
        return std::make_error_code(std::errc::no_space_on_device);
    if (room.size < size)
        grow_from = room.size;
    return {};
}

// Writes the part of `content` that lies past the old end `from` there,
// and makes sure it reached the disk: a full disk refuses it while every
// old byte is in place, and the file is cut back to what it was.
std::error_code grow_first(os::Native file, std::string_view content, std::uint64_t from)
{
    std::error_code error = os::write_at(file, from, content.substr(from));
    if (!error)
        error = os::sync(file); // a network share may only say so now
    if (error) {
        // The error is what is told; cutting the file back is all that
        // can be done beside it.
        os::cut_at(file, from);
    }
    return error;
}

// The old bytes that the new content will be written over, where the file
// can be read and they can be held: a write that fails part-way puts them
// back.
std::optional<std::string> old_bytes(const os::OutputFile& file, std::uint64_t size,
                                     std::uint64_t over)
{
    if (!file.readable())
        return std::nullopt;
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(std::min(size, over)));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (os::read_at(file.native(), 0, bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}

} // namespace

std::uint64_t copy_on_write_room(std::uint64_t size)
{
    constexpr std::uint64_t least = std::uint64_t{1} << 20;
    return size + std::max(least, size / 16);
}

std::error_code rewrite_in_place(os::OutputFile& file, std::string_view content)
{
    const os::Native native = file.native();
    os::Room before;
    std::optional<std::uint64_t> grow_from;
    std::error_code error = os::measure_room(native, before);
    if (!error)
        error = make_room(native, before, content.size(), grow_from);
    if (!error) {
        const std::optional<std::string> old = old_bytes(file, before.size, content.size());
        os::SignalsHeldBack held_back;
        // Interrupted before a byte changed: the old file stays whole, and
        // the signal ends the program as the guard goes.
        if (held_back.one_waits())
            error = std::make_error_code(std::errc::interrupted);
        else if (grow_from)
            error = grow_first(native, content, *grow_from);
        if (!error) {
            // Written over from the start, then cut where the new content
            // ends.
            error = os::write_at(native, 0, content);
            if (!error)
                error = os::cut_at(native, content.size());
            if (error && old && !os::write_at(native, 0, *old))
                os::cut_at(native, before.size);
        }
    }
    const std::error_code closed = file.close();
    return error ? error : closed;
}

} // namespace flashmorph
