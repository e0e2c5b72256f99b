#include "replacement_file.hpp"

#include "destination.hpp"
#include "kept_attributes.hpp"
#include "os/process.hpp"
#include "rewrite_in_place.hpp"

#include <string>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

using Type = os::FileStatus::Type;

constexpr int max_name_attempts = 100;
// The longest name, in bytes (POSIX) or UTF-16 units (Windows), that a
// file in a folder can have on the usual file systems.
constexpr std::size_t longest_file_name = 255;

// "app.73k.k3x9q2.tmp": beside the destination and named after it, so that
// one left behind by a power cut tells the user what it was. Where that
// name would be too long for a file in a folder, "flashmorph-k3x9q2.tmp"
// in the same folder still says whose it is. One draw of 32 bits gives the
// six letters, as 36 to the sixth is just under 2 to the 32nd; the
// exclusive create settles the rare clash.
fs::path temporary_name(const fs::path& destination, std::uint32_t draw, bool short_name)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned radix = sizeof letters - 1;
    constexpr int suffix_letters = 6;
    std::string suffix;
    for (int count = 0; count < suffix_letters; ++count) {
        suffix += letters[draw % radix];
        draw /= radix;
    }
    fs::path name = destination.filename();
    name += "." + suffix + ".tmp";
    if (!short_name && name.native().size() <= longest_file_name)
        return name;
    return "flashmorph-" + suffix + ".tmp";
}

bool is_refusal(const std::error_code& error)
{
    return error == std::errc::permission_denied ||
           error == std::errc::operation_not_permitted;
}

} // namespace

ReplacementFile::ReplacementFile(const fs::path& name, const os::InputFile& input)
{
    choose(name, input.identity());
}

void ReplacementFile::choose(const fs::path& name, const os::FileIdentity& input)
{
    const Destination found = resolve_links(name);
    destination_ = found.name;
    // Windows opens a device for NUL.73k, in any folder.
    if (os::names_a_device(destination_))
        return refuse(std::make_error_code(std::errc::invalid_argument));
    // An output that leads back to the input would destroy it before it is
    // read, or, for a pipe, never see it end: `flashmorph app >> app.8xk`
    // with app.73k leading to /dev/stdout would append the input to itself
    // for as long as the disk lasts.
    const bool is_the_input = found.status.type != Type::missing &&
                              found.status.type != Type::unknown &&
                              found.status.identity == input;
    if (is_the_input)
        return refuse(std::make_error_code(std::errc::invalid_argument));
    if (found.descriptor) {
        method_ = Method::write_into_device;
        if (const std::error_code error = file_.open_duplicate(*found.descriptor))
            refuse(error);
        return;
    }
    switch (found.status.type) {
    case Type::regular: {
        // A read-only mark says not to replace the file, although a rename
        // could.
        if (!os::may_write(destination_))
            return refuse(std::make_error_code(std::errc::permission_denied));
        os::Attributes attributes;
        if (const std::error_code error =
                os::read_attributes(destination_, found.status, attributes))
            return refuse(error);
        old_attributes_ = std::move(attributes);
        old_links_ = found.status.links;
        temporary_.emplace(destination_);
        return;
    }
    case Type::missing:
        temporary_.emplace(destination_);
        return;
    case Type::other: // a device, a pipe, or a folder, which fails to open as it always has
        method_ = Method::write_into_device;
        if (const std::error_code error = file_.open_device(destination_))
            refuse(error);
        return;
    case Type::link:
    case Type::unknown:
        break;
    }
    refuse(std::make_error_code(std::errc::no_such_file_or_directory));
}

void ReplacementFile::refuse(std::error_code why)
{
    failure_ = Failure::output_refused;
    refusal_ = why;
    file_.close();
}

