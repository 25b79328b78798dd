#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IMSRTPCodecFactory.h"

#include <string>

// The process's one codec factory, built on first use: the current directory at that moment decides
// which "codec" folder is searched for plug-ins.
MTObjects::THolder<IMSRTPCodecFactory> GetCodecFactory();

// The names of the known formats in factory order, for the supported-codec list of the configuration.
int GetCodecFormatCount();
// Empty when the index is out of range.
std::string GetCodecFormatName(int index);
