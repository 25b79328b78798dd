#pragma once

namespace monitor {

// Whether the caller may install, start, stop and query the gateway service with full rights: the
// monitor program's one test for administrative rights (effective uid 0).
bool canManageServices();

} // namespace monitor
