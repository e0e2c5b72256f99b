#include "replacement_file.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

// Linux gives up on a chain of links at 40, as does this.
constexpr int max_link_hops = 40;
constexpr int max_name_attempts = 100;

// A relative link leads on from the link's own folder.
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
// one left behind by a power cut tells the user what it was. One draw of
// 32 bits gives the six letters, as 36 to the sixth is just under 2 to the
// 32nd; the exclusive create settles the rare clash.
fs::path temporary_name_for(const fs::path& destination, std::random_device& entropy)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned radix = sizeof letters - 1;
    constexpr int suffix_letters = 6;
    std::uint_least32_t draw = entropy();
    std::string suffix = ".";
    for (int count = 0; count < suffix_letters; ++count) {
        suffix += letters[draw % radix];
        draw /= radix;
    }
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

std::streamsize OutputFileBuffer::xsputn(const char* data, std::streamsize count)
{
    return file_.write(data, static_cast<std::size_t>(count)) ? 0 : count;
}

OutputFileBuffer::int_type OutputFileBuffer::overflow(int_type character)
{
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::not_eof(character);
    const char byte = traits_type::to_char_type(character);
    return xsputn(&byte, 1) == 1 ? character : traits_type::eof();
}

ReplacementFile::ReplacementFile(const fs::path& name)
{
    strategy_ = choose_strategy(name);
}

ReplacementFile::Strategy ReplacementFile::choose_strategy(const fs::path& name)
{
    std::error_code error;
    // The system follows every link to what the name finally is, /proc's
    // links to pipes and terminals too (/dev/stdout). A device or a pipe
    // cannot be renamed over, and a folder fails to open as it always has.
    const fs::file_status target = fs::status(name, error);
    if (fs::exists(target) && !fs::is_regular_file(target)) {
        destination_ = name;
        return open_in_place(name, Strategy::write_through);
    }

    destination_ = follow_links(name);
    const fs::file_status status = fs::symlink_status(destination_, error);
    if (status.type() == fs::file_type::regular) {
        // A read-only mark says not to replace the file, although a rename
        // could.
        if (!platform::may_write(destination_))
            return Strategy::refuse;
        kept_permissions_ = status.permissions();
    } else if (status.type() != fs::file_type::not_found) {
        // A loop of links, say: it fails to open, as it always has.
        return open_in_place(destination_, Strategy::write_through);
    }

    std::random_device entropy;
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        error = platform::create_temporary(temporary_name_for(destination_, entropy), file_);
        if (error == std::errc::file_exists)
            continue;
        if (!error)
            return Strategy::replace;
        // A folder that takes no new files may still let its files be
        // rewritten, and a name as long as the system allows has no room
        // left for a temporary's suffix.
        if ((kept_permissions_ && is_refusal(error)) || error == std::errc::filename_too_long)
            return open_in_place(destination_, Strategy::rewrite_in_place);
        return Strategy::refuse;
    }
    return Strategy::refuse;
}

ReplacementFile::Strategy ReplacementFile::open_in_place(const fs::path& name, Strategy strategy)
{
    return platform::open_in_place(name, file_) ? Strategy::refuse : strategy;
}

ReplacementFile::~ReplacementFile()
{
    roll_back();
}

ReplacementFile::Commit ReplacementFile::commit()
{
    // A full disk or a failing network share may only tell at the close.
    const bool every_byte_written = stream_.flush() && !file_.close();
    if (!every_byte_written) {
        roll_back();
        return Commit::write_failed;
    }
    if (strategy_ == Strategy::replace) {
        std::error_code error;
        if (kept_permissions_)
            fs::permissions(file_.name(), *kept_permissions_, error);
        if (error || platform::commit_temporary(file_, destination_)) {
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
    // Whatever fails here, the failure that led here has its own message.
    switch (strategy_) {
    case Strategy::replace:
        platform::discard_temporary(file_);
        break;
    case Strategy::rewrite_in_place: {
        file_.close();
        std::error_code ignored;
        fs::remove(destination_, ignored);
        break;
    }
    case Strategy::write_through:
    case Strategy::refuse:
        file_.close();
        break;
    }
}

} // namespace flashmorph
