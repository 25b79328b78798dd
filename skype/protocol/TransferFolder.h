#pragma once

#include "platform/Export.h"

#include <string>

// Where the stand-in clients meet to hand transferred calls to each other: "transfer" in the service's run
// folder (/run/velmar-tolvane, VELMAR_RUN_DIR), made by root, where only root and the gateway's group
// "VelmarTolvaneAccounts" may enter and serve. A name in the abstract namespace would be anyone's to take.
namespace skypeproto {

VT_API std::string transferFolder();

// Makes the folder (and the run folder) when missing and sets its owner, group and mode (2770, the
// gateway's group); for root, which may. False when the folder cannot be made or is not to be trusted.
VT_API bool makeTransferFolder();

// The folder exists and only root (or this process's own account, which made it) and the gateway's group
// may change what is in it.
VT_API bool transferFolderTrusted();

} // namespace skypeproto
