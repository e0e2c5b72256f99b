#include "destination.hpp"

namespace fs = std::filesystem;

namespace flashmorph {

namespace {

using Type = os::FileStatus::Type;

// Linux gives up on a chain of links at 40, as does this.
constexpr int max_link_hops = 40;

} // namespace

Destination resolve_links(const fs::path& name)
{
    Destination found{name, os::link_status(name), std::nullopt};
    if (found.status.type != Type::link)
        return found;
    // The system follows every link to what the name finally is, /proc's
    // links to pipes, sockets and terminals too, where no name on the way
    // would lead.
    const os::FileStatus followed = os::status(name);
    for (int hop = 0; found.status.type == Type::link; ++hop) {
        // /dev/stdout leads to a descriptor of the program's own: written
        // as it is, so that >> appends and a socket takes it as a pipe
        // does, and never replaced by rename.
        found.descriptor = os::standard_descriptor_behind(found.name);
        if (found.descriptor) {
            found.status = followed; // the file that the descriptor has open
            return found;
        }
        const std::optional<fs::path> target = os::read_link(found.name);
        if (!target || hop == max_link_hops) {
            found.status.type = Type::unknown;
            break;
        }
        // A relative link leads on from its own folder.
        found.name = target->is_absolute() ? *target : found.name.parent_path() / *target;
        found.status = os::link_status(found.name);
    }
    // A device, a pipe or a socket is what the system found, and the name
    // as given leads there, whatever the names on the way said (/proc's
    // link to a pipe says "pipe:[1234]").
    if (followed.type == Type::other || followed.type == Type::unknown) {
        found.name = name;
        found.status = followed;
    }
    return found;
}

} // namespace flashmorph
