#pragma once

#include "common/Export.h"
#include "platform/NamedEvent.h"

#include <memory>
#include <string>
#include <string_view>

// Handle of a named stop event ("VelmarGWEVENT" stops every channel; a channel's own event is named by its
// account name in lower case). Owning: the event is closed when the handle is destroyed or reset, and
// null when no event could be had. Several handles, in one process or many, may refer to one event.
using SyncStopHandle = std::unique_ptr<platform::NamedEvent>;

// The name of a channel's own stop event: its account name with the letters A to Z lowered. The channel
// host waits on it, and the channel sets it itself when it loses the service.
VT_API std::string cmnChannelEventName(std::string_view accountName);

// Result codes of cmnGetSyncStop besides errno values.
inline constexpr int kSyncStopCreated = 0;
inline constexpr int kSyncStopAlreadyExists = 183;

// Creates the named manual-reset stop event (not set), or opens it when it exists; when it may not be
// opened for setting, opens it for waiting only. The event is root's alone: root sets it, everyone may
// wait on it; a segment of that name that another account could set is replaced (with a warning logged). `event` becomes the handle (null on failure). Returns 0
// after a fresh creation, 183 when the event existed, otherwise the errno of the failing step (so a
// wait-only handle comes with the code that refused write access). The first argument is ignored.
// Logs nothing but a replaced segment: callers report failures.
VT_API int cmnGetSyncStop(int ignored, std::string_view name, SyncStopHandle& event);

// The same for a channel's own stop event (named by cmnChannelEventName): root and the channel's account
// (and its own group) may own and set it. An account without a passwd entry leaves it root's alone.
VT_API int cmnGetChannelSyncStop(std::string_view accountName, SyncStopHandle& event);
