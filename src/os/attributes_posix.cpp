#include "os/attributes.hpp"

#include "os/posix_calls.hpp"

#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace flashmorph::os {

using posix::last_error;

namespace {

#ifdef __linux__
// The extended attributes that say who may do what with a file. (The
// user's own attributes, user.*, belong to the old content and are not
// kept, as sed -i keeps none.)
constexpr char access_list_name[] = "system.posix_acl_access";
constexpr char label_name[] = "security.selinux";

// errno says that the file has no such attribute, or its file system none
// at all.
bool none_there(int error)
{
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

// The names of the attributes that `file` has, as listxattr() gives them.
struct AttributeNames {
    char names[1024];
    ssize_t length = -1; // below 0: unknown, so each is asked for by name
    int error = 0;

    explicit AttributeNames(const char* file)
    {
        length = listxattr(file, names, sizeof names);
        error = length < 0 ? errno : 0;
    }
    // Whether `name` is there for certain (true), for certain not
    // (false), or to be asked for (nullopt).
    std::optional<bool> has(const char* name) const
    {
        if (length < 0)
            return none_there(error) ? std::optional<bool>(false) : std::nullopt;
        for (const char* at = names; at < names + length; at += std::strlen(at) + 1) {
            if (std::strcmp(at, name) == 0)
                return true;
        }
        return false;
    }
};

// The attribute `name` of `file`, whatever its length. Nothing, and no
// error, where the file has none of that name.
std::error_code read_attribute(const char* file, const char* name, std::optional<std::string>& value)
{
    std::string read(256, '\0');
    for (;;) {
        const ssize_t length = getxattr(file, name, read.data(), read.size());
        if (length >= 0) {
            read.resize(static_cast<std::size_t>(length));
            value = std::move(read);
            return {};
        }
        if (errno != ERANGE)
            break;
        read.resize(read.size() * 4);
    }
    if (none_there(errno))
        return {};
    return last_error();
}
#endif

} // namespace

std::error_code read_attributes(const std::filesystem::path& file, const FileStatus& found,
                                Attributes& attributes)
{
    attributes.mode = found.mode;
    attributes.owner = found.owner;
    attributes.group = found.group;
#ifdef __linux__
    // Most files carry no attribute at all: one look at their names then
    // settles it.
    const AttributeNames names(file.c_str());
    if (names.has(access_list_name) != false) {
        const std::error_code error =
            read_attribute(file.c_str(), access_list_name, attributes.access_list);
        // Named but unreadable: the new file cannot be kept as closed.
        if (error || (names.has(access_list_name) == true && !attributes.access_list))
            return error ? error : std::make_error_code(std::errc::io_error);
    }
    // A label the system will not show is the system's own rule.
    if (names.has(label_name) != false)
        read_attribute(file.c_str(), label_name, attributes.label);
#endif
    return {};
}

Ownership give_owner(Native file, const Attributes& old)
{
    struct stat made {};
    fstat(file, &made);
    // Only root gives a file away; anyone may give it a group of their own.
    // Where neither is allowed, the new file is this user's, as with sed -i.
    if (made.st_uid != old.owner || made.st_gid != old.group) {
        if (fchown(file, old.owner, old.group) == 0 ||
            fchown(file, static_cast<uid_t>(-1), old.group) == 0)
            fstat(file, &made);
    }
    return {static_cast<std::uint32_t>(made.st_uid), static_cast<std::uint32_t>(made.st_gid),
            static_cast<std::uint32_t>(made.st_mode & 07777)};
}

std::error_code give_access(Native file, const Attributes& wanted, const Ownership& made)
{
    std::uint32_t mode = made.mode;
#ifdef __linux__
    // Before the mode, which then sets the list's mask to its group bits. A
    // list that the folder's default gave the new file goes where the old
    // file had none.
    bool list_changed = false;
    if (wanted.access_list) {
        if (fsetxattr(file, access_list_name, wanted.access_list->data(),
                      wanted.access_list->size(), 0) != 0)
            return last_error();
        list_changed = true;
    } else if (fgetxattr(file, access_list_name, nullptr, 0) >= 0) {
        if (fremovexattr(file, access_list_name) != 0)
            return last_error();
        list_changed = true;
    }
    // A list set or taken off sets the permission bits.
    if (list_changed) {
        struct stat now {};
        if (fstat(file, &now) != 0)
            return last_error();
        mode = static_cast<std::uint32_t>(now.st_mode & 07777);
    }
    if (wanted.label) {
        [[maybe_unused]] const int labelled =
            fsetxattr(file, label_name, wanted.label->data(), wanted.label->size(), 0);
    }
#endif
    // A file system that keeps no modes at all (FAT, exFAT) shows every
    // file with the mount's, and refuses to set even that one.
    if (mode == wanted.mode)
        return {};
    return fchmod(file, static_cast<mode_t>(wanted.mode)) == 0 ? std::error_code() : last_error();
}

} // namespace flashmorph::os
