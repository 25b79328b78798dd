#pragma once

#include "platform/Export.h"

#include <string>

// The folders the gateway keeps its files in. Each is returned without a trailing separator, as the
// Windows folder look-ups return theirs; callers add one. Tests point every one of them into a temporary
// folder through its override variable; an override that is empty or not an absolute path is ignored.
namespace platform {

// Data shared by every account: VELMAR_COMMON_APPDATA, else /var/lib.
VT_API std::string commonAppDataFolder();

// Data of the account the process runs as: XDG_DATA_HOME, else ~/.local/share (home from passwd).
VT_API std::string localAppDataFolder();

// Settings of that account: XDG_CONFIG_HOME, else ~/.config.
VT_API std::string roamingAppDataFolder();

// TMPDIR, else /tmp. A shared folder: never use a fixed file name in it.
VT_API std::string tempFolder();

// Where registry values come from, in this order: the account's own file, then the machine's
// (VELMAR_ETC in place of /etc).
VT_API std::string userRegistryFile();
VT_API std::string machineRegistryFile();

// The machine's settings, where systemd units live below: VELMAR_ETC, else /etc.
VT_API std::string machineSettingsFolder();

// The gateway service's run-time folder (the built-in supervisor's lock and status file): VELMAR_RUN_DIR,
// else /run/velmar-tolvane.
VT_API std::string serviceRunFolder();

} // namespace platform
