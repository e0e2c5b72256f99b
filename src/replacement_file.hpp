// The output of a run as one object: it chooses how the output's name gets
// its new content, takes the bytes, and puts the whole new file in place
// or leaves the old one as it was. A replacement by rename, the usual way,
// holds the old file whole until the new one is complete.
#ifndef FLASHMORPH_REPLACEMENT_FILE_HPP
#define FLASHMORPH_REPLACEMENT_FILE_HPP

#include "convert.hpp"
#include "failure.hpp"
#include "os/attributes.hpp"
#include "os/files.hpp"
#include "os/temporary_file.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace flashmorph {

// Its life, as git's lockfile's: constructed, it has chosen its method, or
// a failure(); the first write makes the temporary beside the old file (or
// starts to gather the content of a rewrite in place); commit() puts the
// whole new file in place; every other ending is roll_back(), which the
// destructor calls too, and leaves the old file as it was.
class ReplacementFile {
public:
    // Chooses how to write `name`, which must not lead to the file `input`
    // (writing would destroy it before it was read).
    ReplacementFile(const std::filesystem::path& name, const os::InputFile& input);
    // Rolls back unless committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Why the output is not written: Failure::output_refused where it may
    // not or cannot be (marked read-only, the input itself, a name that
    // cannot be looked at or followed, an access list that cannot be read,
    // no temporary that could be made beside it, or, to be rewritten in
    // place, too large to hold), with nothing changed; none while it may.
    Failure failure() const { return failure_; }

    // The new file's next bytes, as Transfer::write() and Transfer::copy().
    // The temporary is made at the first of them, once the first block is
    // in memory: until then the program may wait on its input with nothing
    // to remove, so a signal ends it at once. A copy means the input goes
    // on: a signal may then come while it lasts.
    Transfer::Result write(const char* data, std::size_t size);
    Transfer::Result copy_from(os::InputFile& input, std::size_t size);

    // Gives the new file what it keeps of the old one's attributes, closes
    // it, checking that every byte reached it, and puts it in place.
    // Anything but Failure::none rolls back.
    Failure commit();
    // Leaves the output's name as it was before the run, where it can;
    // nothing once committed. Call it before telling of a failure: a
    // message that cannot be printed must not leave a temporary.
    void roll_back();

private:
    enum class Method {
        // Safe: a new file beside the old one, renamed over it once
        // complete; the old one stays whole until then.
        replace_by_rename,
        // Changes the old file's own bytes, once the whole new content is
        // in memory and known to fit: where its folder takes no new file.
        rewrite_in_place,
        // Destroys what was there as it goes: a device, a pipe or the
        // program's own standard output, written as it is.
        write_into_device,
    };
    void choose(const std::filesystem::path& name, const os::FileIdentity& input);
    void refuse(std::error_code why);
    // Makes the temporary of a replacement, once; false if refused.
    bool make_temporary();
    void create_beside();
    Transfer::Result gather(const char* data, std::size_t size);

    Method method_ = Method::replace_by_rename;
    Failure failure_ = Failure::none;
    // What the system said of a refusal, for the conversion to stop on.
    std::error_code refusal_;
    // Where the new file finally goes: the output's name with every
    // symbolic link followed, so that a link stays a link.
    std::filesystem::path destination_;
    // The regular file that the output replaces, where there is one: the
    // new file takes over its attributes, read as the output was chosen.
    std::optional<os::Attributes> old_attributes_;
    std::uint64_t old_links_ = 0;
    std::optional<os::TemporaryFile> temporary_;
    // The file written as it is: a device, or the old file rewritten.
    os::OutputFile file_;
    // The whole new content of a file rewritten in place.
    std::string content_;
    bool finished_ = false;
};

} // namespace flashmorph

#endif