void ReplacementFile::create_beside()
{
    bool short_name = false;
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        // Until it has the old file's attributes, a replacement is no wider
        // open than to its owner.
        const std::error_code error = temporary_->create(
            temporary_name(destination_, os::random_draw(), short_name),
            old_attributes_ ? os::TemporaryFile::Access::owner_only
                            : os::TemporaryFile::Access::as_any_new_file);
        if (!error)
            return;
        if (error == std::errc::file_exists)
            continue;
        // A file system that takes shorter names than most.
        if (error == std::errc::filename_too_long && !short_name) {
            short_name = true;
            continue;
        }
        // A folder that takes no new files may still let its files be
        // rewritten, but for a file of several names: rewritten, every
        // other name would take the new content.
        if (old_attributes_ && old_links_ == 1 && is_refusal(error)) {
            method_ = Method::rewrite_in_place;
            if (const std::error_code opened = file_.open_existing(destination_))
                refuse(opened);
            return;
        }
        return refuse(error);
    }
    refuse(std::make_error_code(std::errc::file_exists));
}

ReplacementFile::~ReplacementFile()
{
    roll_back();
}

bool ReplacementFile::make_temporary()
{
    if (failure_ == Failure::none && method_ == Method::replace_by_rename &&
        !temporary_->is_held())
        create_beside();
    return failure_ == Failure::none;
}

Transfer::Result ReplacementFile::write(const char* data, std::size_t size)
{
    if (!make_temporary())
        return {0, refusal_};
    switch (method_) {
    case Method::replace_by_rename: {
        const os::Moved written = temporary_->write(data, size);
        return {written.bytes, written.error};
    }
    case Method::rewrite_in_place:
        return gather(data, size);
    case Method::write_into_device:
        break;
    }
    const os::Moved written = file_.write(data, size);
    return {written.bytes, written.error};
}

// Nothing of the old file has been changed while its new content gathers:
// one too large to hold is refused, not damaged (and one that memory
// cannot hold, as convert_file() tells).
Transfer::Result ReplacementFile::gather(const char* data, std::size_t size)
{
    if (size > largest_rewrite - content_.size()) {
        refuse(std::make_error_code(std::errc::file_too_large));
        return {0, refusal_};
    }
    content_.append(data, size);
    return {size, {}};
}

Transfer::Result ReplacementFile::copy_from(os::InputFile& input, std::size_t size)
{
    if (!make_temporary())
        return {0, refusal_};
    os::Moved copied;
    switch (method_) {
    case Method::replace_by_rename:
        // The input goes on past its first block: the program may now wait
        // on it (a pipe, a slow disk), with the temporary held.
        temporary_->may_wait();
        copied = os::copy(input, temporary_->native(), size);
        break;
    case Method::rewrite_in_place:
        return {0, std::make_error_code(std::errc::operation_not_supported)};
    case Method::write_into_device:
        copied = os::copy(input, file_.native(), size);
        break;
    }
    return {copied.bytes, copied.error};
}

Failure ReplacementFile::commit()
{
    switch (method_) {
    case Method::replace_by_rename:
        if (old_attributes_) {
            const os::Ownership made = os::give_owner(temporary_->native(), *old_attributes_);
            if (os::give_access(temporary_->native(), kept_attributes(*old_attributes_, made),
                                made)) {
                roll_back();
                return Failure::output_refused;
            }
        }
        // A full disk or a failing network share may only tell at the close.
        if (temporary_->close()) {
            roll_back();
            return Failure::output_not_written;
        }
        if (temporary_->rename_over()) {
            roll_back();
            return Failure::output_refused;
        }
        break;
    case Method::rewrite_in_place:
        finished_ = true;
        return rewrite_in_place(file_, content_) ? Failure::output_not_written : Failure::none;
    case Method::write_into_device:
        if (file_.close()) {
            roll_back();
            return Failure::output_not_written;
        }
        break;
    }
    finished_ = true;
    return Failure::none;
}

void ReplacementFile::roll_back()
{
    if (finished_)
        return;
    finished_ = true;
    // Whatever fails here, the failure that led here has its own message.
    if (temporary_ && temporary_->is_held())
        temporary_->remove();
    else
        file_.close(); // a file to be rewritten has not been touched
}

} // namespace flashmorph
