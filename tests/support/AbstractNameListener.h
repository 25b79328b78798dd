#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace vt_test {

// A listening Unix sequenced-packet socket bound to `name` in the abstract namespace (without the leading
// NUL), as a single-instance marker is made: whoever binds a name first holds it, whatever their account.
// Invalid when the name is taken or cannot be bound.
platform::UniqueFd listenOnAbstractName(const std::string& name);

} // namespace vt_test
