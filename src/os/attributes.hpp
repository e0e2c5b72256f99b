// What a new file takes over from the file it replaces: read from the old
// file once, as the output is chosen, and given to the new one before it
// is renamed into place. Which of them it may keep, once it has the owner
// it could get, is the command line's rule (src/kept_attributes.hpp).
#ifndef FLASHMORPH_OS_ATTRIBUTES_HPP
#define FLASHMORPH_OS_ATTRIBUTES_HPP

#include "os/files.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace flashmorph::os {

struct Attributes {
    // The permission bits, set-ID bits among them (POSIX), or the hidden,
    // system and archive attributes (Windows).
    std::uint32_t mode = 0;
    // Who owns the file (POSIX only; nothing on Windows).
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // The file's own access list, as the system stores it: POSIX's
    // system.posix_acl_access, or Windows' security descriptor of the
    // list's explicit entries and whether it inherits. None where the file
    // has none (POSIX: its mode says it all).
    std::optional<std::string> access_list;
    // Its security label (SELinux's security.selinux), where it has one.
    std::optional<std::string> label;
};

// The attributes of `file`, a regular file that `found` describes. Fails
// where it has an access list that cannot be read: a new file without it
// would be wider open.
std::error_code read_attributes(const std::filesystem::path& file, const FileStatus& found,
                                Attributes& attributes);

// Who owns a file and its permission bits, as the system shows them.
struct Ownership {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
};

// Gives the open file `file` the owner and group of `old`, where this user
// may (root may give a file to anyone, any user to a group of their own),
// and returns what it then has. On Windows, what `old` says: the new file
// is its maker's.
Ownership give_owner(Native file, const Attributes& old);

// Gives the open file `file`, which `made` describes, exactly `wanted`'s
// access: its access list, or none where it has none (not even one
// inherited from the folder), its label where the system takes it, and its
// mode. Fails where the access list or the mode could not be given: the
// file would be wider open than wanted.
std::error_code give_access(Native file, const Attributes& wanted, const Ownership& made);

} // namespace flashmorph::os

#endif
