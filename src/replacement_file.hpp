// The output of a run as one object: it is written beside the file it
// replaces and renamed over it only once it is complete, so the output's
// name holds either the old file, untouched, or the whole new one.
#ifndef FLASHMORPH_REPLACEMENT_FILE_HPP
#define FLASHMORPH_REPLACEMENT_FILE_HPP

#include <filesystem>
#include <fstream>
#include <optional>

namespace flashmorph {

class ReplacementFile {
public:
    // Opens a replacement for `name` for binary writing; see is_open().
    explicit ReplacementFile(const std::filesystem::path& name);
    // Rolls back unless committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when the output may not or cannot be written; nothing was
    // changed then.
    bool is_open() const { return stream_.is_open(); }
    std::ostream& stream() { return stream_; }

    enum class Commit { committed, write_failed, refused };
    // Closes the stream, checking that every byte reached the file, and
    // puts the new file in place. Anything but `committed` rolls back.
    Commit commit();
    // Leaves the output's name as it was before the run, where it can.
    void roll_back();

private:
    // Writes over `destination_` itself; `regular_file` tells whether a
    // regular file is there.
    void open_in_place(bool regular_file);

    // Where the new file finally goes: the output's name with every
    // symbolic link followed, so that a link stays a link.
    std::filesystem::path destination_;
    // Empty when the file is written in place.
    std::filesystem::path temporary_;
    // The permission bits that the old file had, for the new one.
    std::optional<std::filesystem::perms> kept_permissions_;
    // In place: a regular file that this run truncated is removed when the
    // run fails; a device or a pipe is left alone.
    bool remove_on_failure_ = false;
    bool finished_ = false;
    std::ofstream stream_;
};

} // namespace flashmorph

#endif
