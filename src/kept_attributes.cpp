#include "kept_attributes.hpp"

#include <cstddef>
#include <cstdint>

namespace flashmorph {

namespace {

// POSIX's permission bits, the same numbers on every system that has them.
constexpr std::uint32_t set_user_id = 04000;
constexpr std::uint32_t set_group_id = 02000;
constexpr std::uint32_t group_rights = 0070;

// Linux's access list: a 4-byte version, then entries of a 2-byte tag, 2
// bytes of rights and a 4-byte id, all little-endian.
constexpr std::size_t list_header_size = 4;
constexpr std::size_t list_entry_size = 8;
constexpr unsigned owning_group_tag = 0x04;
constexpr unsigned mask_tag = 0x10;

} // namespace

std::string without_group_rights(std::string list)
{
    if (list.size() < list_header_size || (list.size() - list_header_size) % list_entry_size != 0)
        return list;
    for (std::size_t at = list_header_size; at < list.size(); at += list_entry_size) {
        const unsigned tag = static_cast<unsigned char>(list[at]) |
                             static_cast<unsigned>(static_cast<unsigned char>(list[at + 1])) << 8;
        if (tag == owning_group_tag || tag == mask_tag)
            list[at + 2] = list[at + 3] = '\0';
    }
    return list;
}

os::Attributes kept_attributes(const os::Attributes& old, const os::Ownership& made)
{
    os::Attributes kept = old;
    if (made.owner != old.owner)
        kept.mode &= ~set_user_id;
    if (made.group != old.group) {
        kept.mode &= ~(set_group_id | group_rights);
        if (kept.access_list)
            kept.access_list = without_group_rights(*kept.access_list);
    }
    return kept;
}

} // namespace flashmorph
