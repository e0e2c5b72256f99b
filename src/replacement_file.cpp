#include "replacement_file.hpp"

#include "platform.hpp"

#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

// Linux gives up on a chain of links at 40, as does this.
constexpr int max_link_hops = 40;
constexpr int max_name_attempts = 100;

fs::path follow_links(fs::path name)
{
    std::error_code error;
    for (int hop = 0; hop < max_link_hops && fs::is_symlink(name, error); ++hop) {
        const fs::path target = fs::read_symlink(name, error);
        if (error)
            break;
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    return name;
}

// "app.73k.k3x9q2.tmp": beside the destination and named after it, so that
// one left behind by a power cut tells the user what it was.
fs::path temporary_name_for(const fs::path& destination, std::mt19937& generator)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> letter(0, sizeof letters - 2);
    std::string suffix = ".";
    for (int count = 0; count < 6; ++count)
        suffix += letters[letter(generator)];
    fs::path name = destination;
    name += suffix + ".tmp";
    return name;
}

bool is_refusal(const std::error_code& error)
{
    return error == std::errc::permission_denied ||
           error == std::errc::operation_not_permitted;
}

} // namespace

ReplacementFile::ReplacementFile(const fs::path& name)
    : destination_(follow_links(name))
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(destination_, error);
    if (status.type() == fs::file_type::regular) {
        // A read-only mark says not to replace the file, although a rename
        // could.
        if (!platform::may_write(destination_))
            return;
        kept_permissions_ = status.permissions();
    } else if (status.type() != fs::file_type::not_found) {
        // A device or a pipe cannot be renamed over, and whatever else is
        // here (a folder, a loop of links) fails to open as it always has.
        open_in_place(false);
        return;
    }

    std::mt19937 generator(std::random_device{}());
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        const fs::path candidate = temporary_name_for(destination_, generator);
        error = platform::hold_new_file(candidate);
        if (error == std::errc::file_exists)
            continue;
        if (error) {
            // A folder that takes no new files may still let its files be
            // rewritten, and a name as long as the system allows has no
            // room left for a temporary's suffix.
            if ((kept_permissions_ && is_refusal(error)) ||
                error == std::errc::filename_too_long)
                open_in_place(kept_permissions_.has_value());
            return;
        }
        temporary_ = candidate;
        stream_.open(temporary_, std::ios::binary | std::ios::trunc);
        if (!stream_.is_open())
            roll_back();
        return;
    }
}

void ReplacementFile::open_in_place(bool regular_file)
{
    stream_.open(destination_, std::ios::binary | std::ios::trunc);
    remove_on_failure_ = regular_file && stream_.is_open();
}

ReplacementFile::~ReplacementFile()
{
    roll_back();
}

ReplacementFile::Commit ReplacementFile::commit()
{
    // A full disk may only show when the last buffered bytes reach the file.
    stream_.close();
    if (stream_.fail()) {
        roll_back();
        return Commit::write_failed;
    }
    if (!temporary_.empty()) {
        std::error_code error;
        if (kept_permissions_)
            fs::permissions(temporary_, *kept_permissions_, error);
        if (error || platform::commit_held_file(destination_)) {
            roll_back();
            return Commit::refused;
        }
    }
    finished_ = true;
    return Commit::committed;
}

void ReplacementFile::roll_back()
{
    if (finished_)
        return;
    finished_ = true;
    stream_.close();
    // Whatever fails here, the failure that led here has its own message.
    if (!temporary_.empty()) {
        platform::discard_held_file();
    } else if (remove_on_failure_) {
        std::error_code ignored;
        fs::remove(destination_, ignored);
    }
}

} // namespace flashmorph
