#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IMSRTPCodecFactory.h"

#include <string>

// The folder the process's factory searches for codec plug-ins, set before its first use; from then on the
// process's codec names (common/CodecNameSource.h) are the factory's. A process that sets none (the
// monitor, which needs only the built-in codecs' names) loads no plug-in: code that a user could put in a
// folder never runs with another account's rights.
void SetCodecPluginFolder(const std::string& folder);

// The process's one codec factory, built on first use with the built-in codecs and the plug-ins of the
// folder set then.
MTObjects::THolder<IMSRTPCodecFactory> GetCodecFactory();

// The names of the known formats in factory order, for the supported-codec list of the configuration.
int GetCodecFormatCount();
// Empty when the index is out of range.
std::string GetCodecFormatName(int index);
