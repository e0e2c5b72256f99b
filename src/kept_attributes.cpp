#include "kept_attributes.hpp"

#include <cstddef>
#include <cstdint>

namespace flashmorph {

namespace {

// POSIX's permission bits, the same numbers on every system that has them.
constexpr std::uint32_t set_user_id = 04000;
constexpr std::uint32_t set_group_id = 02000;
constexpr std::uint32_t group_rights = 0070;
constexpr std::uint32_t others_rights = 0007;

// Linux's access list: a 4-byte version, then entries of a 2-byte tag, 2
// bytes of rights and a 4-byte id, all little-endian.
constexpr std::size_t list_header_size = 4;
constexpr std::size_t list_entry_size = 8;
constexpr unsigned owning_group_tag = 0x04;
constexpr unsigned others_tag = 0x20;

unsigned tag_at(const std::string& list, std::size_t at)
{
    return static_cast<unsigned char>(list[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(list[at + 1])) << 8;
}

} // namespace

std::string with_group_as_others(std::string list)
{
    if (list.size() < list_header_size || (list.size() - list_header_size) % list_entry_size != 0)
        return list;
    std::size_t owning_group = 0;
    std::size_t others = 0;
    for (std::size_t at = list_header_size; at < list.size(); at += list_entry_size) {
        if (tag_at(list, at) == owning_group_tag)
            owning_group = at;
        else if (tag_at(list, at) == others_tag)
            others = at;
    }
    if (owning_group != 0 && others != 0) {
        list[owning_group + 2] = list[others + 2];
        list[owning_group + 3] = list[others + 3];
    }
    return list;
}

os::Attributes kept_attributes(const os::Attributes& old, const os::Ownership& made)
{
    os::Attributes kept = old;
    if (made.owner != old.owner)
        kept.mode &= ~set_user_id;
    if (made.group != old.group) {
        kept.mode &= ~set_group_id;
        // With an access list, the group bits are its mask.
        if (kept.access_list)
            kept.access_list = with_group_as_others(*kept.access_list);
        else
            kept.mode = (kept.mode & ~group_rights) | (kept.mode & others_rights) << 3;
    }
    return kept;
}

} // namespace flashmorph
