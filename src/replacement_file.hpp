// The output of a run as one object: it is written beside the file it
// replaces and renamed over it only once it is complete, so the output's
// name holds either the old file, untouched, or the whole new one.
#ifndef FLASHMORPH_REPLACEMENT_FILE_HPP
#define FLASHMORPH_REPLACEMENT_FILE_HPP

#include "convert.hpp"
#include "platform.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace flashmorph {

// The largest output that can be rewritten in place, where the output's
// folder takes no new files: it is held in memory whole before the old
// file loses a byte. A TI-83 Plus application is a few hundred KiB.
constexpr std::size_t largest_rewrite = std::size_t{64} << 20;

class ReplacementFile {
public:
    // Opens a replacement for `name`, which must not lead to the file
    // `input` (writing would destroy it before it was read); see is_open().
    ReplacementFile(const std::filesystem::path& name, const platform::InputFile& input);
    // Rolls back unless committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when the output may not or cannot be written; nothing was
    // changed then.
    bool is_open() const { return file_.is_open(); }

    // The new file's next bytes, as Transfer::write() and Transfer::copy().
    // A copy means a large file: a signal may then come while it lasts.
    Transfer::Result write(const char* data, std::size_t size);
    Transfer::Result copy_from(platform::InputFile& input, std::size_t size);
    // Whether a write failed because the output, to be rewritten in place,
    // grew past largest_rewrite; nothing was changed then.
    bool too_large() const { return too_large_; }

    enum class Commit { committed, write_failed, refused };
    // Closes the file, checking that every byte reached it, and puts the
    // new file in place. Anything but `committed` rolls back.
    Commit commit();
    // Leaves the output's name as it was before the run, where it can;
    // nothing once committed. Call it before telling of a failure: a
    // message that cannot be printed must not leave a temporary.
    void roll_back();

private:
    // How the output's name gets its new content.
    enum class Strategy {
        // A new file beside it, renamed over it once complete.
        replace,
        // The regular file itself, rewritten once the whole new content
        // is known to fit, as its folder takes no new files.
        rewrite,
        // A device, a pipe or the program's own standard output, written
        // as it is and left alone on failure.
        through,
        // Not to be written: marked read-only, the input itself, a name
        // that cannot be looked at or followed, or it cannot be created.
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
    // What the new file takes over from the one it replaces.
    std::optional<platform::Attributes> attributes_;
    // The whole new content of a file rewritten in place.
    std::string content_;
    bool too_large_ = false;
    Strategy strategy_ = Strategy::refuse;
    bool finished_ = false;
    platform::OutputFile file_;
};

} // namespace flashmorph

#endif
