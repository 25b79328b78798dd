#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace vt_test {

// A read lock (open file description lock) on the whole of `path`, taken with the caller's rights, as any
// program of the caller's could take one: the descriptor that holds it, invalid when the file cannot be
// opened or locked.
platform::UniqueFd takeReadLock(const std::string& path);

} // namespace vt_test
