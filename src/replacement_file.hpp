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

// Its life, as git's lockfile's: constructed, it has chosen how the
// output's name gets its new content, or refused() it; the first write
// makes the temporary beside the old file (or starts to gather the content
// of a rewrite in place); commit() puts the whole new file in place; every
// other ending is roll_back(), which the destructor calls too, and leaves
// the old file as it was.
class ReplacementFile {
public:
    // Chooses how to replace `name`, which must not lead to the file
    // `input` (writing would destroy it before it was read); see refused().
    ReplacementFile(const std::filesystem::path& name, const platform::InputFile& input);
    // Rolls back unless committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // True when the output may not or cannot be written: marked read-only,
    // the input itself, no temporary could be made beside it, or, to be
    // rewritten in place, it grew past largest_rewrite. Nothing was
    // changed then.
    bool refused() const { return strategy_ == Strategy::refuse; }

    // The new file's next bytes, as Transfer::write() and Transfer::copy().
    // The temporary is made at the first of them, once the first block is
    // in memory: until then the program may wait on its input with nothing
    // to remove, so a signal ends it at once. A copy means the input goes
    // on: a signal may then come while it lasts.
    Transfer::Result write(const char* data, std::size_t size);
    Transfer::Result copy_from(platform::InputFile& input, std::size_t size);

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
    // Makes the temporary of a replacement, once; false if refused.
    bool make_temporary();
    Strategy open(const std::filesystem::path& name, platform::OutputFile::Purpose purpose,
                  Strategy strategy);

    // Where the new file finally goes: the output's name with every
    // symbolic link followed, so that a link stays a link.
    std::filesystem::path destination_;
    // The regular file that the output replaces, where there is one: the
    // new file takes over its attributes.
    std::optional<platform::FileStatus> old_file_;
    // The whole new content of a file rewritten in place.
    std::string content_;
    Strategy strategy_ = Strategy::refuse;
    bool finished_ = false;
    platform::OutputFile file_;
};

} // namespace flashmorph

#endif
