// Where the output's name finally leads: the links followed one by one,
// so that a link stays a link and the file it leads to is replaced.
#ifndef FLASHMORPH_DESTINATION_HPP
#define FLASHMORPH_DESTINATION_HPP

#include "os/files.hpp"

#include <filesystem>
#include <optional>

namespace flashmorph {

struct Destination {
    std::filesystem::path name; // every symbolic link followed
    os::FileStatus status;      // of what `name` finally is
    // One of the program's own standard descriptors, which `name` stands
    // for (/dev/stdout): written through as it is, never replaced.
    std::optional<os::Native> descriptor;
};

// Follows the symbolic links that `name` ends in one by one, as git's
// resolve_symlink does. A chain that cannot be followed to its end (a
// loop, too long, a link that cannot be read) leaves the type unknown.
Destination resolve_links(const std::filesystem::path& name);

} // namespace flashmorph

#endif
