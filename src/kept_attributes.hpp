// Which of the old file's attributes the new file that replaces it may
// take, once it has the owner and group that this user could give it: the
// new file is never open to anyone the old one was closed to, and never
// runs as anyone it was not set to run as.
#ifndef FLASHMORPH_KEPT_ATTRIBUTES_HPP
#define FLASHMORPH_KEPT_ATTRIBUTES_HPP

#include "os/attributes.hpp"

#include <string>

namespace flashmorph {

// `old`'s attributes as the new file `made` may have them:
// - a set-user-ID bit only where the owner stayed, a set-group-ID bit only
//   where the group stayed: root replacing a set-user-ID file of another
//   user's would otherwise make a set-user-ID-root program of that user's
//   bytes;
// - where the group could not stay, the group the new file has instead
//   gets what any other user gets, no more (its permission bits, or its
//   access list's entry for the owning group, which the list's mask
//   bounds as before): the old group's rights are not the new one's, and
//   where users share a primary group, one user replacing another's file
//   would open it to all of them.
os::Attributes kept_attributes(const os::Attributes& old, const os::Ownership& made);

// A POSIX access list (as Linux keeps it in system.posix_acl_access) whose
// owning group has the others' rights; a list it cannot read comes back
// as it was.
std::string with_group_as_others(std::string list);

} // namespace flashmorph

#endif
