#include "replacement_file.hpp"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

using Purpose = platform::OutputFile::Purpose;
using Type = platform::FileStatus::Type;

// Linux gives up on a chain of links at 40, as does this.
constexpr int max_link_hops = 40;
constexpr int max_name_attempts = 100;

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
    fs::path name = destination;
    name += "." + suffix + ".tmp";
    if (!short_name && name.filename().native().size() <= platform::longest_file_name)
        return name;
    return destination.parent_path() / ("flashmorph-" + suffix + ".tmp");
}

bool is_refusal(const std::error_code& error)
{
    return error == std::errc::permission_denied ||
           error == std::errc::operation_not_permitted;
}

// Where the output's name finally leads.
struct Destination {
    fs::path name;               // every symbolic link followed
    platform::FileStatus status; // of `name`
    // One of the program's own descriptors, which `name` stands for.
    std::optional<platform::Native> descriptor;
};

// Follows the symbolic links that `name` ends in one by one, as git's
// resolve_symlink does, so that the link stays a link and the file it
// leads to is replaced. A chain that cannot be followed to its end (a
// loop, too long, a link that cannot be read) leaves the type unknown.
Destination resolve_links(const fs::path& name)
{
    Destination found{name, platform::link_status(name), std::nullopt};
    if (found.status.type != Type::link)
        return found;
    // The system follows every link to what the name finally is, /proc's
    // links to pipes and terminals too, where no name on the way would
    // lead. A device or a pipe cannot be renamed over.
    const platform::FileStatus followed = platform::status(name);
    if (followed.type == Type::other || followed.type == Type::unknown) {
        found.status = followed;
        return found;
    }
    for (int hop = 0; found.status.type == Type::link; ++hop) {
        // /dev/stdout leads to a descriptor of the program's own: written
        // as it is, so that >> appends, and never replaced by rename.
        found.descriptor = platform::standard_descriptor_behind(found.name);
        if (found.descriptor) {
            found.status = followed; // the file that the descriptor has open
            return found;
        }
        const std::optional<fs::path> target = platform::read_link(found.name);
        if (!target || hop == max_link_hops) {
            found.status.type = Type::unknown;
            return found;
        }
        // A relative link leads on from its own folder.
        found.name = target->is_absolute() ? *target : found.name.parent_path() / *target;
        found.status = platform::link_status(found.name);
    }
    return found;
}

} // namespace

ReplacementFile::ReplacementFile(const fs::path& name, const platform::InputFile& input)
{
    strategy_ = choose_strategy(name, input.identity());
}

ReplacementFile::Strategy ReplacementFile::choose_strategy(const fs::path& name,
                                                           const platform::FileIdentity& input)
{
    const Destination found = resolve_links(name);
    destination_ = found.name;
    if (found.descriptor) {
        // `flashmorph app >> app.8xk` with app.73k leading to /dev/stdout
        // would append the input to itself for as long as the disk lasts.
        if (found.status.identity == input)
            return Strategy::refuse;
        return file_.open_duplicate(*found.descriptor) ? Strategy::refuse : Strategy::through;
    }
    switch (found.status.type) {
    case Type::regular:
        if (found.status.identity == input)
            return Strategy::refuse;
        // A read-only mark says not to replace the file, although a rename
        // could.
        if (!platform::may_write(destination_))
            return Strategy::refuse;
        old_file_ = found.status;
        return Strategy::replace;
    case Type::missing:
        return Strategy::replace;
    case Type::other: // a device, a pipe, or a folder, which fails to open as it always has
        return open(destination_, Purpose::through, Strategy::through);
    case Type::link:
    case Type::unknown:
        break;
    }
    return Strategy::refuse;
}

ReplacementFile::Strategy ReplacementFile::create_beside()
{
    bool short_name = false;
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        // Until it has the old file's attributes, a replacement is no wider
        // open than to its owner.
        const std::error_code error =
            file_.open(temporary_name(destination_, platform::random_draw(), short_name),
                       old_file_ ? Purpose::owner_only_temporary : Purpose::temporary);
        if (!error)
            return Strategy::replace;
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
        if (old_file_ && old_file_->links == 1 && is_refusal(error))
            return open(destination_, Purpose::rewrite, Strategy::rewrite);
        return Strategy::refuse;
    }
    return Strategy::refuse;
}

ReplacementFile::Strategy ReplacementFile::open(const fs::path& name, Purpose purpose,
                                                Strategy strategy)
{
    return file_.open(name, purpose) ? Strategy::refuse : strategy;
}

ReplacementFile::~ReplacementFile()
{
    roll_back();
}

bool ReplacementFile::make_temporary()
{
    if (strategy_ == Strategy::replace && !file_.is_open())
        strategy_ = create_beside();
    return strategy_ != Strategy::refuse;
}

Transfer::Result ReplacementFile::write(const char* data, std::size_t size)
{
    if (!make_temporary())
        return {0, std::make_error_code(std::errc::permission_denied)};
    if (strategy_ != Strategy::rewrite)
        return file_.write(data, size);
    if (size > largest_rewrite - content_.size()) {
        // Nothing has been changed: the old file is refused, not damaged.
        strategy_ = Strategy::refuse;
        file_.close();
        return {0, std::make_error_code(std::errc::file_too_large)};
    }
    content_.append(data, size);
    return {size, {}};
}

Transfer::Result ReplacementFile::copy_from(platform::InputFile& input, std::size_t size)
{
    if (!make_temporary())
        return {0, std::make_error_code(std::errc::permission_denied)};
    if (strategy_ == Strategy::rewrite)
        return {0, std::make_error_code(std::errc::operation_not_supported)};
    // The input goes on past its first block: the program may now wait on
    // it (a pipe, a slow disk), with the temporary held.
    file_.handle_fatal_signals();
    return platform::copy(input, file_, size);
}

ReplacementFile::Commit ReplacementFile::commit()
{
    switch (strategy_) {
    case Strategy::replace:
        if (old_file_ && file_.set_attributes(destination_, old_file_->attributes)) {
            roll_back();
            return Commit::refused;
        }
        // A full disk or a failing network share may only tell at the close.
        if (file_.close()) {
            roll_back();
            return Commit::write_failed;
        }
        if (file_.rename_over(destination_)) {
            roll_back();
            return Commit::refused;
        }
        break;
    case Strategy::rewrite:
        finished_ = true;
        return file_.rewrite(content_) ? Commit::write_failed : Commit::committed;
    case Strategy::through:
        if (file_.close()) {
            roll_back();
            return Commit::write_failed;
        }
        break;
    case Strategy::refuse: // takes no byte, so never has a conversion to commit
        return Commit::refused;
    }
    finished_ = true;
    return Commit::committed;
}

void ReplacementFile::roll_back()
{
    if (finished_)
        return;
    finished_ = true;
    // Whatever fails here, the failure that led here has its own message.
    // A replacement has a name once its temporary is made.
    if (strategy_ == Strategy::replace && !file_.name().empty())
        file_.remove();
    else
        file_.close(); // a file to be rewritten has not been touched
}

} // namespace flashmorph
