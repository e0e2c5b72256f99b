// The output of a run as one object: it is written beside the file it
// replaces and renamed over it only once it is complete, so the output's
// name holds either the old file, untouched, or the whole new one.
#ifndef FLASHMORPH_REPLACEMENT_FILE_HPP
#define FLASHMORPH_REPLACEMENT_FILE_HPP

#include "platform.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>

namespace flashmorph {

// A stream buffer that hands every write straight to an open file, so that
// each error is the system's own and nothing waits in a buffer: the copy
// already writes whole blocks.
class OutputFileBuffer : public std::streambuf {
public:
    explicit OutputFileBuffer(platform::OutputFile& file) : file_(file) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type character) override;

private:
    platform::OutputFile& file_;
};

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
    bool is_open() const { return file_.is_open(); }
    std::ostream& stream() { return stream_; }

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
        // The regular file itself, truncated and rewritten: its folder takes
        // no new files, or no temporary's name fits. Removed on failure.
        rewrite_in_place,
        // A device or a pipe, written as it is and left alone on failure.
        write_through,
        // Not to be written: marked read-only, or it cannot be created.
        refuse,
    };
    Strategy choose_strategy(const std::filesystem::path& name);
    Strategy open_in_place(const std::filesystem::path& name, Strategy strategy);

    // Where the new file finally goes: the output's name with every
    // symbolic link followed, so that a link stays a link.
    std::filesystem::path destination_;
    // The permission bits of the file replaced, for the new one.
    std::optional<std::filesystem::perms> kept_permissions_;
    Strategy strategy_ = Strategy::refuse;
    bool finished_ = false;
    platform::OutputFile file_;
    OutputFileBuffer buffer_{file_};
    std::ostream stream_{&buffer_};
};

} // namespace flashmorph

#endif
