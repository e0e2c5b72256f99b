// The output of a run as one object: it is written beside the file it
// replaces and renamed over it only once it is complete, so the output's
// name holds either the old file, untouched, or the whole new one.
#ifndef FLASHMORPH_REPLACEMENT_FILE_HPP
#define FLASHMORPH_REPLACEMENT_FILE_HPP

#include "platform.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace flashmorph {

class ReplacementFile {
public:
    // Opens a replacement for `name`, which must not lead to the file
    // `input` (writing would destroy it before it was read); see is_open().
    ReplacementFile(const std::filesystem::path& name, const platform::FileIdentity& input);
    // Rolls back unless committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when the output may not or cannot be written; nothing was
    // changed then.
    bool is_open() const { return file_.is_open(); }
    platform::OutputFile& file() { return file_; }

    enum class Commit { committed, write_failed, refused };
    // Closes the file, checking that every byte reached it, and puts the
    // new file in place. Anything but `committed` rolls back.
    Commit commit();

private:
    // Leaves the output's name as it was before the run, where it can.
    void roll_back();

    // How the output's name gets its new content.
    enum class Strategy {
        // A new file beside it, renamed over it once complete.
        replace,
        // The regular file itself, truncated and rewritten, as its folder
        // takes no new files. Removed on failure or interruption.
        rewrite_in_place,
        // A device or a pipe, written as it is and left alone on failure.
        write_through,
        // Not to be written: marked read-only, the input itself, or it
        // cannot be created.
        refuse,
    };
    Strategy choose_strategy(const std::filesystem::path& name,
                             const platform::FileIdentity& input);
    Strategy create_beside();
    Strategy open(const std::filesystem::path& name, platform::OutputFile::Purpose purpose,
                  Strategy strategy);

    // Where the new file finally goes: the output's name with every
    // symbolic link followed, so that a link stays a link.
    std::filesystem::path destination_;
    // What the new file keeps of the one it replaces.
    std::optional<std::uint32_t> kept_;
    Strategy strategy_ = Strategy::refuse;
    bool finished_ = false;
    platform::OutputFile file_;
};

} // namespace flashmorph

#endif
