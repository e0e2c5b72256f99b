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

} // namespace

ReplacementFile::ReplacementFile(const fs::path& name, const platform::FileIdentity& input)
{
    strategy_ = choose_strategy(name, input);
}

ReplacementFile::Strategy ReplacementFile::choose_strategy(const fs::path& name,
                                                           const platform::FileIdentity& input)
{
    destination_ = name;
    platform::FileStatus found = platform::link_status(name);
    if (found.type == Type::link) {
        // The system follows every link to what the name finally is, /proc's
        // links to pipes and terminals too (/dev/stdout), where no name on
        // the way would lead. A device or a pipe cannot be renamed over.
        if (platform::status(name).type == Type::other)
            return open(name, Purpose::through, Strategy::write_through);
        // Followed by hand, so that the link stays a link and the file it
        // leads to is replaced. A relative link leads on from its own folder.
        for (int hop = 0; hop < max_link_hops && found.type == Type::link; ++hop) {
            const std::optional<fs::path> target = platform::read_link(destination_);
            if (!target)
                break;
            destination_ = target->is_absolute() ? *target : destination_.parent_path() / *target;
            found = platform::link_status(destination_);
        }
    }
    switch (found.type) {
    case Type::regular:
        if (found.identity == input)
            return Strategy::refuse;
        // A read-only mark says not to replace the file, although a rename
        // could.
        if (!platform::may_write(destination_))
            return Strategy::refuse;
        kept_ = found.kept;
        return create_beside();
    case Type::missing:
        return create_beside();
    case Type::link:  // a loop of links, say
    case Type::other: // a device, a pipe, or a folder, which fails to open as it always has
        break;
    }
    return open(destination_, Purpose::through, Strategy::write_through);
}

ReplacementFile::Strategy ReplacementFile::create_beside()
{
    bool short_name = false;
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        const std::error_code error = file_.open(
            temporary_name(destination_, platform::random_draw(), short_name), Purpose::temporary);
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
        // rewritten.
        if (kept_ && is_refusal(error))
            return open(destination_, Purpose::rewrite, Strategy::rewrite_in_place);
        return Strategy::refuse;
    }
    return Strategy::refuse;
}

ReplacementFile::Strategy ReplacementFile::open(const fs::path& name, Purpose purpose,
                                                Strategy strategy)
{
    return file_.open(name, purpose, kept_.value_or(0)) ? Strategy::refuse : strategy;
}

ReplacementFile::~ReplacementFile()
{
    roll_back();
}

ReplacementFile::Commit ReplacementFile::commit()
{
    if (strategy_ == Strategy::replace && kept_ && file_.keep(*kept_)) {
        roll_back();
        return Commit::refused;
    }
    // A full disk or a failing network share may only tell at the close.
    if (file_.close()) {
        roll_back();
        return Commit::write_failed;
    }
    if (strategy_ == Strategy::replace && file_.rename_over(destination_)) {
        roll_back();
        return Commit::refused;
    }
    if (strategy_ == Strategy::rewrite_in_place)
        file_.let_go();
    finished_ = true;
    return Commit::committed;
}

void ReplacementFile::roll_back()
{
    if (finished_)
        return;
    finished_ = true;
    // Whatever fails here, the failure that led here has its own message.
    switch (strategy_) {
    case Strategy::replace:
    case Strategy::rewrite_in_place:
        file_.remove();
        break;
    case Strategy::write_through:
    case Strategy::refuse:
        file_.close();
        break;
    }
}

} // namespace flashmorph
