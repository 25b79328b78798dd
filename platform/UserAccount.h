#pragma once

#include "platform/Export.h"

#include <string>

#include <sys/types.h>

// The account a process runs as is the passwd entry of its effective uid.
namespace platform {

// Its name; VELMAR_USER_NAME when set and not empty (tests). Empty when the uid has no passwd entry.
VT_API std::string accountName();

// Its home folder from the passwd entry (not $HOME, which a caller may have left pointing at another
// account's folder); $HOME only when the uid has no entry. No trailing separator.
VT_API std::string homeFolder();

// Whether the account of `uid` belongs to `group`, as a listed member or by its primary group.
VT_API bool uidInGroup(uid_t uid, const std::string& group);

} // namespace platform
